#pragma once
// Small helpers shared by the stand-in device's source files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/simDevice.h"

namespace pyrolog::sim::simdetail {

inline constexpr int NATIVE_SPEED = 115200;
inline constexpr size_t OUTPUT_LIMIT = 64 * 1024;
// Bytes of the feature area of a dual-EEPROM probe (page 0; offsets beyond are refused).
inline constexpr size_t FEATURE_AREA_SIZE = 1024;

inline std::string hexWord(unsigned v, int digits = 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

inline double leDouble(const Bytes& b, size_t at) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | b[at + static_cast<size_t>(i)];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline unsigned beU16(const Bytes& b, size_t at) {
    return b[at] * 256u + b[at + 1];
}

// Linear interpolation bounded at the table's ends (x ascending).
inline double lookup(const TTable& t, double x) {
    if (t.empty()) return 1.0;
    if (x <= t.front().x) return t.front().y;
    if (x >= t.back().x) return t.back().y;
    for (size_t i = 1; i < t.size(); ++i)
        if (x <= t[i].x)
            return t[i - 1].y + (t[i].y - t[i - 1].y) * (x - t[i - 1].x) / (t[i].x - t[i - 1].x);
    return t.back().y;
}

// One use of a fault that is limited to a number of uses.
inline void consume(TFault* f) {
    if (f && f->count > 0) --f->count;
}

} // namespace pyrolog::sim::simdetail
