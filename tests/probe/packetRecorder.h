#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "probe/ProbeCommConstants.h"
#include "probe/prbCommBase.h"

namespace pyrolog::probe::test {

inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok)
        out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// One packet as a receiver saw it: 'M' monitor, 'A' application, 'B' MODBUS.
struct Got {
    char kind;
    uint8_t header;
    std::vector<uint8_t> payload;
    bool operator==(const Got&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << g.kind << ' ' << toHex({g.header}) << " [" << toHex(g.payload) << ']';
}

// A dispatcher with receivers that behave as the probe thread's do: the application receiver
// resets the parser after reading the packet, the monitor reply is left for its consumer.
struct Recorder {
    std::vector<Got> got;
    bool resetApp = true;

    std::unique_ptr<TPacketHandler> make(TPacketHandlerOwner* owner = nullptr) {
        auto take = [this](char kind, TPacketParserBase& p) {
            // An ACK or NAK carries no payload of its own; the buffer keeps the last reply.
            const int32_t len = kind == 'M' && p.packetHeader != STX ? 0 : p.packetLen;
            std::vector<uint8_t> payload(p.buffer.get(), p.buffer.get() + len);
            got.push_back({kind, p.packetHeader, std::move(payload)});
        };
        return std::make_unique<TPacketHandler>(
            owner, [take](TPacketParserBase& p) { take('B', p); },
            [take, this](TPacketParserBase& p) {
                take('A', p);
                if (resetApp) p.reset();
            },
            [take](TPacketParserBase& p) { take('M', p); });
    }
};

} // namespace pyrolog::probe::test
