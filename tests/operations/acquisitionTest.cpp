/*
 * Checks the limits that checkGraphRate puts on the graph rate for watchdog probes, analog outputs
 * and USB multiplexers. It also checks the helpers that format a reading by graph type. The global
 * Fahrenheit flag is switched on for two checks and back off.
 */
#include <gtest/gtest.h>

#include "core/globals.h"
#include "operations/acquisition.h"

using namespace pyrolog;
using namespace pyrolog::app;

TEST(GraphRateCheck, WatchdogAnalogAndUsbLimits) {
    // Only this probe has a nonzero last field, 4.0, and a request of 0.5 comes back refused with
    // 4.0 as the rate.
    RateCheckProbe watchdog{"Furnace", false, true, true, false, false, 4.0};
    RateCheckProbe analogNormal{"Ladle", false, true, false, false, false, 0};
    RateCheckProbe analogPeak{"Kiln", false, true, false, true, false, 0};
    RateCheckProbe zrxAnalog{"ZRX", true, true, false, false, false, 0};

    RateCheck r = checkGraphRate(0.5, {watchdog});
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.rate, 4.0) << "the first listed rate not below the watchdog's minimum";
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("   Furnace"), std::string::npos);

    // A thousand readings per second with three analog probes is capped at 100. The peak-mode
    // probe is left out of the message, and so is the ZRX probe.
    r = checkGraphRate(1000, {analogNormal, analogNormal, analogPeak, zrxAnalog});
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.rate, 100);
    EXPECT_EQ(r.messages[0].rfind("The graph rate is limited to 100 readings per second", 0), 0u);
    EXPECT_EQ(r.messages[0].find("Kiln"), std::string::npos) << "peak mode is not limited";

    // The third argument is a multiplexer description given by position; with its first flag set,
    // any rate passes.
    r = checkGraphRate(1000, {analogNormal}, {true, false, 8});
    EXPECT_TRUE(r.accepted) << "industrial multiplexers carry any rate";

    // With the second flag set, a last value of 16 caps the rate at 500, while 8 lets 1000
    // through.
    r = checkGraphRate(1000, {}, {false, true, 16});
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.rate, 500);
    r = checkGraphRate(1000, {}, {false, true, 8});
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.rate, 1000);
    EXPECT_TRUE(checkGraphRate(100, {analogNormal}).accepted);
}

TEST(ReadoutTexts, FormatsByGraphType) {
    core::TDataPointV3 r;
    r.TemperatureValue = 1234.567f;
    r.TemperatureValue1 = 1200.0f;
    r.CurrentValue = 5e-20f;
    r.CurrentValue2 = 1300.25f;
    r.Ambient2 = 35.5f;
    EXPECT_EQ(readingText(r, graph::gtTemp, false, false, false), "1234.57");
    EXPECT_EQ(readingText(r, graph::gtCurrent, false, false, false), "1.0000E-17");
    EXPECT_EQ(readingText(r, graph::gtCurrent, false, false, true), "5.0000E-20");
    EXPECT_EQ(readingText(r, graph::gtAmbient, false, false, false), "35.50 elec.");
    EXPECT_EQ(readingText(r, graph::gtPeakTemp, true, false, false), "1300.25");
    EXPECT_EQ(readingText(r, graph::gtPeakTemp, false, true, false), "1200.00");
    // The flag is global, so it is reset right after these checks. For example, 1234.567 × 1.8 +
    // 32 = 2254.22.
    core::globals().useFahrenheit = true;
    EXPECT_EQ(readingText(r, graph::gtTemp, false, false, false), "2254.22");
    EXPECT_EQ(zrxAmbientText({25.0, 50.0}), "ZRX:77.0 | 122.0");
    core::globals().useFahrenheit = false;
    EXPECT_EQ(formatCurrent(1.5e-6, 1, 3), "1.5E-06");
    EXPECT_EQ(formatCurrent(1.2346e-6, 1, 3), "1.235E-06");
    EXPECT_EQ(rateListIndex(1000), 18);
    // A rate with no entry of its own maps to index 12; an exact rate such as 1000 finds its own
    // entry.
    EXPECT_EQ(rateListIndex(7), 12) << "no entry: the 10 readings per second entry";
    EXPECT_EQ(rateListIndex(1.0 / 60), 0);
}
