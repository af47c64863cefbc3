// Per-reading costs of the parameter layer: the calibration lookup and the probe float decode.

#include "params/Float48.h"
#include "params/lookupTables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace pyrolog::params;

namespace {

// A calibration curve of the size probes carry (currents over eight decades).
TI2TTable& calibration(int rows) {
    static TI2TTable t("I2T");
    if (t.Count() != rows) {
        std::vector<TLookupEntry> r;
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
        i = (i + 1) & 63;
    }
}
BENCHMARK(BM_Float48Decode);

} // namespace
