#pragma once
// A loopback TCP relay in front of a server, to play a network that drops: it can swallow what
// the client sends (a link that went dead without saying so) and cut every connection.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace pyrolog::test {

class TcpRelay {
public:
    explicit TcpRelay(int targetPort);
    ~TcpRelay();
    int port() const { return m_port; }
    // What clients send from now on goes nowhere.
    void swallow(bool on) { m_swallow = on; }
    // Closes every connection; new ones are relayed again.
    void cut();

private:
    void run();

    int m_target, m_listen = -1, m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_swallow{false}, m_cut{false}, m_stop{false};
    std::thread m_thread;
};

} // namespace pyrolog::test
