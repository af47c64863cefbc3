/*
 * Tests the conversion between double and the five-byte TFloat48 in both directions. It checks
 * fixed encoding vectors, that the first byte alone decides zero, that out-of-range and non-finite
 * values are refused, and that a random round trip never grows in magnitude and is stable once the
 * value is representable.
 */
#include "params/Float48.h"
#include "params/paramsError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pyrolog::params;

TEST(Float48, EncodingVectors) {
    struct Case {
        double value;
        TFloat48 bytes;
        double decoded;
    };
    // Each case pairs a value with the exact bytes it must encode to and the value those bytes
    // decode back to; 1e-19 and -0.0 both come out as all-zero bytes and decode to 0.0.
    const Case cases[] = {
        {1.0, {0x40, 0, 0, 0, 0}, 1.0},
        {-2.5, {0xC1, 0x40, 0, 0, 0}, -2.5},
        {0.1, {0x3C, 0x99, 0x99, 0x99, 0x99}, 0.09999999999126885},
        {1e-19, {0, 0, 0, 0, 0}, 0.0},
        {-0.0, {0, 0, 0, 0, 0}, 0.0},
        {1000.0, {0x49, 0xF4, 0, 0, 0}, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(toFloat48(c.value), c.bytes);
        EXPECT_DOUBLE_EQ(fromFloat48(c.bytes), c.decoded);
    }
    // Repeats the 0.1 case with exact equality, since EXPECT_DOUBLE_EQ above tolerates a few ulps.
    EXPECT_EQ(fromFloat48(TFloat48{0x3C, 0x99, 0x99, 0x99, 0x99}), 0.09999999999126885);
}

TEST(Float48, FirstByteDecidesZero) {
    EXPECT_EQ(fromFloat48(TFloat48{0x00, 0xFF, 0x12, 0x34, 0x56}), 0.0);
    // 0x80 is a negative number with the smallest exponent, not zero.
    const double v = fromFloat48(TFloat48{0x80, 0x80, 0, 0, 0});
    EXPECT_EQ(v, -1.5 * std::ldexp(1.0, -64));
}

TEST(Float48, RefusesValuesItCannotHold) {
    EXPECT_THROW(toFloat48(1e19), EParamsError);
    EXPECT_THROW(toFloat48(-INFINITY), EParamsError);
    EXPECT_THROW(toFloat48(NAN), EParamsError);
    // 9.2e18 is accepted while 1e19 throws, so the largest encodable magnitude lies between the
    // two.
    EXPECT_NO_THROW(toFloat48(9.2e18));
}

TEST(Float48, RandomRoundTripTruncatesTo32FractionBits) {
    std::mt19937_64 rng(48);
    // int(expo) runs from -59 to 61 and the mantissa lies in [1, 2), so every value stays between
    // the 1e-19 that encodes as zero and the 9.2e18 accepted above.
    std::uniform_real_distribution<double> expo(-59, 62), frac(1.0, 2.0);
    for (int i = 0; i < 2000; ++i) {
        const double v = std::ldexp(frac(rng), int(expo(rng))) * (i % 2 ? -1 : 1);
        const double back = fromFloat48(toFloat48(v));
        // The decoded magnitude never exceeds the original: the encoder truncates toward zero
        // instead of rounding.
        EXPECT_LE(std::fabs(back), std::fabs(v));
        EXPECT_LT(std::fabs(v - back), std::fabs(v) * 2.4e-10);
        EXPECT_EQ(fromFloat48(toFloat48(back)), back); // exact once representable
    }
}
