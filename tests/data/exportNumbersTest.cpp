// The export's numbers against the standard library's digits: every value, including halves,
// decade edges and values too large or small for the short way, gives the text to_chars gives
// (with the exponent's leading zeros dropped and the locale's decimal point).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "data/exportNumbers.h"

using namespace pyrolog::data;

namespace {

std::string reference(double v, bool scientific, int decimals, char point) {
    char buf[400];
    char* end = std::to_chars(buf, buf + sizeof buf, v,
                              scientific ? std::chars_format::scientific : std::chars_format::fixed,
                              decimals)
                    .ptr;
    std::string s(buf, end);
    if (const size_t e = s.find('e'); e != std::string::npos) {
        size_t d = e + 2;
        while (d + 1 < s.size() && s[d] == '0')
            s.erase(d, 1);
    }
    if (const size_t p = s.find('.'); p != std::string::npos) s[p] = point;
    return s;
}

std::string formatted(double v, bool scientific, int decimals, char point) {
    char buf[kExportNumberChars];
    char* end = scientific ? formatScientific(buf, v, decimals, point)
                           : formatFixed(buf, v, decimals, point);
    return std::string(buf, end);
}

void expectSame(double v, bool scientific, int decimals, char point = '.') {
    ASSERT_EQ(formatted(v, scientific, decimals, point), reference(v, scientific, decimals, point))
        << (scientific ? "scientific " : "fixed ") << decimals << " of " << v;
}

} // namespace

TEST(ExportNumbers, ChosenValues) {
    struct Case {
        double value;
        bool scientific;
        int decimals;
        char point;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {25.123f, false, 3, '.', "25.123"},
        {-0.0001f, false, 3, '.', "-0.000"},
        {0.0625, false, 3, '.', "0.062"}, // an exact half goes to the even digit
        {0.1875, false, 3, '.', "0.188"},
        {1500.5f, false, 4, ',', "1500,5000"},
        {3e38f, false, 3, '.', "300000000549775575777803994281145270272.000"},
        {1e-6f, true, 5, '.', "1.00000e-6"},
        {1.5e-12, true, 5, ',', "1,50000e-12"},
        {0.0, true, 5, '.', "0.00000e+0"},
        {-0.0, true, 5, '.', "-0.00000e+0"},
        {123456.0, true, 5, '.', "1.23456e+5"},
        {9.999996e-7, true, 5, '.', "1.00000e-6"},
        {1e-17, true, 5, '.', "1.00000e-17"},
        {1e-300, true, 5, '.', "1.00000e-300"},
        {-1e300, true, 5, '.', "-1.00000e+300"},
        {nan, false, 3, '.', "nan"},
        {-inf, true, 5, '.', "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.value, c.scientific, c.decimals, c.point), c.text) << c.text;
}

TEST(ExportNumbers, SameDigitsAsTheStandardLibrary) {
    std::mt19937_64 rng(20240305);
    // Every kind of float (readings are singles) by its bit pattern.
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 100000; ++i) {
        uint32_t b = bits(rng);
        float f;
        std::memcpy(&f, &b, sizeof f);
        if (!std::isfinite(f)) continue;
        expectSame(f, false, 3);
        expectSame(f, true, 5);
    }
    // Readings as they come, and in Fahrenheit (no longer singles).
    std::uniform_real_distribution<double> temps(-60, 3000), logCurrent(-18, -2);
    for (int i = 0; i < 100000; ++i) {
        const float t = float(temps(rng));
        expectSame(t, false, 3, ',');
        expectSame(double(t) * 9.0 / 5.0 + 32.0, false, 4);
        expectSame(float(std::pow(10.0, logCurrent(rng))), true, 5);
    }
    // Halves and decade edges, where the short way must give up.
    for (int d = 0; d <= 5; ++d)
        for (int k = -5; k <= 5; ++k) {
            const double edge = std::pow(10.0, k);
            for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 1e300),
                             (2 * k + 1) / 2.0 / std::pow(10.0, d), 0.5 + k}) {
                expectSame(v, false, d);
                expectSame(v, true, d);
                expectSame(-v, true, 5);
            }
        }
}
