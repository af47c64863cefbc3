// Recording throughput: staging and ring writes, reading back for drawing, opening and scanning a
// saved recording, and the peak search of a long peak recording.
//
// PYROLOG_BENCH_READINGS sets the readings per channel of the open-and-scan recording (default
// 1000000; 10000000 makes a 360 MB data file).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/DataBuffer.h"
#include "data/recording.h"

namespace fs = std::filesystem;
using namespace pyrolog;
using namespace pyrolog::data;

namespace {

struct BenchDir {
    BenchDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("pyrolog-bench-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& n) const { return (path / n).string(); }
    fs::path path;
};

core::TDataPointV3 sample(uint32_t i) {
    core::TDataPointV3 p;
    p.TimeStamp = i;
    p.TemperatureValue = 1000.0f + float(i % 100);
    p.CurrentValue = 1e-6f;
    return p;
}

uint64_t benchReadings() {
    const char* e = std::getenv("PYROLOG_BENCH_READINGS");
    return e ? std::strtoull(e, nullptr, 10) : 1000000;
}

// 16 channels at 1000 readings per second: staging arrays of 100, flushed together.
void BM_StageAndRingWrite16Channels(benchmark::State& state) {
    BenchDir dir;
    RecordingGroup group;
    std::vector<std::unique_ptr<TDiskDataBuffer>> ch;
    for (int c = 0; c < 16; ++c) {
        ch.push_back(std::make_unique<TDiskDataBuffer>(dir.file("c" + std::to_string(c) + ".bin"),
                                                       false, 200000, 1000.0));
        ch.back()->setGroup(&group);
    }
    uint32_t i = 0;
    for (auto _ : state) {
        const auto p = sample(i++);
        for (auto& b : ch)
            b->AddPoint(&p);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 16);
    // One iteration is one reading on each of the 16 channels; 1000 of them arrive each second.
    // Reported as time per iteration x 1000 per second x 100 %.
    state.counters["core_pct_16ch_1kHz"] = benchmark::Counter(
        1.0e-5, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StageAndRingWrite16Channels)->Unit(benchmark::kNanosecond);

std::unique_ptr<TDiskDataBuffer> filled(const BenchDir& dir, const std::string& name, uint32_t n,
                                        uint32_t size) {
    auto b = std::make_unique<TDiskDataBuffer>(dir.file(name), false, size, 1000.0);
    for (uint32_t i = 0; i < n; ++i) {
        const auto p = sample(i);
        b->AddPoint(&p);
    }
    b->EndRun();
    return b;
}

// The graph reads every record of its range by logical index.
void BM_ReadByLogicalIndex(benchmark::State& state) {
    BenchDir dir;
    const uint32_t n = 1000000;
    auto b = filled(dir, "r.bin", n + 123456, n); // wrapped
    uint32_t i = 0;
    core::TDataPointV3 p{};
    for (auto _ : state) {
        b->GetPoint(i, p);
        benchmark::DoNotOptimize(p);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReadByLogicalIndex);

void BM_ReadBatches(benchmark::State& state) {
    BenchDir dir;
    const uint32_t n = 1000000;
    auto b = filled(dir, "r.bin", n + 123456, n);
    std::vector<core::TDataPointV3> batch(65536);
    for (auto _ : state) {
        for (uint32_t at = 0; at < n; at += uint32_t(batch.size()))
            benchmark::DoNotOptimize(b->GetPoints(at, uint32_t(batch.size()), batch.data()));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ReadBatches)->Unit(benchmark::kMillisecond);

// `info` of a saved recording: open the header and scan every record of its channel.
void BM_OpenAndScanRecording(benchmark::State& state) {
    BenchDir dir;
    const auto n = uint32_t(benchReadings());
    {
        auto b = filled(dir, "s.bin", n, n);
        SaveChannel c;
        c.buffer = b.get();
        saveRecording(dir.file("big.dat"), {c}, {});
    }
    for (auto _ : state) {
        const RecordingInfo info = recordingInfo(dir.file("big.dat"));
        benchmark::DoNotOptimize(info.channels.at(0).meanTemp);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["readings"] = n;
}
BENCHMARK(BM_OpenAndScanRecording)->Unit(benchmark::kMillisecond)->Iterations(3);

// One hour at 1000 readings per second in peak mode, a peak every 97 readings; the graph asks for
// the peaks of the whole hour on a 1000-pixel-wide plot.
void BM_PeakSearchOneHour(benchmark::State& state) {
    BenchDir dir;
    const uint32_t n = 3600000;
    auto b = std::make_unique<TDiskDataBuffer>(dir.file("p.bin"), false, n, 1000.0);
    b->has_peaks = true;
    uint32_t link = 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto p = sample(i);
        const bool peak = i % 97 == 50;
        p.CurrentValue2 = peak ? 1500.0f : core::noPeakMarker;
        core::setIntInCurrentValue(p, ++link);
        if (peak) link = 0;
        b->AddPoint(&p);
    }
    b->EndRun();
    const int64_t skip = state.range(0);
    for (auto _ : state) {
        b->PrefetchPeaks(0, n - 1, skip, 1.0);
        float peak;
        int64_t pos = 0;
        uint32_t k = 0;
        while (b->GetPeak(k, peak, pos))
            ++k;
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(BM_PeakSearchOneHour)->Arg(3600)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
