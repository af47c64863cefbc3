#pragma once
// Device-side byte formats of the stand-in multiplexer, written apart from the program's own
// framing on purpose: a mistake shared by both sides would otherwise go unnoticed.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/simWire.h"

namespace pyrolog::sim {

// One frame as the multiplexer sends it: ":" + body with 0xFE before every 0x0D, 0x3A and 0xFE +
// CR.
Bytes muxFrame(std::span<const uint8_t> body);
// "SD" body with one sub-frame per (port, bytes) pair; the overflow marker is the pair (0, {}).
Bytes muxSerialBody(const std::vector<std::pair<uint8_t, Bytes>>& parts);
// "TR" body with three raw values in 1/8 degC.
Bytes muxTempBody(int16_t internal, int16_t aux1, int16_t aux2);

// What the multiplexer makes of the program's bytes: frames, and stray bytes outside them.
class TMuxCommandReceiver {
public:
    std::function<void(const Bytes& body, bool escapedSeen)> onFrame;
    std::function<void(uint8_t)> outside;
    void feed(std::span<const uint8_t> bytes);

private:
    bool in_ = false, esc_ = false, escapedSeen_ = false;
    Bytes body_;
};

// A decoded ":XD" body: port, announced length and the data.
struct TMuxXd {
    uint8_t port = 0;
    uint16_t length = 0;
    Bytes data;
};
bool parseXd(const Bytes& body, TMuxXd& out);

} // namespace pyrolog::sim
