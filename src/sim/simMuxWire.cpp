/*
 * Builds and reads the multiplexer's byte formats. muxFrame wraps a body between ":" and CR with
 * 0xFE escaping, and muxSerialBody and muxTempBody compose the "SD" and "TR" bodies that go inside
 * such frames. TMuxCommandReceiver undoes the framing on the program's bytes, and parseXd decodes
 * an "XD" body. The receiver keeps its state across feed calls, so a frame may arrive split over
 * several reads.
 */
#include "sim/simMuxWire.h"

namespace pyrolog::sim {

Bytes muxFrame(std::span<const uint8_t> body) {
    Bytes out;
    // Room for the body, about one escape per sixteen bytes and the two delimiters; a denser body
    // simply grows the vector.
    out.reserve(body.size() + body.size() / 16 + 2);
    out.push_back(':');
    for (uint8_t b : body) {
        if (b == 0x0D || b == ':' || b == 0xFE) out.push_back(0xFE);
        out.push_back(b);
    }
    out.push_back(0x0D);
    return out;
}

Bytes muxSerialBody(const std::vector<std::pair<uint8_t, Bytes>>& parts) {
    Bytes body{'S', 'D', uint8_t(parts.size()), 0, 0};
    for (const auto& [port, data] : parts) {
        body.push_back(port);
        body.push_back(uint8_t(data.size()));
        body.push_back(uint8_t(data.size() >> 8));
        body.insert(body.end(), data.begin(), data.end());
    }
    // The total counts every sub-frame with its three-byte header. Example: one part (port 2, 3
    // bytes) gives an 11-byte body and a total of 6, so bytes 3 and 4 become 06 00.
    const size_t total = body.size() - 5;
    body[3] = uint8_t(total);
    body[4] = uint8_t(total >> 8);
    return body;
}

Bytes muxTempBody(int16_t internal, int16_t aux1, int16_t aux2) {
    Bytes body{'T', 'R'};
    for (int16_t v : {internal, aux1, aux2}) {
        // Two's-complement bytes, low byte first: -32768 (no sensor) goes out as 00 80.
        body.push_back(uint8_t(uint16_t(v)));
        body.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return body;
}

void TMuxCommandReceiver::feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (!in_) {
            if (b == ':') {
                in_ = true;
                esc_ = escapedSeen_ = false;
                body_.clear();
            } else if (outside) {
                outside(b);
            }
        } else if (esc_) {
            esc_ = false;
            body_.push_back(b);
        } else if (b == 0xFE) {
            esc_ = escapedSeen_ = true;
        } else if (b == 0x0D) {
            in_ = false;
            if (onFrame) onFrame(body_, escapedSeen_);
        } else if (b == ':') {
            body_.clear(); // a new frame starts; the unfinished one is gone
            escapedSeen_ = false;
        } else {
            body_.push_back(b);
        }
    }
}

bool parseXd(const Bytes& body, TMuxXd& out) {
    if (body.size() < 5 || body[0] != 'X' || body[1] != 'D') return false;
    out.port = body[2];
    // The little-endian length is kept as announced and is not compared with the data's size here.
    out.length = uint16_t(body[3] | (body[4] << 8));
    out.data.assign(body.begin() + 5, body.end());
    return true;
}

} // namespace pyrolog::sim
