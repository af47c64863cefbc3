#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Blocking IPv4 sockets for worker threads: a TCP client with a stream time-out and the no-delay
// option, a UDP receiver, and a datagram sender.
namespace pyrolog::platform {

// A socket call failed or the peer closed the connection. The message names the address.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTcpClient {
public:
    TTcpClient() = default;
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // One connection attempt, waiting at most timeoutMs; false when refused, unreachable or late.
    bool connect(const std::string& address, uint16_t port, uint32_t timeoutMs);
    bool connected() const;
    // Waits up to timeoutMs for received data (or the peer closing): true when a read would not
    // block.
    bool waitReadable(uint32_t timeoutMs) const;
    // Reads what is there, at most `size` bytes; ESocketError on failure and at the end of the
    // stream (the peer closed), so a dead connection is never read in a loop.
    size_t read(uint8_t* buffer, size_t size);
    // Writes everything within timeoutMs, else ESocketError (the connection is then unusable).
    void writeAll(const uint8_t* data, size_t size, uint32_t timeoutMs);
    void setNoDelay(bool on);
    // Wakes a blocked reader and ends the connection; any thread.
    void shutdown();
    void close();
    const std::string& address() const { return m_address; }

private:
    // The receive thread connects and reads while other threads write: the descriptor is atomic.
    std::atomic<int> m_fd{-1};
    std::string m_address;
};

// A UDP socket bound to a port on every interface (or one address); datagrams with their sender.
class TUdpReceiver {
public:
    struct TDatagram {
        std::vector<uint8_t> data;
        std::string sender; // dotted IPv4 address
    };
    ~TUdpReceiver();
    // Binds; ESocketError when the port is taken. Port 0 picks a free port.
    void bind(uint16_t port, const std::string& address = {});
    uint16_t localPort() const;
    // Waits up to timeoutMs for one datagram.
    std::optional<TDatagram> receive(uint32_t timeoutMs);
    void close();

private:
    int m_fd = -1;
};

// Sends one datagram from `fromAddress` (any local address when empty).
void sendDatagram(const std::string& toAddress, uint16_t port, const std::vector<uint8_t>& data,
                  const std::string& fromAddress = {});

// Whether `address` is a dotted IPv4 address.
bool isIpv4Address(const std::string& address);

} // namespace pyrolog::platform
