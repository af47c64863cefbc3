// Per-reading costs of the parameter layer: the calibration lookup, the probe float decode and
// the temperature algorithms the receive thread runs on every dual-wavelength reading.

#include "params/Float48.h"
#include "params/alg_ratio.h"
#include "params/lookupTables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace pyrolog::params;

namespace {

// A calibration curve of the size probes carry (currents over eight decades).
TI2TTable& calibration(int rows) {
    // The table is static and shared by every argument; it is rebuilt only when the requested row
    // count differs from what it holds, so switching between Arg(8), Arg(64) and Arg(256) rebuilds
    // it once per switch.
    static TI2TTable t("I2T");
    if (t.Count() != rows) {
        std::vector<TLookupEntry> r;
        // Currents rise by equal factors from 1e-12 at row 0 to 1e-12 * 10^8 = 1e-4 at the last
        // row, and temperatures rise by 20 per row; 256 rows end at 200 + 20 * 255 = 5300.
        for (int i = 0; i < rows; ++i)
            r.push_back({1e-12 * std::pow(10.0, 8.0 * i / (rows - 1)), 200.0 + 20.0 * i, 0});
        t.assignRows(std::move(r));
    }
    return t;
}

void BM_I2TLookUp(benchmark::State& state) {
    const TI2TTable& t = calibration(int(state.range(0)));
    double current = 3e-11;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.LookUp(current));
        // The current grows by 1.37 per lookup until it passes 1e-4 and then restarts at 3e-11,
        // about 48 steps a cycle, so lookups spread over the whole table.
        current = current < 1e-4 ? current * 1.37 : 3e-11;
    }
}
BENCHMARK(BM_I2TLookUp)->Arg(8)->Arg(64)->Arg(256);

void BM_Float48Decode(benchmark::State& state) {
    std::vector<TFloat48> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(toFloat48(1.2345e-9 * (i + 1) * (i % 2 ? -1 : 1)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fromFloat48(values[i]));
        // Masking with 63 wraps the index over the 64 values, which alternate in sign and grow in
        // magnitude.
        i = (i + 1) & 63;
    }
}
BENCHMARK(BM_Float48Decode);

// A two-wavelength head (0.90 and 1.05 um) calibrated every 25 C from 500 to 2000 C.
struct DwlHead {
    TCalTables cal{" Y"};
    TProbeParams p{"bench"};
    TDwlState s;

    static double current(double lambda, double celsius) {
        // Lambda is in metres and celsius is shifted to kelvin; the result rises with temperature,
        // so rows added by rising t are also in rising current.
        return 1e-31 / std::pow(lambda, 5) / std::expm1(1.4388e-2 / (lambda * (celsius + 273.15)));
    }
    DwlHead() {
        for (int c = 0; c < 2; ++c) {
            std::vector<TLookupEntry> rows;
            // From 500 to 2000 in steps of 25 gives 61 rows per channel.
            for (double t = 500; t <= 2000; t += 25)
                rows.push_back({current(c == 0 ? 0.90e-6 : 1.05e-6, t), t, 0});
            // Channel 0 gets the 0.90 um curve and channel 1 the 1.05 um curve.
            cal.chans[size_t(c)]->I2T->assignRows(std::move(rows));
        }
        p.FdwlMode = true;
        p.FenableEmissivity = false;
        p.FenableFit = true;
        p.FfitTable->assignRows({{500, 502, 0}, {1000, 1001, 0}, {2000, 1998, 0}});
        p.FDwlEmiss = true;
        p.FAutoEmiss = true;
        s.dualWavelength = true;
        // Called after all of p's flags and the fit table are set.
        s.BuildR2T(nullptr, cal, p, 1.0f, true);
    }
};

void BM_RatioTemperature(benchmark::State& state) {
    DwlHead h;
    const bool qualify = state.range(0) != 0;
    if (qualify) {
        h.p.Dwlq_enabled = true;
        h.p.Dwlq_swl_qual_ch1 = true;
        h.p.Dwlq_swl_low = 500;
        h.p.Dwlq_swl_high = 2000;
        h.p.Dwlq_e_min = 0.1f;
        h.p.Dwlq_e_max = 2.0f;
        h.p.Dwlq_var_max = 0.01f;
        h.p.Dwlq_var_points = 50;
        // The qualification settings are written first, then handed over with new_params.
        h.s.dwlq.new_params(h.cal, h.p);
    }
    // A target sweeping 600..1900 C seen through a grey loss of 0.7.
    std::vector<std::pair<float, float>> currents;
    for (int k = 0; k < 256; ++k) {
        // k = 0 gives 600 C and k = 255 gives 1900 C.
        const double t = 600 + 1300.0 * k / 255;
        // The 0.7 factor scales both channels alike, so the ratio of the two currents is the same
        // as for an unscaled target.
        currents.emplace_back(float(0.7 * DwlHead::current(0.90e-6, t)),
                              float(0.7 * DwlHead::current(1.05e-6, t)));
    }
    size_t i = 0;
    for (auto _ : state) {
        // A new reading each pass; ratioTemperature is given r and TemperatureValue is then kept
        // from being optimised away.
        TDwlReading r{0, 0, 0, currents[i].first, currents[i].second};
        benchmark::DoNotOptimize(h.s.ratioTemperature(r, h.cal, h.p, false));
        benchmark::DoNotOptimize(r.TemperatureValue);
        // Masking with 255 cycles through the 256 prepared pairs.
        i = (i + 1) & 255;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RatioTemperature)->ArgName("qualified")->Arg(0)->Arg(1);

void BM_SwlxoCrossover(benchmark::State& state) {
    DwlHead h;
    h.p.FSwlXo = true;
    h.p.FSwlXoThreshold = 1000;
    h.s.swlxo.assign_chans(h.p, h.cal, nullptr);
    std::vector<std::pair<float, float>> currents;
    for (int k = 0; k < 256; ++k) {
        // The sweep runs from 900 C (k = 0) to 1100 C (k = 255), on both sides of the 1000
        // threshold set above.
        const double t = 900 + 200.0 * k / 255;
        // Here the 1.05 um current is passed first and the 0.90 um current second.
        currents.emplace_back(float(DwlHead::current(1.05e-6, t)),
                              float(DwlHead::current(0.90e-6, t)));
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.s.swlxo.calculate(currents[i].first, currents[i].second));
        i = (i + 1) & 255;
    }
}
BENCHMARK(BM_SwlxoCrossover);

} // namespace
