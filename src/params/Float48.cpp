#include "params/Float48.h"

#include "params/paramsError.h"

#include <bit>
#include <cmath>

namespace pyrolog::params {

TFloat48 toFloat48(double d) {
    TFloat48 out{};
    // A NaN would reach the probe as 0.0; refuse it instead of storing a silent wrong value.
    if (std::isnan(d)) throw EParamsError("Floating point value is not a number in compress");
    if (std::fabs(d) < 1e-18) return out;
    if (std::fabs(d) > 9.22e18) throw EParamsError("Floating point value out of range in compress");
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const int e = int((bits >> 52) & 0x7FF) - 1023; // normal numbers only in this range
    const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    const uint32_t f32 = uint32_t(fraction >> 20); // top 32 of 52 bits, truncated
    out[0] = uint8_t((std::signbit(d) ? 0x80 : 0) | (e + 64));
    out[1] = uint8_t(f32 >> 24);
    out[2] = uint8_t(f32 >> 16);
    out[3] = uint8_t(f32 >> 8);
    out[4] = uint8_t(f32);
    return out;
}

double fromFloat48(const uint8_t* p) {
    if (p[0] == 0) return 0.0;
    const uint32_t f32 = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
    const int e = (p[0] & 0x7F) - 64;
    const uint64_t bits =
        (uint64_t(p[0] & 0x80) << 56) | (uint64_t(e + 1023) << 52) | (uint64_t(f32) << 20);
    return std::bit_cast<double>(bits);
}

} // namespace pyrolog::params
