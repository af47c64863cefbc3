/*
 * Forwards TCP connections on a loopback port of its own to a target port, so that a test can make
 * a live network link fail. The constructor binds an ephemeral port and starts a thread running
 * run(), which polls the listening socket, a wake pipe and both ends of every relayed pair in one
 * loop. swallow() and cut() only set atomic flags; the thread alone opens, copies and closes
 * sockets, and the pipe wakes it at once instead of after the 100 ms poll timeout. The destructor
 * stops and joins that thread before closing the descriptors it uses.
 */
#include "publish/tcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pyrolog::test {

namespace {

// Port 0 lets the system pick a free port.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

} // namespace

TcpRelay::TcpRelay(int targetPort) : m_target(targetPort) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    // The port is bound as 0 and then read back with getsockname, so m_port holds the port the
    // system chose.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, 8) != 0 || ::pipe(m_wake) != 0)
        throw std::runtime_error("the relay cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // The thread starts last, once the listening socket, the pipe and the port are all ready for
    // it.
    m_thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    m_stop = true;
    // The written byte wakes poll at once; join comes before the closes so the thread never polls
    // a closed descriptor.
    [[maybe_unused]] const auto n = ::write(m_wake[1], "x", 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void TcpRelay::cut() {
    m_cut = true;
    [[maybe_unused]] const auto n = ::write(m_wake[1], "x", 1);
}

void TcpRelay::run() {
    struct Pair {
        int client, server;
    };
    std::vector<Pair> pairs;
    const auto closeAll = [&] {
        for (const Pair& p : pairs) {
            ::close(p.client);
            ::close(p.server);
        }
        pairs.clear();
    };
    char buffer[65536];
    while (!m_stop) {
        // exchange clears the flag, so each cut() closes the connections present at that moment
        // once.
        if (m_cut.exchange(false)) closeAll();
        // Entry 0 is the listener and entry 1 the wake pipe; pair i follows with its client at 2 +
        // 2i and its server at 3 + 2i.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        if (fds[1].revents) {
            [[maybe_unused]] const auto n = ::read(m_wake[0], buffer, sizeof buffer);
        }
        // A pair accepted in this round has no poll entry yet, so only the first polled pairs are
        // served now.
        const size_t polled = pairs.size();
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = loopback(m_target);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                pairs.push_back({client, server});
            } else {
                ::close(client);
                ::close(server);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            const short in = fds[2 + 2 * i].revents, out = fds[3 + 2 * i].revents;
            bool gone = false;
            if (in) {
                const ssize_t n = ::read(pairs[i].client, buffer, sizeof buffer);
                // A read of 0 or less means the client is gone. While swallowing, the client's
                // bytes are read and dropped, yet the connection stays open.
                gone = n <= 0 || (!m_swallow && ::write(pairs[i].server, buffer, size_t(n)) != n);
            }
            if (out && !gone) {
                const ssize_t n = ::read(pairs[i].server, buffer, sizeof buffer);
                gone = n <= 0 || ::write(pairs[i].client, buffer, size_t(n)) != n;
            }
            if (gone) {
                ::close(pairs[i].client);
                ::close(pairs[i].server);
                pairs.erase(pairs.begin() + std::ptrdiff_t(i));
                // poll reports readiness again on the next round, so data still waiting on the
                // pairs after this one is not lost.
                break; // the poll list no longer matches
            }
        }
    }
    closeAll();
}

} // namespace pyrolog::test
