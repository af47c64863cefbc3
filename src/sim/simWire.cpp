/*
 * Implements the device-side byte formats: hex dumps, DLE-stuffed monitor packets, 0x80-escaped
 * application packets of big-endian singles, the Modbus CRC and the five-byte probe float. On the
 * host-to-device path, TFrameReceiver unstuffs bytes into frames and parseCommand splits and
 * checks each one. The receiver keeps its state across feed calls, and reset does not clear its
 * dropped count.
 */
#include "sim/simWire.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace pyrolog::sim {

std::string toHex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        // Spaces go only between bytes: {0xAB, 0xCD} gives "AB CD", and an empty span gives "".
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes fromHex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        // Non-hex characters are skipped, so "AB CD" and "abcd" both give AB CD; a trailing odd
        // nibble is dropped.
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

static bool monitorNeedsDle(uint8_t b) {
    return b == 0x02 || b == 0x03 || b == 0x06 || b == 0x10 || b == 0x11 || b == 0x12 || b == 0x15;
}

Bytes monitorPacket(std::span<const uint8_t> payload) {
    Bytes out;
    out.reserve(payload.size() + 8);
    out.push_back(STX);
    for (uint8_t b : payload) {
        if (monitorNeedsDle(b)) out.push_back(DLE);
        out.push_back(b);
    }
    out.push_back(ETX);
    return out;
}

Bytes monitorPacket(const std::string& text) {
    return monitorPacket(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

static void putSingle(Bytes& out, float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<uint8_t>(bits >> shift);
        // Any byte of the single in 0x80..0x84 gets a preceding 0x80. Example: 1.0f is 3F 80 00 00
        // and goes out as 3F 80 80 00 00.
        if (b >= 0x80 && b <= 0x84) out.push_back(APP_ESC);
        out.push_back(b);
    }
}

void appendAppPacket(Bytes& out, uint8_t header, float v0) {
    out.push_back(header);
    putSingle(out, v0);
}

void appendAppPacket(Bytes& out, uint8_t header, float v0, float v4) {
    out.push_back(header);
    putSingle(out, v0);
    putSingle(out, v4);
}

Bytes appPacket(uint8_t header, float v0) {
    Bytes out;
    appendAppPacket(out, header, v0);
    return out;
}

Bytes appPacket(uint8_t header, float v0, float v4) {
    Bytes out;
    appendAppPacket(out, header, v0, v4);
    return out;
}

uint16_t modbusCrc(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

void putFloat48(Bytes& out, double d) {
    // NaN and magnitudes below 1e-18 become five zero bytes, which getFloat48 reads back as 0.
    if (std::isnan(d) || std::fabs(d) < 1e-18) {
        out.insert(out.end(), 5, 0);
        return;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const int sign = static_cast<int>(bits >> 63);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    const auto frac = static_cast<uint32_t>((bits >> 20) & 0xFFFFFFFFu);
    // The first byte holds the sign in bit 7 and the binary exponent biased by 64; then come the
    // top 32 of the double's 52 fraction bits. Example: 1.0 gives 40 00 00 00 00, and -2.0 gives
    // C1 00 00 00 00.
    out.push_back(static_cast<uint8_t>(sign * 128 + (e + 64)));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(frac >> shift));
}

double getFloat48(const uint8_t* p) {
    if (p[0] == 0) return 0.0;
    const uint32_t f =
        (uint32_t(p[1]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 8) | p[4];
    // The inverse: 1.f times 2^(exponent - 64). Example: 40 80 00 00 00 gives 1.5.
    const double v = std::ldexp(1.0 + f / 4294967296.0, (p[0] & 0x7F) - 64);
    return (p[0] & 0x80) ? -v : v;
}

void TFrameReceiver::reset() {
    inFrame_ = false;
    escaped_ = false;
    cur_ = {};
}

void TFrameReceiver::feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (!inFrame_) {
            if (b == STX) {
                inFrame_ = true;
                escaped_ = false;
                cur_.data.clear();
                cur_.anomalies.clear();
            } else if (outside) {
                outside(b);
            }
            continue;
        }
        // The escaped byte is stored whatever it is, STX and ETX included; a DLE before 0x13 is
        // only noted.
        if (escaped_) {
            escaped_ = false;
            if (b == 0x13) cur_.anomalies += "DLE before 13; ";
            cur_.data.push_back(b);
            continue;
        }
        if (b == DLE) {
            escaped_ = true;
        } else if (b == STX) {
            // An unescaped STX inside a frame counts the partial frame as dropped and starts a new
            // one in its place.
            ++dropped_;
            cur_.data.clear();
            cur_.anomalies.clear();
        } else if (b == ETX) {
            inFrame_ = false;
            if (onFrame) onFrame(cur_);
            cur_.data.clear();
        } else {
            // 0x11 and 0x12 arriving without DLE are kept, but they are noted because the monitor
            // format stuffs them.
            if (b == 0x11 || b == 0x12)
                cur_.anomalies += "unstuffed " + toHex(std::span<const uint8_t>(&b, 1)) + "; ";
            cur_.data.push_back(b);
            // After the reset, the rest of the runaway frame's bytes go to outside until the next
            // STX.
            if (cur_.data.size() > 4096) { // runaway frame: give up on it
                ++dropped_;
                reset();
            }
        }
    }
}

TCommand parseCommand(const Bytes& frame) {
    TCommand c;
    if (frame.empty()) {
        c.checkOk = false;
        c.name = "empty frame";
        return c;
    }
    c.cmd = frame[0];
    // A tunnel frame is 'V', then 56 ED DE, then the sub-command. It has no check byte, so args
    // take everything after the sub-command.
    if (c.cmd == 'V' && frame.size() >= 5 && frame[1] == 0x56 && frame[2] == 0xED &&
        frame[3] == 0xDE) {
        c.tunnel = true;
        c.sub = frame[4];
        c.args.assign(frame.begin() + 5, frame.end());
        c.name = std::string("tunnel ") + char(c.sub);
        return c;
    }
    if (frame.size() < 2) {
        c.checkOk = false;
        c.name = std::string(1, char(c.cmd)) + " without check byte";
        return c;
    }
    c.args.assign(frame.begin() + 1, frame.end() - 1);
    uint8_t check = 0;
    if (c.cmd == 'A') {
        // 'A' is checked by the 8-bit sum of every byte before the last. Example: 41 01 needs
        // check 42. Every other command uses XOR, e.g. 42 01 needs 43.
        for (size_t i = 0; i + 1 < frame.size(); ++i)
            check = static_cast<uint8_t>(check + frame[i]);
    } else {
        for (size_t i = 0; i + 1 < frame.size(); ++i)
            check ^= frame[i];
    }
    c.checkOk = check == frame.back();
    // Non-printable command bytes are named '?' in the log.
    c.name = std::string(1, (c.cmd >= 0x20 && c.cmd < 0x7F) ? char(c.cmd) : '?');
    return c;
}

} // namespace pyrolog::sim
