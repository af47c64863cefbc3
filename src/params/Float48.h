#pragma once
// The probe's five-byte float, the number format of every probe memory image:
// byte 0 = sign (bit 7) and exponent excess 64 (bits 0-6); bytes 1-4 = 32-bit fraction,
// big-endian, with a hidden leading 1. A first byte of 0 means 0.0.

#include <array>
#include <cstdint>

namespace pyrolog::params {

using TFloat48 = std::array<uint8_t, 5>;

// Raises EParamsError "Floating point value out of range in compress" beyond +-9.22e18 and for
// values that are not numbers; magnitudes below 1e-18 become zero.
TFloat48 toFloat48(double d);
double fromFloat48(const uint8_t* p);
inline double fromFloat48(const TFloat48& f) {
    return fromFloat48(f.data());
}

} // namespace pyrolog::params
