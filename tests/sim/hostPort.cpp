/*
 * Opens a serial-like device path for tests, writes bytes to it and collects what comes back
 * within a time limit. It also converts between hex text and bytes, and splits a received stream
 * into units. A HostPort owns one non-blocking descriptor, held from construction to destruction.
 * send loops until every byte is written, and readUntil polls against a single deadline.
 * splitUnits recognises four unit shapes: escaped fixed-length value frames with headers 0x81 to
 * 0x84, 0x02…0x03 frames with 0x10 stuffing, and single control bytes.
 */
#include "hostPort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

// Maps a numeric rate to its termios code; any rate not listed falls back to B115200, so 4800 and
// 115200 both give B115200.
static speed_t speedCode(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

HostPort::HostPort(const std::string& path, int baud, bool raw) {
    // O_NONBLOCK keeps read and write from blocking, which is why readUntil waits with poll and
    // send retries. O_NOCTTY stops the line becoming the process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // On failure fd_ stays negative, ok() reports false, and no line settings are applied.
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    // cfmakeraw turns off echo and line editing, so bytes pass through unchanged.
    if (raw) cfmakeraw(&t);
    cfsetspeed(&t, speedCode(baud));
    tcsetattr(fd_, TCSANOW, &t);
}

HostPort::~HostPort() {
    if (fd_ >= 0) ::close(fd_);
}

void HostPort::setBaud(int baud) {
    termios t{};
    tcgetattr(fd_, &t);
    cfsetspeed(&t, speedCode(baud));
    tcsetattr(fd_, TCSANOW, &t);
}

// A non-blocking write may accept only part of the buffer, or nothing. The loop resumes from
// `done` and sleeps 1 ms after each write that accepts nothing.
void HostPort::send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            usleep(1000);
    }
}

void HostPort::sendHex(const std::string& text) {
    send(hex(text));
}

Bytes HostPort::readFor(int ms) {
    return readUntil({}, ms);
}

// The deadline is fixed once, and the remaining time is recomputed on every pass. A poll that
// times out or is interrupted goes round again until no time is left. The match is tested against
// everything gathered so far, so a pattern split across two reads is still found. The return can
// hold bytes past the match that arrived in the same read.
Bytes HostPort::readUntil(const Bytes& wanted, int ms) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // A read that yields nothing, or fails, ends the wait early with whatever has been
        // collected.
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        // An empty pattern never matches, so readFor always waits out the full time.
        if (!wanted.empty() && contains(out, wanted)) break;
    }
    return out;
}

// Only '0'-'9' and uppercase 'A'-'F' count as digits; spaces and every other character are
// skipped. Digits pair up into bytes, so "0A 1" gives {0x0A}, and the unpaired last nibble is
// dropped.
Bytes hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::string hexOf(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        // Each byte takes two digits and a space, and buf[4] also holds the terminator; {0x02,
        // 0xAF} becomes "02 AF ".
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

size_t find(const Bytes& hay, const Bytes& needle) {
    // An empty needle matches at position 0, so contains() is true for it.
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return find(hay, needle) != std::string::npos;
}

std::vector<Unit> splitUnits(const Bytes& b) {
    std::vector<Unit> units;
    size_t i = 0;
    while (i < b.size()) {
        Unit u;
        const uint8_t c = b[i];
        // Headers 0x81 and 0x82 carry one 4-byte value, and 0x83 and 0x84 carry two. A 0x80 byte
        // escapes the byte after it, so that byte goes into the payload as is.
        if (c >= 0x81 && c <= 0x84) {
            const size_t need = c <= 0x82 ? 4 : 8;
            size_t j = i + 1;
            u.kind = Unit::App;
            u.header = c;
            while (j < b.size() && u.payload.size() < need) {
                if (b[j] == 0x80 && j + 1 < b.size()) ++j;
                u.payload.push_back(b[j++]);
            }
            // An unfinished value frame ends the split. It and everything after it are left out of
            // the result.
            if (u.payload.size() < need) break;
            auto single = [&](size_t at) {
                uint32_t v = 0;
                for (size_t k = 0; k < 4; ++k)
                    v = (v << 8) | u.payload[at + k];
                // Payload bytes are read big-endian as an IEEE float: 3F 80 00 00 gives
                // 0x3F800000, which is 1.0f.
                return std::bit_cast<float>(v);
            };
            u.v0 = single(0);
            if (need == 8) u.v4 = single(4);
            u.wire.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(j));
            i = j;
        } else if (c == 0x02) {
            size_t j = i + 1;
            u.kind = Unit::Monitor;
            while (j < b.size() && b[j] != 0x03) {
                if (b[j] == 0x10 && j + 1 < b.size()) ++j;
                u.payload.push_back(b[j++]);
            }
            // A 0x02 frame with no closing 0x03 ends the split the same way. Its wire bytes
            // include both delimiters, while the payload drops them and the 0x10 stuffing.
            if (j >= b.size()) break;
            u.wire.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(j) + 1);
            i = j + 1;
        } else {
            u.kind = c == 0x06   ? Unit::Ack
                     : c == 0x15 ? Unit::Nak
                     : c == 0x23 ? Unit::Repeat
                                 : Unit::Other;
            u.wire = {c};
            ++i;
        }
        units.push_back(std::move(u));
    }
    return units;
}

} // namespace simtest
