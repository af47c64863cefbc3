#pragma once
// What the reading benchmarks feed a probe's parser with: a link that never opens (threads made
// but not started) and floats as a probe sends them, big-endian with its escapes.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "probe/probeLink.h"

namespace pyrolog::bench {

class NoLink : public probe::TProbeLink {
public:
    probe::TCommDrv* open(probe::TRcvDataCallback) override { return nullptr; }
    void close() override {}
    std::string displayName() const override { return "COM1"; }
};

inline void appendFloat(std::vector<uint8_t>& out, float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<uint8_t>(bits >> shift);
        if (b >= 0x80 && b <= 0x84) out.push_back(0x80);
        out.push_back(b);
    }
}

} // namespace pyrolog::bench
