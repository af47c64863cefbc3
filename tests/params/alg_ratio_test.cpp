#include "params/alg_ratio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace pyrolog::params;

namespace {

using Rows = std::vector<TLookupEntry>;

// A dual-wavelength head with emissivity, fit and qualification off.
struct DwlHead {
    TCalTables cal{" Y"};
    TProbeParams p{"T"};
    TDwlState s;

    DwlHead(const Rows& a, const Rows& b) {
        p.FdwlMode = true;
        p.FenableEmissivity = false;
        p.FenableFit = false;
        s.dualWavelength = true;
        cal.chans[0]->I2T->assignRows(a);
        cal.chans[1]->I2T->assignRows(b);
    }
    void build(float slope = 1.0f, bool coldHot = true) {
        s.BuildR2T(nullptr, cal, p, slope, coldHot);
    }
    TRatioResult read(TDwlReading& r, bool allowNegative = false) {
        return s.ratioTemperature(r, cal, p, allowNegative);
    }
    Rows r2t() const { return cal.R2T->rows(); }
    // Crossover measured by channel 1 at 550 C, with the channel losses applied.
    void crossoverWithLosses(bool autoEmiss) {
        p.FAllowCrossover = true;
        p.FcrossoverOnChan1 = true;
        p.FCrossTemp = 550;
        p.FDwlEmiss = true;
        p.FAutoEmiss = autoEmiss;
    }
};

// The calibration points of the worked example: channel 2 lacks 500 C.
const Rows kA{{1e-9, 500, 0}, {2e-9, 600, 0}, {6e-9, 700, 0}};
const Rows kB{{1e-9, 600, 0}, {2e-9, 700, 0}};

void expectRows(const Rows& got, const Rows& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(got[k].X, want[k].X, 1e-12 * std::fabs(want[k].X)) << "row " << k;
        EXPECT_EQ(got[k].Y, want[k].Y) << "row " << k;
    }
}

} // namespace

// ---- building the ratio table

TEST(BuildR2T, PairsTheSharedTemperatures) {
    DwlHead h(kA, kB);
    h.build();
    expectRows(h.r2t(), {{2, 600, 0}, {3, 700, 0}});
    EXPECT_TRUE(h.cal.R2T->ytemp);
    EXPECT_TRUE(h.s.dwl_ch1_lower_temp); // 2e-9 against 1e-9 at 600 C

    // The second head's build leaves the first head's channel order alone.
    h.s.dwl_ch1_lower_temp = false;
    h.build(1.0f, false);
    EXPECT_FALSE(h.s.dwl_ch1_lower_temp);
}

TEST(BuildR2T, TablesThatDoNotMatchRowByRow) {
    struct Case {
        const char* what;
        Rows a, b;
        Rows want; // empty: the tables cannot make a ratio table
    };
    const std::vector<Case> cases{
        {"rows without partner are left out",
         {{1e-9, 500, 0}, {2e-9, 550, 0}, {3e-9, 600, 0}, {8e-9, 700, 0}},
         {{1e-9, 500, 0}, {2e-9, 600, 0}, {3e-9, 650, 0}, {4e-9, 700, 0}},
         {{1, 500, 0}, {1.5, 600, 0}, {2, 700, 0}}},
        {"disjoint temperature ranges",
         {{1e-9, 500, 0}, {2e-9, 600, 0}},
         {{1e-9, 700, 0}, {2e-9, 800, 0}},
         {}},
        {"one shared temperature", kA, {{1e-9, 700, 0}, {2e-9, 800, 0}}, {}},
        {"channel 2 empty", kA, {}, {}},
        {"ratio turns back",
         {{1e-9, 500, 0}, {4e-9, 600, 0}, {5e-9, 700, 0}},
         {{1e-9, 500, 0}, {2e-9, 600, 0}, {3e-9, 700, 0}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DwlHead h(c.a, c.b);
        h.cal.R2T->assignRows({{1, 100, 0}, {2, 200, 0}}); // a table from earlier parameters
        if (c.want.empty()) {
            EXPECT_THROW(h.build(), EParamsError);
            EXPECT_EQ(h.cal.R2T->Count(), 0); // never the ratio table of other settings
        } else {
            h.build();
            expectRows(h.r2t(), c.want);
        }
    }
}

TEST(BuildR2T, EmissivityAndTrialSlope) {
    DwlHead h(kA, kB);
    h.p.FenableEmissivity = true;
    h.p.FemissivityTable->assignRows({{500, 0.5, 0}, {700, 1.0, 0}});
    h.build();
    expectRows(h.r2t(), {{2 / 0.75, 600, 0}, {3, 700, 0}});

    // A trial factor replaces the emissivity; it is built into a table of its own.
    TI2TTable trial("trial");
    BuildR2T(&trial, h.cal, h.p, 2.0f);
    expectRows(trial.rows(), {{1, 600, 0}, {1.5, 700, 0}});
    expectRows(h.r2t(), {{2 / 0.75, 600, 0}, {3, 700, 0}});

    h.p.FemissivityTable->assignRows({{500, 0.0, 0}});
    EXPECT_THROW(h.build(), EParamsError);
}

TEST(BuildR2T, RowsWithoutUsableEmissivityAreLeftOut) {
    std::vector<std::string> warnings;
    setTableWarningHook([&](const std::string& w, const std::string& name) {
        warnings.push_back(name + ": " + w);
    });
    const Rows a{{1e-9, 500, 0}, {4e-9, 600, 0}, {9e-9, 700, 0}};
    const Rows b{{1e-9, 500, 0}, {2e-9, 600, 0}, {3e-9, 700, 0}};
    for (double bad : {0.0, -0.5}) {
        SCOPED_TRACE(bad);
        warnings.clear();
        DwlHead h(a, b);
        h.p.FenableEmissivity = true;
        h.p.FemissivityTable->assignRows({{500, 1, 0}, {600, bad, 0}, {650, 1, 0}});
        h.build();
        expectRows(h.r2t(), {{1, 500, 0}, {3, 700, 0}});
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("R2T Y"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("600 C"), std::string::npos) << warnings[0];

        // With only one usable row left there is no ratio table.
        h.p.FemissivityTable->assignRows({{500, 1, 0}, {600, bad, 0}});
        EXPECT_THROW(h.build(), EParamsError);
        EXPECT_EQ(h.cal.R2T->Count(), 0);
    }
    setTableWarningHook(nullptr);
}

TEST(BuildR2T, OnlyForDualWavelengthHeads) {
    DwlHead h(kA, kB);
    h.s.dualWavelength = false;
    h.build();
    EXPECT_EQ(h.cal.R2T->Count(), 0);
}

// ---- the ratio temperature of a reading

TEST(RatioTemperature, ReadingFromTheRatio) {
    DwlHead h(kA, kB);
    h.build();
    TDwlReading r{0, 0, 0, 5e-9f, 2e-9f};
    const TRatioResult res = h.read(r);
    EXPECT_FALSE(res.crossed);
    EXPECT_FALSE(res.outOfRange);
    EXPECT_FLOAT_EQ(h.s.last_ratio, 2.5f);
    EXPECT_NEAR(r.TemperatureValue, 650, 1e-3);
    EXPECT_NEAR(r.TemperatureValue1, 675, 1e-3); // channel 1 alone at 5e-9
    EXPECT_NEAR(r.TemperatureValue2, 700, 1e-3);
    // At 650 C channel 1 expects 4e-9 and channel 2 1.5e-9.
    EXPECT_NEAR(h.s.fcalcLoss1, 1.25, 1e-6);
    EXPECT_NEAR(h.s.fcalcLoss2, 2e-9 / 1.5e-9, 1e-6);
    EXPECT_EQ(h.s.lossFactor1, 1.0);
}

TEST(RatioTemperature, CrossoverFloorAndRange) {
    struct Case {
        const char* what;
        bool crossover;
        double floor;
        float i1, i2;
        double temp;
        bool crossed;
    };
    // The transfer function adds 5 C; the floor's temperature is reported without it.
    const std::vector<Case> cases{
        {"crossover below 550 C", true, 0, 1.2e-9f, 1e-9f, 525, true},
        {"crossover not reached", true, 0, 5e-9f, 2e-9f, 655, false},
        {"current below the floor", false, 2e-9, 1.5e-9f, 1e-9f, 600, false},
        {"ratio beyond the last row", false, 0, 8e-9f, 2e-9f, 705, false},
        {"ratio below the first row", false, 0, 1e-9f, 1e-9f, 605, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DwlHead h(kA, kB);
        h.build();
        h.p.FenableFit = true;
        h.p.FfitTable->assignRows({{0, 5, 0}});
        h.p.FAllowCrossover = c.crossover;
        h.p.FcrossoverOnChan1 = true;
        h.p.FCrossTemp = 550;
        h.p.FCurrentFloor = c.floor;
        h.s.fcalcLoss1 = h.s.fcalcLoss2 = 0.75;
        TDwlReading r{0, 0, 0, c.i1, c.i2};
        const TRatioResult res = h.read(r);
        EXPECT_NEAR(r.TemperatureValue, c.temp, 1e-3);
        EXPECT_EQ(res.crossed, c.crossed);
        const bool fromRatio = c.temp == 655;
        EXPECT_EQ(res.outOfRange, !fromRatio);
        if (!fromRatio) { // the measured losses stay as they were
            EXPECT_EQ(h.s.fcalcLoss1, 0.75);
            EXPECT_EQ(h.s.fcalcLoss2, 0.75);
        }
    }
}

TEST(RatioTemperature, CurrentsAtOrBelowZero) {
    DwlHead h(kA, kB);
    h.build();
    TDwlReading r{0, 0, 0, 0.0f, -1e-9f};
    EXPECT_TRUE(h.read(r).outOfRange);
    EXPECT_EQ(r.CurrentValue, 1e-17f);
    EXPECT_EQ(r.CurrentValue2, 1e-17f);

    // Taken as they are, two zero currents make no ratio at all: no temperature from it.
    h.s.fcalcLoss1 = 0.75;
    TDwlReading z{0, 0, 0, 0.0f, 0.0f};
    EXPECT_TRUE(h.read(z, true).outOfRange);
    EXPECT_EQ(z.CurrentValue, 0.0f);
    EXPECT_EQ(h.s.fcalcLoss1, 0.75);
}

TEST(RatioTemperature, LossFactorsForTheNextReading) {
    struct Case {
        const char* what;
        bool dwlEmiss, autoEmiss;
        Rows em1, em2;
        double loss1, loss2;
    };
    const std::vector<Case> cases{
        {"measured losses", true, true, {}, {}, 1.25, 2e-9 / 1.5e-9},
        {"fixed emissivities", true, false, {{0, 0.8, 0}, {1000, 0.1, 0}}, {{0, 0.5, 0}}, 0.8, 0.5},
        {"fixed emissivity missing or zero", true, false, {}, {{0, 0.0, 0}}, 1.0, 1.0},
        {"no emissivity", false, true, {{0, 0.8, 0}}, {{0, 0.5, 0}}, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DwlHead h(kA, kB);
        h.build();
        h.p.FDwlEmiss = c.dwlEmiss;
        h.p.FAutoEmiss = c.autoEmiss;
        h.p.FemissivityTable1->assignRows(c.em1);
        h.p.FemissivityTable2->assignRows(c.em2);
        TDwlReading r{0, 0, 0, 5e-9f, 2e-9f};
        h.read(r);
        EXPECT_NEAR(h.s.lossFactor1, c.loss1, 1e-6);
        EXPECT_NEAR(h.s.lossFactor2, c.loss2, 1e-6);
    }
}

TEST(RatioTemperature, CrossoverChannelDividedByItsLoss) {
    DwlHead h(kA, kB);
    h.build();
    h.crossoverWithLosses(false);
    h.p.FemissivityTable1->assignRows({{0, 0.5, 0}});
    h.p.FemissivityTable2->assignRows({{0, 0.5, 0}});
    h.p.applyUserEmissToGraph = true;
    h.s.lossFactor1 = 0; // never divides: taken as 1
    TDwlReading r{0, 0, 0, 1.2e-9f, 1e-9f};
    h.read(r);
    EXPECT_NEAR(r.TemperatureValue, 520, 1e-3);
    EXPECT_EQ(h.s.lossFactor1, 0.5);
    // The user's emissivities also apply to the channel temperatures shown.
    EXPECT_NEAR(r.TemperatureValue1, 600 + 100 * 0.4 / 4, 1e-3); // 2.4e-9
    EXPECT_NEAR(r.TemperatureValue2, 700, 1e-3);                 // 2e-9 on channel 2

    r = {0, 0, 0, 0.6e-9f, 1e-9f}; // 1.2e-9 after the loss of 0.5
    h.read(r);
    EXPECT_NEAR(r.TemperatureValue, 520, 1e-3);
}

TEST(RatioTemperature, OneOversizedLossDoesNotLatchTheCrossover) {
    DwlHead h(kA, kB);
    h.build();
    h.crossoverWithLosses(true);
    // Ratio 2 reads 600 C, but channel 1 carries a thousand times the current expected there.
    TDwlReading odd{0, 0, 0, 2e-6f, 1e-6f};
    EXPECT_FALSE(h.read(odd).outOfRange);
    EXPECT_NEAR(h.s.lossFactor1, 1000, 1e-3);

    // 650 C by the ratio: the stale loss would put channel 1 at 500 C, below the crossover.
    TDwlReading r{0, 0, 0, 5e-9f, 2e-9f};
    TRatioResult res = h.read(r);
    EXPECT_NEAR(r.TemperatureValue, 650, 1e-3);
    EXPECT_FALSE(res.crossed);
    EXPECT_NEAR(h.s.lossFactor1, 1.25, 1e-6); // measured again
    res = h.read(r);
    EXPECT_NEAR(r.TemperatureValue, 650, 1e-3);
    EXPECT_FALSE(res.crossed);

    // A reading whose ratio is below the table still crosses over and keeps the loss.
    TDwlReading cold{0, 0, 0, 1.2e-9f, 1e-9f};
    res = h.read(cold);
    EXPECT_TRUE(res.crossed);
    EXPECT_NEAR(cold.TemperatureValue, 500, 1e-3); // 1.2e-9 / 1.25
    EXPECT_NEAR(h.s.lossFactor1, 1.25, 1e-6);
}

TEST(RatioTemperature, WithoutRatioTableAndWithQualification) {
    DwlHead h(kA, kB);
    h.p.Dwlq_enabled = true;
    h.p.Dwlq_swl_low = 0;
    h.p.Dwlq_swl_high = 2000;
    h.p.Dwlq_swl_fail_hold = true;
    h.p.Dwlq_e_min = 0.5f;
    h.p.Dwlq_e_max = 2.0f;
    h.p.Dwlq_use_sd = false;
    h.p.Dwlq_swl_qual_ch1 = true;
    h.s.dwlq.new_params(h.cal, h.p);
    h.s.dwlq.last_good = 123;

    TDwlReading r{55, 0, 0, 5e-9f, 2e-9f};
    TRatioResult res = h.read(r);
    EXPECT_EQ(r.TemperatureValue, 123); // no ratio table: held, never "good"
    EXPECT_TRUE(res.crossed);

    h.build();
    res = h.read(r);
    EXPECT_NEAR(r.TemperatureValue, 650, 1e-3);
    EXPECT_FALSE(res.crossed);
}

// ---- physics: a two-wavelength probe calibrated from Planck's law

namespace {

constexpr double kC2 = 1.4388e-2; // m K
constexpr double kLambda1 = 0.90e-6, kLambda2 = 1.05e-6;

// Detector current for a black body: proportional to spectral radiance.
double planckCurrent(double lambda, double celsius) {
    const double T = celsius + 273.15;
    return 1e-31 / std::pow(lambda, 5) / std::expm1(kC2 / (lambda * T));
}

Rows planckTable(double lambda) {
    Rows rows;
    for (double t = 500; t <= 2000; t += 25)
        rows.push_back({planckCurrent(lambda, t), t, 0});
    return rows;
}

// The ratio temperature seen by the Wien approximation when channel 1 sees k times the share of
// radiance that channel 2 sees.
double wienRatioTemp(double celsius, double k) {
    const double invT =
        1 / (celsius + 273.15) - std::log(k) / (kC2 * (1 / kLambda1 - 1 / kLambda2));
    return 1 / invT - 273.15;
}

struct PlanckProbe : DwlHead {
    PlanckProbe() : DwlHead(planckTable(kLambda1), planckTable(kLambda2)) { build(); }
    // e1, e2: the target's emissivity at each wavelength; a1, a2: losses in the optics.
    double measure(double celsius, double e1, double e2, double a1 = 1, double a2 = 1) {
        TDwlReading r{0, 0, 0, float(e1 * a1 * planckCurrent(kLambda1, celsius)),
                      float(e2 * a2 * planckCurrent(kLambda2, celsius))};
        EXPECT_FALSE(read(r).outOfRange);
        return r.TemperatureValue;
    }
};

} // namespace

TEST(RatioPhysics, GreyTargetReadsItsTemperature) {
    PlanckProbe probe;
    EXPECT_FALSE(probe.s.dwl_ch1_lower_temp); // the short wavelength carries less current
    EXPECT_NEAR(probe.measure(1000, 1, 1), 1000, 0.01);
    // Between calibration points only the linear interpolation of the table errs.
    EXPECT_NEAR(probe.measure(1012.5, 1, 1), 1012.5, 0.5);
    // A grey target: the same emissivity on both wavelengths leaves the ratio as it is, and the
    // measured losses show the emissivity.
    EXPECT_NEAR(probe.measure(1000, 0.3, 0.3), 1000, 0.01);
    EXPECT_NEAR(probe.s.fcalcLoss1, 0.3, 1e-3);
    EXPECT_NEAR(probe.s.fcalcLoss2, 0.3, 1e-3);
}

TEST(RatioPhysics, NonGreyTargetAndOneSidedLossShiftTheReading) {
    PlanckProbe probe;
    struct Case {
        const char* what;
        double e1, e2, a1, a2;
    };
    for (const Case& c : {Case{"emissivity falls with wavelength", 0.9, 0.8, 1, 1},
                          Case{"emissivity rises with wavelength", 0.8, 0.9, 1, 1},
                          Case{"window dirt on channel 1", 1, 1, 0.9, 1},
                          Case{"window dirt on channel 2", 1, 1, 1, 0.9}}) {
        SCOPED_TRACE(c.what);
        const double k = (c.e1 * c.a1) / (c.e2 * c.a2);
        const double t = probe.measure(1000, c.e1, c.e2, c.a1, c.a2);
        // More short-wavelength signal reads hotter, less reads colder, by about what Wien's
        // law predicts.
        if (k > 1)
            EXPECT_GT(t, 1010);
        else
            EXPECT_LT(t, 990);
        EXPECT_NEAR(t, wienRatioTemp(1000, k), 2.0);
    }
}

TEST(RatioPhysics, EmissivitySlopeCorrectsNonGreyTarget) {
    PlanckProbe probe;
    probe.p.FenableEmissivity = true;
    // The head's emissivity divides the channel-1 current of the table: it is the target's
    // emissivity on channel 2 over that on channel 1.
    probe.p.FemissivityTable->assignRows({{500, 0.8 / 0.9, 0}});
    probe.build();
    EXPECT_NEAR(probe.measure(1000, 0.9, 0.8), 1000, 0.01);
    EXPECT_NEAR(probe.measure(1000, 0.45, 0.4), 1000, 0.01);

    probe.p.FemissivityTable->assignRows({{500, 0.9 / 0.8, 0}});
    probe.p.EmEndpointExtrapolate = true; // uncapped: a slope may exceed 1
    probe.build();
    EXPECT_NEAR(probe.measure(1000, 0.8, 0.9), 1000, 0.01);
}
