// The graph setup window's OK: nothing applied on a failure, everything on success.
#include <gtest/gtest.h>

#include <cmath>

#include "app/graphSetup.h"
#include "core/globals.h"

using namespace pyrolog;

namespace {

// Each test starts in Celsius with negative values disallowed; TearDown repeats SetUp so a test
// that switches to Fahrenheit leaves no unit behind for the next.
class GraphSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::globals().useFahrenheit = false;
        core::globals().allowNegative = false;
    }
    void TearDown() override { SetUp(); }
    graph::TGraphParams gp;
};

TEST_F(GraphSetupTest, FailureAppliesNothingAndNamesItsField) {
    struct Case {
        void (*edit)(app::GraphSetupState&);
        graph::SetupField field;
        const char* message;
    };
    // Each case breaks exactly one field. A NaN low temperature fails the same minimum check as a
    // value below -50.
    const Case cases[] = {
        {[](auto& s) { s.input.lowTemp = std::nan(""); }, graph::sfLowTemp,
         "Vertical: Low temperature must be at least -50 Degrees C."},
        {[](auto& s) { s.input.highTemp = 9000; }, graph::sfHighTemp,
         "Vertical: High temperature must not exceed 8000 Degrees C."},
        {[](auto& s) { s.input.lowCurrent = 1e-20; }, graph::sfLowCurrent,
         "Vertical: Low current must be at least 1E-17 Amps."},
        {[](auto& s) { s.input.rateText = "0"; }, graph::sfRate, "Log Rate must not be zero."},
        {[](auto& s) { s.input.bufferMBText = "12001"; }, graph::sfBuffer,
         "Buffer size must be between 1 and 12000."},
    };
    for (const Case& c : cases) {
        // The state is rebuilt from gp for every case; because a failure leaves gp untouched, each
        // case starts from the defaults.
        app::GraphSetupState s = app::graphSetupFromParams(gp);
        // hgrid is cleared so that gp.hgrid still being true afterwards shows no field was
        // applied; this relies on the default params having hgrid set.
        s.hgrid = false;
        c.edit(s);
        const auto check = app::applyGraphSetup(gp, s, true);
        EXPECT_FALSE(check.ok) << c.message;
        EXPECT_EQ(check.field, c.field) << c.message;
        EXPECT_EQ(check.message, c.message);
        EXPECT_TRUE(gp.hgrid) << "nothing applied";
    }
}

TEST_F(GraphSetupTest, UnitSwitchAndApplyMoveLimitsRateAndRing) {
    app::GraphSetupState s = app::graphSetupFromParams(gp);
    EXPECT_EQ(s.input.rateText, "1");
    EXPECT_EQ(s.input.bufferMBText, "125");
    app::switchSetupUnit(s, true);
    // The default limits are 0 C and 2500 C, converted to Fahrenheit: 0*9/5+32 = 32 and
    // 2500*9/5+32 = 4532.
    EXPECT_DOUBLE_EQ(s.input.lowTemp, 32);
    EXPECT_DOUBLE_EQ(s.input.highTemp, 4532);
    s.input.highTemp = 2012; // 1100 C
    s.input.rateText = "10";
    s.input.bufferMBText = "12";
    s.input.lowCurrent = 1e-12;
    s.bgColor = 0x102030;
    const auto check = app::applyGraphSetup(gp, s, true);
    ASSERT_TRUE(check.ok) << check.message;
    EXPECT_TRUE(core::globals().useFahrenheit);
    EXPECT_DOUBLE_EQ(gp.tmpVertHigh, 2012);
    EXPECT_DOUBLE_EQ(gp.FVerticalHigh, 2012);
    // The low current is stored as its base-10 exponent: log10(1e-12) = -12.
    EXPECT_DOUBLE_EQ(gp.curVertLow, -12);
    EXPECT_FLOAT_EQ(gp.FuserRate, 10);
    EXPECT_EQ(gp.FmaxBufferSize, graph::bufferRecordsForMB(12));
    EXPECT_EQ(gp.bgColor, 0x102030u);

    // During a run the rate and ring stay, whatever the fields say.
    s.input.rateText = "1000";
    s.input.bufferMBText = "nonsense";
    // With false (a run is going on), the rate and buffer texts are never parsed, so even
    // "nonsense" passes.
    ASSERT_TRUE(app::applyGraphSetup(gp, s, false).ok);
    EXPECT_FLOAT_EQ(gp.FuserRate, 10);
    EXPECT_EQ(gp.FmaxBufferSize, graph::bufferRecordsForMB(12));
}

TEST_F(GraphSetupTest, UnlistedRateIsReplacedByTheNearestOffered) {
    app::GraphSetupState s = app::graphSetupFromParams(gp);
    s.input.rateText = "7";
    const auto check = app::applyGraphSetup(gp, s, true);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.field, graph::sfRate);
    // An unoffered rate fails with no message text; instead it carries the offered rate to put in
    // the field, and gp keeps its rate of 1.
    EXPECT_EQ(check.message, "");
    EXPECT_EQ(check.replacementRate, "6");
    EXPECT_FLOAT_EQ(gp.FuserRate, 1);
}

} // namespace
