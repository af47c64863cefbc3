#pragma once
// A real Mosquitto broker of the test's own on free loopback ports: an open listener, one that
// wants a user and password, and a TLS one (with a throw-away authority and certificate made by
// openssl) that wants them too. It keeps its sessions across a restart, as a plant's broker does.
// And a subscriber that keeps what it receives.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/tempDir.h"

struct mosquitto;

namespace pyrolog::test {

class TestBroker {
public:
    static constexpr const char* user = "station";
    static constexpr const char* password = "s3cret pass";

    TestBroker();
    ~TestBroker();
    void start();
    void stop();

    int openPort() const { return m_ports[0]; }
    int passwordPort() const { return m_ports[1]; }
    int tlsPort() const { return m_ports[2]; }
    std::string caFile() const { return m_dir.file("ca.crt"); }
    std::string url(int port, bool tls = false) const;
    std::string log() const { return m_dir.read("broker.log"); }

private:
    TempDir m_dir;
    int m_ports[3] = {};
    pid_t m_broker = -1;
};

// Starts a program (a plain fork and exec, which the race check follows, unlike a vfork-like
// start that would leave it blind for the rest of the run); its output goes nowhere.
pid_t startProgram(const std::vector<std::string>& args);
// Runs a program to its end; raises when it fails.
void runProgram(const std::vector<std::string>& args);

struct Received {
    std::string topic, payload;
    bool retained = false;
};

// Subscribes to `filter` at QoS 1 with a session the broker keeps, and comes back by itself after
// the broker was away.
class TestSubscriber {
public:
    TestSubscriber(int port, const std::string& filter, const std::string& user = {},
                   const std::string& password = {});
    ~TestSubscriber();
    std::vector<Received> messages() const;
    // Waits until `done` holds for the messages (at most `ms`).
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done, int ms = 10000);
    bool subscribed() const;
    void publish(const std::string& topic, const std::string& payload);

private:
    mosquitto* m_mosq = nullptr;
    std::string m_filter;
    mutable std::mutex m_lock;
    std::vector<Received> m_messages;
    bool m_subscribed = false;
};

// Messages on one topic.
std::vector<Received> onTopic(const std::vector<Received>& all, const std::string& topic);

} // namespace pyrolog::test
