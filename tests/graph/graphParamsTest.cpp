/*
 * Tests TGraphParams: defaults and corrections applied by LoadFrom, temperatures kept in the
 * display unit in memory but in Celsius on disk, limits swapped on a graph-type change, and
 * time-unit conversions. It also covers buffer sizing against free space and rate checks, plus
 * checkGraphSetup and bufferDurationText on dialog input. Each load case writes its own prb.ini
 * into a fresh temporary folder and reads it back through core::TConfig.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "graph/graphParams.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::graph;

namespace {

// Resets the two unit flags at scope exit, so a case that fails midway cannot leave Fahrenheit or
// negative currents on for later cases.
struct UnitGuard {
    ~UnitGuard() {
        core::globals().useFahrenheit = false;
        core::globals().allowNegative = false;
    }
};

} // namespace

TEST(GraphParams, DefaultsWithoutAGraphSection) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    TGraphParams p;
    p.LoadFrom(cfg);
    EXPECT_EQ(p.FGraphType, gtTemp);
    EXPECT_EQ(p.dispLow, 0);
    EXPECT_EQ(p.dispHigh, 2500);
    EXPECT_EQ(p.FTimeExtent, 10);
    EXPECT_EQ(p.FTimeMs, 10000);
    EXPECT_EQ(p.FuserRate, 1.0f);
    EXPECT_FALSE(p.userRateStored);
    // 3640888 records is 125 × 1048576 bytes / 36 = 3640888.9, rounded down.
    EXPECT_EQ(p.FmaxBufferSize, 3640888u);
    EXPECT_EQ(p.bgColor, 0xFFFFFFu);
    EXPECT_EQ(p.gridColor, 0xC0C0C0u);
}

TEST(GraphParams, StoredValuesAreCorrectedOnLoading) {
    const struct {
        const char* name;
        std::string ini;
        bool negatives;
        std::function<void(const TGraphParams&)> check;
    } cases[] = {
        {"old buffer default", "[graph]\nMaxBufferSize=1000000\n", false,
         [](auto& p) { EXPECT_EQ(p.FmaxBufferSize, 3640888u); }},
        {"negative buffer", "[graph]\nMaxBufferSize=-5\n", false,
         [](auto& p) { EXPECT_EQ(p.FmaxBufferSize, 3640888u) << "not 4294967291"; }},
        {"no buffer", "[graph]\nMaxBufferSize=0\n", false,
         [](auto& p) { EXPECT_EQ(p.FmaxBufferSize, 3640888u); }},
        {"current limits", "[graph]\ncurvhigh2=-1\ncurvlow2=-30\n", false,
         [](auto& p) {
             // Stored current limits are pulled into range: −1 becomes −2 and −30 becomes −17, or
             // −26 when negative currents are allowed.
             EXPECT_EQ(p.curVertHigh, -2);
             EXPECT_EQ(p.curVertLow, -17);
         }},
        {"current floor with negatives", "[graph]\ncurvlow2=-30\n", true,
         [](auto& p) { EXPECT_EQ(p.curVertLow, -26); }},
        {"swapped range", "[graph]\ndispLow=100\ndispHigh=50\n", false,
         [](auto& p) {
             EXPECT_EQ(p.dispLow, 50);
             EXPECT_EQ(p.dispHigh, 100);
         }},
        {"rate 0", "[process]\nuserRate=0\n", false,
         [](auto& p) {
             // A stored rate of 0 is replaced by 10, and userRateStored still records that the key
             // was present.
             EXPECT_EQ(p.FuserRate, 10.0f);
             EXPECT_TRUE(p.userRateStored);
         }},
        {"unknown time unit", "[graph]\ntimeUnits=7\ntimeExtent=3\n", false,
         [](auto& p) {
             // An unknown unit falls back to 2, where 3 units are 3000 ms, so unit 2 counts 1000
             // ms.
             EXPECT_EQ(p.FTimeUnits, 2);
             EXPECT_EQ(p.FTimeMs, 3000);
         }},
        {"current graph", "[graph]\ngraphType=1\ndispLow=-12\ndispHigh=-6\n", false,
         [](auto& p) {
             EXPECT_EQ(p.FGraphType, gtCurrent);
             // A current graph gets current limits, while the stored display range −12..−6 is
             // kept.
             EXPECT_EQ(p.FVerticalLow, -17);
             EXPECT_EQ(p.dispLow, -12);
         }},
        {"peak graph", "[graph]\ngraphType=3\n", false,
         [](auto& p) { EXPECT_EQ(p.FGraphType, gtPeakTemp); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitGuard guard;
        core::globals().allowNegative = c.negatives;
        test::TempDir dir;
        dir.write("prb.ini", c.ini);
        core::TConfig cfg(dir.str());
        TGraphParams p;
        p.LoadFrom(cfg);
        c.check(p);
    }
}

TEST(GraphParams, TemperaturesInDisplayUnitsInMemoryAndCelsiusOnDisk) {
    UnitGuard guard;
    test::TempDir dir;
    dir.write("prb.ini", "[graph]\ntmpvlow=100\ntmpvhigh=1000\ndispLow=100\ndispHigh=200\n");
    core::TConfig cfg(dir.str());
    core::globals().useFahrenheit = true;
    TGraphParams p;
    p.LoadFrom(cfg);
    // Loaded values are converted to Fahrenheit: 100 C → 212 F, 1000 C → 1832 F, 200 C → 392 F.
    EXPECT_DOUBLE_EQ(p.tmpVertLow, 212);
    EXPECT_DOUBLE_EQ(p.FVerticalHigh, 1832);
    EXPECT_DOUBLE_EQ(p.dispHigh, 392);
    // 932 F = (932 − 32) × 5/9 = 500 C, and SaveTo writes that Celsius value.
    p.SetverticalHigh(932); // 500 C
    p.SaveTo(cfg);
    EXPECT_DOUBLE_EQ(cfg.readFloat("graph", "tmpvhigh", 0), 500);
    EXPECT_DOUBLE_EQ(cfg.readFloat("graph", "dispLow", 0), 100);
    EXPECT_EQ(cfg.readInteger("graph", "graphType", -1), 0);

    // Switching back to Celsius converts the values held in memory in place.
    p.displayUnitChanged(false);
    EXPECT_NEAR(p.tmpVertLow, 100, 1e-9);
    EXPECT_NEAR(p.dispHigh, 200, 1e-9);
}

TEST(GraphParams, GraphTypeSwitchesLimits) {
    TGraphParams p;
    p.dispLow = 100;
    p.dispHigh = 200;
    // The switch from temp to peak temp keeps the range 100..200, which lies inside the limits.
    p.SetgraphType(gtPeakTemp); // same family, inside the limits: kept
    EXPECT_EQ(p.dispLow, 100);
    // Current limits replace the temperature range, and SetverticalLow then writes to curVertLow
    // because a current graph is selected.
    p.SetgraphType(gtCurrent);
    EXPECT_EQ(p.FVerticalLow, -17);
    EXPECT_EQ(p.dispHigh, -3);
    p.SetverticalLow(-12);
    EXPECT_EQ(p.curVertLow, -12);
    p.SetgraphType(gtTemp);
    // Returning to temp restores the range 0..2500, not the earlier 100..200.
    EXPECT_EQ(p.dispLow, 0);
    EXPECT_EQ(p.dispHigh, 2500);
}

// Units 0, 1 and 2 count 3600000, 60000 and 1000 ms. Changing the unit keeps FTimeMs and
// recomputes the extent: 10 s becomes 10/60 min. Changing the extent recomputes FTimeMs: 2 min
// gives 120000 ms.
TEST(GraphParams, TimeExtentAndUnits) {
    TGraphParams p;
    p.SettimeUnits(1);
    EXPECT_DOUBLE_EQ(p.FTimeExtent, 10.0 / 60);
    p.SettimeExtent(2);
    EXPECT_EQ(p.FTimeMs, 120000);
    p.SettimeUnits(0);
    EXPECT_DOUBLE_EQ(p.FTimeExtent, 120000.0 / 3600000);
    p.SettimeUnits(5);
    EXPECT_EQ(p.FTimeUnits, 0);
}

// A large stored size is cut down to fit the free space given, here 1 GiB → 23860929 records,
// while a small stored size is returned unchanged.
TEST(GraphParams, BufferSizeFollowsFreeSpace) {
    TGraphParams p;
    p.FmaxBufferSize = 100000000;
    EXPECT_EQ(p.GetmaxBufferSize(1073741824ull), 23860929u);
    p.FmaxBufferSize = 1000;
    EXPECT_EQ(p.GetmaxBufferSize(1073741824ull), 1000u);
    EXPECT_LE(p.GetmaxBufferSize(), 1000u);
}

TEST(GraphParams, RateChecks) {
    const struct {
        double user, probe;
        bool multiples, change;
    } cases[] = {{10, 5, true, false},    {10, 3, true, true},  {10, 20, true, true},
                 {0.5, 0.5, true, false}, {10, 5, false, true}, {1, 1.005, false, false},
                 {0.5, 1, true, true}};
    for (auto c : cases) {
        TGraphParams p;
        p.allowMultipleRates = c.multiples;
        p.FuserRate = float(c.user);
        EXPECT_EQ(p.needRateChange(c.probe), c.change) << c.user << " " << c.probe;
    }
    TGraphParams slow;
    slow.FuserRate = 1.0f / 2000000;
    // A rate this low is rejected with an exception rather than an answer.
    EXPECT_THROW(slow.needRateChange(1), std::runtime_error);

    TGraphParams told;
    double heard = 0;
    // SetuserRate reports the new rate through onUserRateChanged.
    told.onUserRateChanged = [&](double r) { heard = r; };
    told.SetuserRate(20);
    EXPECT_EQ(heard, 20);
}

// Each input is valid up to one field, and the first failing check in order of low temp, high
// temp, their order, the currents, rate and buffer names that field and its message. The limits in
// the messages follow the unit chosen, so −50 C reads as −58 F.
TEST(GraphSetup, ChecksInOrder) {
    const struct {
        const char* name;
        GraphSetupInput in;
        SetupField field;
        const char* message;
    } cases[] = {
        {"low temp",
         {-60, 100},
         sfLowTemp,
         "Vertical: Low temperature must be at least -50 Degrees C."},
        {"low temp F",
         {-60, 100, true},
         sfLowTemp,
         "Vertical: Low temperature must be at least -58 Degrees F."},
        {"high temp",
         {0, 9000},
         sfHighTemp,
         "Vertical: High temperature must not exceed 8000 Degrees C."},
        {"order",
         {500, 100},
         sfHighTemp,
         "Vertical: Low temperature must be less than High temperature."},
        {"low current 0",
         {0, 100, false, 0},
         sfLowCurrent,
         "Vertical: Low current must be at least 1E-17 Amps."},
        {"low current neg",
         {0, 100, false, 1e-30, 1e-3, true},
         sfLowCurrent,
         "Vertical: Low current must be at least -1E-8 Amps."},
        {"high current",
         {0, 100, false, 1e-10, 0.1},
         sfHighCurrent,
         "Vertical: High current must not exceed 1E-2 Amps."},
        {"current order",
         {0, 100, false, 1e-5, 1e-6},
         sfHighCurrent,
         "Vertical: Low current must be less than High current."},
        {"rate high",
         {0, 100, false, 1e-10, 1e-3, false, "2000"},
         sfRate,
         "Log Rate must not exceed 1000."},
        {"rate zero",
         {0, 100, false, 1e-10, 1e-3, false, "0"},
         sfRate,
         "Log Rate must not be zero."},
        {"rate low",
         {0, 100, false, 1e-10, 1e-3, false, "0.0001"},
         sfRate,
         "Log Rate must be greater than 0.001."},
        {"buffer",
         {0, 100, false, 1e-10, 1e-3, false, "10", true, "13000"},
         sfBuffer,
         "Buffer size must be between 1 and 12000."},
    };
    for (const auto& c : cases) {
        const GraphSetupCheck r = checkGraphSetup(c.in);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.field, c.field) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    // A rate not in the list fails without a message, and a nearby listed rate, "6", is offered
    // instead.
    GraphSetupInput unlisted{0, 100, false, 1e-10, 1e-3, false, "7"};
    const auto r = checkGraphSetup(unlisted);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.replacementRate, "6");
    EXPECT_TRUE(r.message.empty());

    GraphSetupInput good{-50, 8000, false, -1e-9, 1e-3, true, "1/10", true, "125"};
    const auto g = checkGraphSetup(good);
    ASSERT_TRUE(g.ok) << g.message;
    EXPECT_NEAR(g.lowCurrentLog, -25, 1e-9);
    EXPECT_NEAR(g.rate, 0.1, 1e-12);
    // 125 × 1048576 / 36 = 3640888.9, rounded up to 3640889.
    EXPECT_EQ(g.bufferRecords, 3640889u); // ceil(125 MiB / 36)
}

TEST(GraphSetup, HowLongTheRingLasts) {
    const struct {
        const char* mb;
        const char* rate;
        const char* text;
    } cases[] = {
        {"125", "10", "(4 days at 10 rd/s)"},       {"125", "1000", "(60 minutes at 1000 rd/s)"},
        {"1", "1000", "(29 seconds at 1000 rd/s)"}, {"12000", "1/60", "(665 years at 1/60 rd/s)"},
        {"0", "1", "(between 1 and 12000)"},        {"abc", "1", ""}};
    // The duration is records / rate, cut down to a whole unit: 3640889 / 1000 = 3641 s gives 60
    // minutes. An out-of-range size shows the allowed range, and text that is not a number shows
    // nothing.
    for (auto c : cases)
        EXPECT_EQ(bufferDurationText(c.mb, c.rate), c.text) << c.mb << " " << c.rate;
}
