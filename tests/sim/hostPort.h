#pragma once
// The program's end of a stand-in device's line for tests: opens the link path like a serial
// port, raw, at a chosen speed, and splits what arrives into the units the program recognises.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

struct Unit {
    enum Kind { App, Monitor, Ack, Nak, Repeat, Other } kind = Other;
    uint8_t header = 0;   // App: 81..84
    float v0 = 0, v4 = 0; // App values
    Bytes payload;        // Monitor: unstuffed payload; App: unescaped payload
    Bytes wire;           // bytes as received
};

class HostPort {
public:
    explicit HostPort(const std::string& path, int baud = 115200, bool raw = true);
    ~HostPort();
    bool ok() const { return fd_ >= 0; }
    void setBaud(int baud);
    void send(const Bytes& bytes);
    void sendHex(const std::string& hex);
    // Everything that arrives within `ms`.
    Bytes readFor(int ms);
    // Reads until `wanted` appears in the received bytes (or the time-out); returns everything.
    Bytes readUntil(const Bytes& wanted, int ms);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

Bytes hex(const std::string& text);
std::string hexOf(const Bytes& b);
std::vector<Unit> splitUnits(const Bytes& bytes);
bool contains(const Bytes& hay, const Bytes& needle);
size_t find(const Bytes& hay, const Bytes& needle); // npos if absent

} // namespace simtest
