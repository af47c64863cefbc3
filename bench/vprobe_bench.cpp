// Per-reading costs of virtual probes: evaluating a formula, computing one virtual reading, and
// sixteen virtual probes fed by sixteen probes (at 1000 readings/s per probe, the share of one
// core is 1000 x the CPU time of one round of sixteen readings).

#include "vprobe/probeValues.h"
#include "vprobe/vprobes.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

using namespace pyrolog;
using namespace pyrolog::vprobe;

namespace {

// Ten operators over four probes.
const char* kFormula = "(COM1D1 - 0.5 * COM2D1) * 1e6 + COM3D2 / 2 - COM4 ^ 2 > 0 < 1000 + COM1D2";

core::TDataPointV3 reading(float i) {
    core::TDataPointV3 r{};
    r.TemperatureValue = 800;
    r.CurrentValue = i;
    r.CurrentValue2 = i / 2;
    return r;
}

void fill(TLatestReadings& values, int probes) {
    for (int p = 0; p < probes; ++p)
        values.update(values.addProbe("COM" + std::to_string(p + 1)), reading(1e-6f * (p + 1)), 0);
}

void BM_FormulaEvaluate(benchmark::State& state) {
    TLatestReadings values;
    fill(values, 4);
    std::vector<int> probes;
    auto tree = parseFormula(kFormula, &values, probes);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree->Calculate());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaEvaluate);

// A vprobe.ini with n virtual probes, probe k driven by a formula over probe k and k+1.
struct TFixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "pyrolog-vprobe-bench";
    TLatestReadings values;
    TVProbeList list;

    explicit TFixture(int n) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "i2t.txt") << "1e-9 100\n1e-6 500\n1e-5 900\n1e-4 1300\n1e-3 1700\n";
        std::ofstream ini(dir / "vprobe.ini");
        ini << "[setup]\nNumberOfVProbes=" << n << "\n";
        for (int k = 1; k <= n; ++k)
            ini << "[vprobe" << k << "]\nOutput=COM" << k << "D1 - 0.5 * COM" << (k % n + 1)
                << "D1 + 1e-6\nI2TFileName=i2t.txt\nAvgDepth=10\n";
        ini.close();
        fill(values, n);
        std::vector<std::string> messages;
        list.load((dir / "vprobe.ini").string(), &values, {}, messages);
    }
    ~TFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_VirtualReading(benchmark::State& state) {
    TFixture f(1);
    const auto r = reading(2e-6f);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.list.at(0).newSample(0, r));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualReading);

// One round: each of 16 probes delivers a reading, offered to all 16 virtual probes.
void BM_SixteenOnSixteen(benchmark::State& state) {
    TFixture f(16);
    const auto r = reading(2e-6f);
    for (auto _ : state)
        for (int p = 0; p < 16; ++p) {
            f.values.update(p, r, 0);
            f.list.newSample(p, r);
        }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SixteenOnSixteen);

} // namespace
