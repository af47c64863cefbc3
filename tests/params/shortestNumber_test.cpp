// Numbers as the shortest text that reads back to what the probe stores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "params/Float48.h"
#include "params/shortestNumber.h"
#include "support/commaLocale.h"

using namespace pyrolog::params;

namespace {

// The five-byte float keeps 32 bits of fraction and truncates the rest: 0.95 comes back from a
// probe as 0.949999999953434, and must be shown (and written) as 0.95 again.
TEST(ShortestNumber, ValuesBackFromAProbeReadAsTyped) {
    struct Case {
        double typed;
        const char* text;
    } const cases[] = {
        {0.95, "0.95"},     {0.1, "0.1"},
        {1.0, "1"},         {100, "100"},
        {1234.5, "1234.5"}, {-2e-6, "-2e-6"},
        {1e-9, "1e-9"},     {1.5e-12, "1.5e-12"},
        {0.0001, "0.0001"}, {812.5, "812.5"},
        {5e18, "5e18"},     {0, "0"},
        {2.5e-5, "2.5e-5"}, {123456789, "123456789"},
    };
    for (const Case& c : cases) {
        const double stored = fromFloat48(toFloat48(c.typed));
        EXPECT_EQ(shortestFloat48Text(stored), c.text) << c.typed;
    }
    EXPECT_EQ(shortestSingleText(0.95f), "0.95");
    EXPECT_EQ(shortestSingleText(1234.5f), "1234.5");
    EXPECT_EQ(shortestSingleText(-30.25f), "-30.25");
}

// Whatever the value, its text stores the same bytes again.
TEST(ShortestNumber, EveryTextStoresTheSameBytesAgain) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-15, 15);
    for (int i = 0; i < 3000; ++i) {
        const double v = (i % 2 ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));
        const double stored = fromFloat48(toFloat48(v));
        const std::string text = shortestFloat48Text(stored);
        const double back = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(toFloat48(back), toFloat48(stored)) << text << " for " << stored;
        const float f = float(v);
        const std::string ftext = shortestSingleText(f);
        ASSERT_EQ(float(std::strtod(ftext.c_str(), nullptr)), f) << ftext;
    }
    // A store that truncates: the nearest two-figure text of 0.1249999999 lies below what is
    // stored, the next one up reads back.
    const auto truncated = [](double v) { return std::floor(v * 1000) / 1000; };
    EXPECT_EQ(shortestText(0.125, [&](double b) { return truncated(b) == 0.125; }), "0.125");
    EXPECT_EQ(shortestText(0.1249999, [](double b) { return b >= 0.1249 && b < 0.125; }), "0.1249");
}

// The window runs with the user's locale; parameter files and pyrolog-cli keep the point.
TEST(ShortestNumber, TheUsersLocaleChangesNothing) {
    pyrolog::test::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(shortestFloat48Text(fromFloat48(toFloat48(0.95))), "0.95");
    EXPECT_EQ(shortestFloat48Text(fromFloat48(toFloat48(-2.5e-6))), "-2.5e-6");
    EXPECT_EQ(shortestSingleText(1234.5f), "1234.5");
}

TEST(ShortestNumber, ValuesTheProbeCannotStoreAreWrittenWhole) {
    EXPECT_EQ(shortestFloat48Text(1e30), "1e30");
    EXPECT_EQ(shortestFloat48Text(0.1 + 0.2), "0.3"); // the store's 33 bits do not see the rest
    EXPECT_EQ(shortestText(0.1 + 0.2, [](double b) { return b == 0.1 + 0.2; }),
              "0.30000000000000004");
}

} // namespace
