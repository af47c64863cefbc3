/*
 * Thin wrappers over IPv4 POSIX sockets: a TCP client whose connect waits with a time-out, a bound
 * UDP receiver polled with a time-out, and a one-shot datagram sender. Every wait goes through
 * pollOne, which retries on EINTR. The sends and receives themselves use MSG_DONTWAIT, except the
 * single sendto, so time-outs come from poll. Failures throw ESocketError carrying the address and
 * the system's text, except in connect, which returns false, and UDP receive, which returns
 * nullopt.
 */
#include "platform/netSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace pyrolog::platform {

namespace {

// An empty address means every local interface (INADDR_ANY); anything other than dotted IPv4 text
// throws.
sockaddr_in makeAddress(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (address.empty())
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw ESocketError("Not an IPv4 address: \"" + address + "\"");
    return a;
}

std::string errnoText(const std::string& what, const std::string& address, int err) {
    return what + " " + address + ": " + std::strerror(err);
}

// Returns -1 on error, 0 on time-out, otherwise revents, which may be POLLERR or POLLHUP rather
// than the requested event. A time-out above INT_MAX, such as 0xFFFFFFFF, waits without limit.
int pollOne(int fd, short events, uint32_t timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs > 0x7FFFFFFFu ? -1 : int(timeoutMs));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : p.revents);
    }
}

} // namespace

bool isIpv4Address(const std::string& address) {
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1;
}

TTcpClient::~TTcpClient() {
    close();
}

bool TTcpClient::connect(const std::string& address, uint16_t port, uint32_t timeoutMs) {
    close();
    // The address is kept even when connecting fails, for later error texts.
    m_address = address;
    sockaddr_in a{};
    try {
        a = makeAddress(address, port);
    } catch (const ESocketError&) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A non-blocking connect that has not finished is waited for with poll, and SO_ERROR then
    // tells success from refusal. On a time-out r stays non-zero and the socket is closed.
    if (r != 0 && errno == EINPROGRESS) {
        if (pollOne(fd, POLLOUT, timeoutMs) > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
    }
    if (r != 0) {
        ::close(fd);
        return false;
    }
    // Back to blocking: reads and writes wait with poll and their own time-outs.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    return true;
}

bool TTcpClient::connected() const {
    return m_fd.load() >= 0;
}

bool TTcpClient::waitReadable(uint32_t timeoutMs) const {
    const int fd = m_fd.load();
    if (fd < 0) return false;
    return pollOne(fd, POLLIN, timeoutMs) > 0;
}

// Never waits: 0 means no data yet, and waitReadable is the way to wait for data. A zero-byte recv
// means the peer closed, which throws.
size_t TTcpClient::read(uint8_t* buffer, size_t size) {
    const int fd = m_fd.load();
    if (fd < 0) throw ESocketError("Not connected");
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n > 0) return size_t(n);
        if (n == 0) throw ESocketError("Connection closed by " + m_address);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw ESocketError(errnoText("Read error from", m_address, errno));
    }
}

// The time-out covers the whole write, not each send: with 1000 ms given and 300 ms already spent,
// the next poll gets 700 ms. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
void TTcpClient::writeAll(const uint8_t* data, size_t size, uint32_t timeoutMs) {
    const int fd = m_fd.load();
    if (fd < 0) throw ESocketError("Not connected");
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw ESocketError(errnoText("Write error to", m_address, errno));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || pollOne(fd, POLLOUT, uint32_t(left)) <= 0)
            throw ESocketError("Write time-out to " + m_address);
    }
}

void TTcpClient::setNoDelay(bool on) {
    const int fd = m_fd.load();
    if (fd < 0) return;
    int v = on ? 1 : 0;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

// Unlike close, the descriptor stays open, so a thread blocked on it in poll sees the connection
// end while the number remains valid.
void TTcpClient::shutdown() {
    const int fd = m_fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TTcpClient::close() {
    // exchange lets only one of two racing callers close the descriptor.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

TUdpReceiver::~TUdpReceiver() {
    close();
}

void TUdpReceiver::bind(uint16_t port, const std::string& address) {
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESocketError(errnoText("Cannot create a UDP socket for", "port", errno));
    int one = 1;
    // SO_REUSEADDR must be set before bind to take effect.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = makeAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int err = errno;
        ::close(fd);
        throw ESocketError(errnoText("Cannot listen on UDP port", std::to_string(port), err));
    }
    m_fd = fd;
}

// With port 0 the system picks the port, and this reads the chosen one back; 0 when not bound.
uint16_t TUdpReceiver::localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Returns nullopt on time-out or error. A datagram longer than 2048 bytes is cut to that size and
// the rest discarded, as UDP reads do.
std::optional<TUdpReceiver::TDatagram> TUdpReceiver::receive(uint32_t timeoutMs) {
    if (m_fd < 0 || pollOne(m_fd, POLLIN, timeoutMs) <= 0) return std::nullopt;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return TDatagram{std::vector<uint8_t>(buf, buf + n), text};
}

void TUdpReceiver::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void sendDatagram(const std::string& toAddress, uint16_t port, const std::vector<uint8_t>& data,
                  const std::string& fromAddress) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESocketError(errnoText("Cannot send to", toAddress, errno));
    // Binding to fromAddress with port 0 fixes the source address and lets the system pick the
    // port.
    if (!fromAddress.empty()) {
        const sockaddr_in from = makeAddress(fromAddress, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            const int err = errno;
            ::close(fd);
            throw ESocketError(errnoText("Cannot send from", fromAddress, err));
        }
    }
    const sockaddr_in to = makeAddress(toAddress, port);
    const ssize_t n = ::sendto(fd, data.data(), data.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // errno is saved before close, which could change it.
    const int err = errno;
    ::close(fd);
    if (n < 0) throw ESocketError(errnoText("Cannot send to", toAddress, err));
}

} // namespace pyrolog::platform
