/*
 * Tests TOnlineVar, a fixed-size sliding window that keeps a running mean and sample variance, and
 * TDwlQ, which qualifies a ratio temperature. TDwlQ checks the channel-1 temperature range, the
 * loss range and the loss variance; when a check fails it outputs the last good temperature for a
 * hold time, then releases to a channel temperature or a constant. The Qual fixture sets the
 * parameters and must call new_params before calculate, because calculate throws without them.
 */
#include "params/alg_dwlq.h"

#include "params/prbDlCalibrationTab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace pyrolog::params;

// ---- running variance

TEST(OnlineVar, SlidingWindow) {
    TOnlineVar v(3);
    EXPECT_FALSE(v.good(100)); // no variance from nothing
    v.add_point(1);
    EXPECT_EQ(v.get_var(), 0);
    EXPECT_FALSE(v.good(100));
    v.add_point(2);
    // Sample variance divides by n-1: points 1 and 2 have mean 1.5, squared deviations 0.25 + 0.25
    // = 0.5, divided by 1.
    EXPECT_FLOAT_EQ(v.get_var(), 0.5f);
    v.add_point(3);
    v.add_point(4); // the window now holds 2, 3, 4
    EXPECT_EQ(v.getCount(), 3);
    EXPECT_FLOAT_EQ(v.getMean(), 3.0f);
    // Window 2, 3, 4: mean 3, squared deviations 1 + 0 + 1 = 2, divided by 2 gives 1.
    EXPECT_FLOAT_EQ(v.get_var(), 1.0f);
    // The limit is inclusive: a variance of exactly 1 passes a limit of 1.
    EXPECT_TRUE(v.good(1.0f));
    EXPECT_FALSE(v.good(0.99f));
    v.reset();
    EXPECT_EQ(v.getCount(), 0);
    EXPECT_FALSE(v.good(100));
}

TEST(OnlineVar, WindowsTooSmallForAVariance) {
    for (int sz : {-5, 0, 1}) {
        TOnlineVar v(sz);
        // Sizes below 2 are raised to 2, the smallest window that gives a sample variance.
        EXPECT_EQ(v.size(), 2);
        for (float x : {1.0f, 3.0f, 5.0f})
            v.add_point(x);
        // With mean 4, the squared deviations 1 + 1 divided by 1 give 2.
        EXPECT_FLOAT_EQ(v.get_var(), 2.0f); // 3 and 5
    }
}

TEST(OnlineVar, StaysExactOverALongRun) {
    // Losses near 1 with a small spread: the single-precision running sums must not wander off
    // over hours of readings.
    TOnlineVar v(10);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1e-3f);
    float window[10] = {};
    // 2,000,003 readings with a 0.2 jump every thousandth one stress the float running sums. The
    // ten-slot array is overwritten in the same order as the window, so at the end it holds
    // exactly the window's points for a reference recomputed in double.
    for (int k = 0; k < 2'000'003; ++k) {
        const float x = 0.9f + noise(rng) + (k % 1000 == 0 ? 0.2f : 0.0f);
        window[k % 10] = x;
        v.add_point(x);
    }
    double m = 0, acc = 0;
    for (float x : window)
        m += x / 10.0;
    for (float x : window)
        acc += (x - m) * (x - m);
    EXPECT_NEAR(v.getMean(), m, 1e-6);
    EXPECT_NEAR(v.get_var(), acc / 9, 1e-8);
}

// ---- qualification

namespace {

// Qualification runs on channel 1 within 300 to 1500, losses must lie in 0.5 to 1.5, and the
// variance limit of 0.01 is taken over 5 readings. A failure holds for 2 s at 10 readings per
// second, then times out.
struct Qual {
    TCalTables cal{" Y"};
    TProbeParams p{"Q"};
    TDwlQ q;

    Qual() {
        p.Dwlq_enabled = true;
        p.Dwlq_swl_qual_ch1 = true;
        p.Dwlq_swl_low = 300;
        p.Dwlq_swl_high = 1500;
        p.Dwlq_e_min = 0.5f;
        p.Dwlq_e_max = 1.5f;
        p.Dwlq_use_sd = true;
        p.Dwlq_var_max = 0.01f;
        p.Dwlq_var_points = 5;
        p.Dwlq_swl_fail_hold = true;
        p.Dwlq_timeout_enabled = true;
        p.Dwlq_hold_secs = 2;
        p.FuserRate = 10;
        p.FCurrentFloor = 2e-9;
        cal.chans[0]->I2T->assignRows({{1e-9, 500, 0}, {3e-9, 700, 0}});
        q.new_params(cal, p);
    }
    // The same loss goes to both channels; t is the ratio temperature, t1 and t2 the channel
    // temperatures.
    float at(float t, float t1, float t2, double loss, bool outOfRange = false) {
        return q.calculate(TDwlQInput{t, t1, t2}, outOfRange, loss, loss);
    }
    void settle(float t) { // two good readings fill enough of the window for a variance
        at(t, 800, 810, 1.0);
        at(t, 800, 810, 1.0);
        ASSERT_TRUE(q.good);
    }
};

} // namespace

TEST(DwlQ, FirstParametersSeedTheLastGoodTemperature) {
    Qual s;
    // The floor of 2e-9 lies halfway between 1e-9 at 500 and 3e-9 at 700, so interpolation gives
    // 600.
    EXPECT_EQ(s.q.last_good, 600); // channel 1 at the current floor
    EXPECT_EQ(s.q.variance().size(), 5);
    s.q.last_good = 42;
    s.q.new_params(s.cal, s.p);
    // A later new_params leaves last_good alone; only the first one seeds it.
    EXPECT_EQ(s.q.last_good, 42);
}

TEST(DwlQ, QualifiesAndHolds) {
    struct Case {
        const char* what;
        float t1;
        double loss;
        bool outOfRange, failHold;
        float want; // the reading's ratio temperature is 1000, last good 900
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the last case, loss 1.4 is inside the range, but the window {1, 1, 1.4} has mean 1.133
    // and sample variance about 0.053, above the limit of 0.01. In the fourth case, with hold off
    // and channel output on, the channel's own 250 comes out.
    for (const Case& c : {Case{"all good", 800, 1.0, false, true, 1000},
                          Case{"ratio out of range", 800, 1.0, true, true, 900},
                          Case{"channel too cold, holding", 250, 1.0, false, true, 900},
                          Case{"channel too cold, channel output", 250, 1.0, false, false, 250},
                          Case{"channel not a number", nan, 1.0, false, true, 900},
                          Case{"loss below its limit", 800, 0.4, false, true, 900},
                          Case{"loss not a number", 800, std::nan(""), false, true, 900},
                          Case{"loss varies too much", 800, 1.4, false, true, 900}}) {
        SCOPED_TRACE(c.what);
        Qual s;
        s.p.Dwlq_swl_fail_hold = c.failHold;
        s.p.Dwlq_swl_output_ch1 = true;
        s.settle(900);
        EXPECT_EQ(s.at(1000, c.t1, 810, c.loss, c.outOfRange), c.want);
        EXPECT_EQ(s.q.good, c.want == 1000);
    }
}

TEST(DwlQ, RecoversAfterALossThatIsNotANumber) {
    Qual s;
    s.settle(900);
    s.at(1000, 800, 810, std::nan(""));
    EXPECT_TRUE(s.q.frozen);
    s.at(1000, 800, 810, 1.0); // one point: no variance yet
    // The second good reading gives a variance of 0, so the ratio temperature passes again and
    // frozen clears.
    EXPECT_EQ(s.at(1000, 800, 810, 1.0), 1000);
    EXPECT_TRUE(s.q.good);
    EXPECT_FALSE(s.q.frozen);
}

TEST(DwlQ, HoldTimeThenReleases) {
    struct Case {
        int holdSecs;
        double rate;
        bool toConst;
        int held; // readings that show the last good temperature, the freezing one included
    };
    // 2 s at 10/s: 19 readings; a hold time that rounds to 0 or 1 reading still holds one.
    for (const Case& c : {Case{2, 10, false, 19}, Case{2, 10, true, 19}, Case{1, 0.1, false, 1},
                          Case{1, 1, true, 1}, Case{5, 0.5, false, 1}, Case{3, 0.5, false, 1}}) {
        SCOPED_TRACE(c.holdSecs * c.rate);
        Qual s;
        s.p.FuserRate = c.rate;
        s.p.Dwlq_hold_secs = c.holdSecs;
        s.p.Dwlq_decay_to_const = c.toConst;
        s.p.Dwlq_decay_dest = -1;
        s.p.Dwlq_decay_ch1 = false;
        s.settle(900);
        int held = 0;
        for (int k = 0; k < 40; ++k) {
            // A loss of 0.1 is below Dwlq_e_min of 0.5, so every reading in the loop fails.
            const float out = s.at(1000, 800, 810, 0.1); // a lasting loss-limit violation
            // held counts only the run of 900 outputs from the first reading on; after that run
            // every output must be the release value, which is channel 2's 810 because
            // Dwlq_decay_ch1 is off, or the constant -1.
            if (k == held && out == 900) ++held;
            if (k >= held) {
                EXPECT_EQ(out, c.toConst ? -1.0f : 810.0f) << "reading " << k;
            }
        }
        EXPECT_EQ(held, c.held);
        EXPECT_TRUE(s.q.timed_out);
        // A good reading ends the hold and its time-out.
        s.at(1000, 800, 810, 1.0);
        EXPECT_EQ(s.at(1000, 800, 810, 1.0), 1000);
        EXPECT_FALSE(s.q.timed_out);
    }
}

TEST(DwlQ, WithoutTimeOutHoldsForAsLongAsItLasts) {
    Qual s;
    s.p.Dwlq_timeout_enabled = false;
    s.settle(900);
    // With the time-out off, even 1000 failing readings never release the hold.
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(s.at(1000, 800, 810, 0.1), 900);
}

TEST(DwlQ, NoParameters) {
    TDwlQ q;
    // calculate before any new_params has no parameters and throws.
    EXPECT_THROW(q.calculate(TDwlQInput{}, false, 1, 1), EParamsError);
}
