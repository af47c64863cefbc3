#include "params/alg_swlxo.h"

#include "params/prbDlCalibrationTab.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pyrolog::params;

namespace {

using Rows = std::vector<TLookupEntry>;

// Channel 1 sees from 200 C (T = 199 + I), channel 2 from 300 C (T = 299 + I); ch1 is tracked.
struct Crossover {
    TCalTables cal{" Y"};
    TProbeParams p{"X"};
    TSwlxo x;

    explicit Crossover(bool mix) {
        p.FSwlXo = true;
        p.FSwlXoMix = mix;
        p.FSwlXoTrack1 = true;
        p.FSwlXoThreshold = 400;
        p.FSwlXoWindow = 10;
        p.FenableEmissivity = false;
        p.FenableFit = false;
        p.swlxo_auto_e = false;
        cal.chans[0]->I2T->assignRows({{1, 200, 0}, {1001, 1200, 0}});
        cal.chans[1]->I2T->assignRows({{1, 300, 0}, {1001, 1300, 0}});
        x.assign_chans(p, cal, nullptr);
    }
    // The low channel reads tLow, the high channel tHigh.
    double at(double tLow, double tHigh) {
        return x.calculate(float(tLow - 199), float(tHigh - 299));
    }
};

} // namespace

TEST(Swlxo, MixModeBlendsAcrossTheWindow) {
    struct Case {
        double track, output;
        bool crossed;
    };
    // The high channel reads 10 C above the low one, so every blend is visible.
    for (const Case& c : {Case{395, 400, true}, Case{392, 394, true}, Case{390, 390, true},
                          Case{380, 380, true}, Case{400, 410, false}, Case{420, 430, false}}) {
        SCOPED_TRACE(c.track);
        Crossover s(true);
        EXPECT_NEAR(s.at(c.track, c.track + 10), c.output, 1e-3);
        EXPECT_EQ(s.x.crossed, c.crossed);
        EXPECT_NEAR(s.x.ch1->logTemp, c.track, 1e-3);
    }
}

TEST(Swlxo, StepModeSwitchesWithHysteresis) {
    Crossover s(false);
    struct Step {
        double track;
        bool low;
    };
    // Falling: down only below 390; rising: up only at 400.
    for (const Step& st :
         {Step{405, false}, Step{395, false}, Step{390, false}, Step{389, true}, Step{395, true},
          Step{399.5, true}, Step{400, false}, Step{395, false}}) {
        SCOPED_TRACE(st.track);
        EXPECT_NEAR(s.at(st.track, st.track + 10), st.low ? st.track : st.track + 10, 1e-3);
        EXPECT_EQ(s.x.crossed, st.low);
    }
}

TEST(Swlxo, LowChannelAndTracking) {
    struct Case {
        Rows a, b;
        bool ch1Low;
    };
    for (const Case& c : {Case{{{1, 300, 0}, {9, 900, 0}}, {{1, 200, 0}, {9, 900, 0}}, false},
                          Case{{{5, 200, 0}, {9, 900, 0}}, {{1, 200, 0}, {9, 900, 0}}, true},
                          Case{{{1, 200, 0}, {9, 900, 0}}, {{5, 200, 0}, {9, 900, 0}}, false}}) {
        Crossover s(true);
        s.cal.chans[0]->I2T->assignRows(c.a);
        s.cal.chans[1]->I2T->assignRows(c.b);
        s.p.FSwlXoTrack1 = false;
        s.x.assign_chans(s.p, s.cal, nullptr);
        EXPECT_EQ(s.x.ch1_is_long_wl(), c.ch1Low);
        EXPECT_EQ(s.x.track_chan, s.x.ch2.get());
    }
}

TEST(Swlxo, AutomaticEmissivityAtTheDownwardCrossing) {
    Crossover s(true);
    s.p.swlxo_auto_e = true;
    s.at(420, 420); // above: arms the correction
    EXPECT_TRUE(s.x.e_state);
    // Crossing down, the low channel reads 380 where the high one reads 390: it is corrected
    // to agree, and keeps that correction.
    EXPECT_NEAR(s.at(380, 390), 390, 1e-3);
    const TSwlxoChan& low = *s.x.low_chan;
    EXPECT_TRUE(low.have_auto_e);
    EXPECT_FALSE(s.x.e_state);
    EXPECT_NEAR(low.current_factor, 191.0 / 181.0, 1e-6);
    EXPECT_NEAR(low.e, 181.0 / 191.0, 1e-6);
    EXPECT_NEAR(s.at(370, 385), 199 + 171 * 191.0 / 181.0, 1e-3);
    EXPECT_NEAR(low.logTemp, 370, 1e-3); // logged uncorrected

    // Without a current at the crossing there is nothing to scale: no correction.
    Crossover z(true);
    z.p.swlxo_auto_e = true;
    z.at(420, 420);
    z.x.calculate(0.0f, float(390 - 299));
    EXPECT_FALSE(z.x.low_chan->have_auto_e);
    EXPECT_EQ(z.x.low_chan->current_factor, 1.0f);
}

TEST(Swlxo, ProcessingFactorEmissivityAndFit) {
    Crossover s(true);
    s.p.FcalFactor = 2.0;
    s.p.FenableFit = true;
    s.p.FfitTable->assignRows({{0, 1, 0}}); // +1 C
    // Channel 1 (tracked) reads 499 C: the output is channel 2's 499 C plus the fit.
    EXPECT_NEAR(s.x.calculate(150, 100), 2 * 100 + 299 + 1, 1e-3);
    EXPECT_FLOAT_EQ(s.x.ch1->current, 300.0f);

    s.p.FenableEmissivity = true;
    s.p.FemissivityTable->assignRows({{0, 0.5, 0}});
    s.cal.chans[0]->BuildEmissI2T(*s.p.FemissivityTable);
    s.cal.chans[1]->BuildEmissI2T(*s.p.FemissivityTable);
    s.x.assign_chans(s.p, s.cal, nullptr);
    s.x.calculate(100, 100);
    EXPECT_NEAR(s.x.ch1->logTemp, 199 + 400, 1e-3); // the emissivity table halves the current
    EXPECT_FLOAT_EQ(s.x.ch1->e, 0.5f);
}

TEST(Swlxo, SecondHeadAndMissingTables) {
    Crossover s(true);
    s.p.Setv9Probe(true);
    s.p.SetBB_Z_Enabled(true);
    EXPECT_THROW(s.x.assign_chans(s.p, s.cal, nullptr), EParamsError);

    TCalTables z(" Z");
    EXPECT_THROW(s.x.assign_chans(s.p, s.cal, &z), EParamsError);
    z.chans[0]->I2T->assignRows({{1, 300, 0}, {1001, 1300, 0}});
    s.p.Z_Params->FcalFactor = 3.0;
    s.p.Z_Params->FenableEmissivity = false;
    s.x.assign_chans(s.p, s.cal, &z);
    s.x.calculate(10, 10);
    EXPECT_FLOAT_EQ(s.x.ch2->current, 30.0f); // the second head's own factor

    TSwlxo unassigned;
    EXPECT_THROW(unassigned.calculate(1, 1), EParamsError);
}

TEST(Swlxo, TemperatureRangeOfAChannel) {
    Crossover s(true);
    double lo = 0, hi = 0;
    s.x.ch2->getTempRange(lo, hi);
    EXPECT_EQ(lo, 300);
    EXPECT_EQ(hi, 1300);
}
