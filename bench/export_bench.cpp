// ASCII export throughput: 16 channels written as text (MB/s written), per column set: temperature
// and current (the common case) in each format, temperature alone, every column, and absolute
// time stamps.
// The full case of the goal, 16 channels x 1 h at 1000 readings/s, is 3.6 M rows; the bench writes
// PYROLOG_BENCH_EXPORT_ROWS rows (default 100000) so that a run stays short.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchDir.h"
#include "data/asciiExport.h"

namespace fs = std::filesystem;
using namespace pyrolog;
using namespace pyrolog::data;

namespace {

void BM_ExportAscii(benchmark::State& state) {
    const char* e = std::getenv("PYROLOG_BENCH_EXPORT_ROWS");
    const uint32_t rows = e ? uint32_t(std::strtoul(e, nullptr, 10)) : 100000;
    bench::BenchDir dir("pyrolog-export-bench-");
    std::vector<std::unique_ptr<TDiskDataBuffer>> buffers;
    std::vector<ExportChannel> channels;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int c = 0; c < 16; ++c) {
        auto b = std::make_unique<TDiskDataBuffer>(dir.file("c" + std::to_string(c) + ".bin"),
                                                   false, rows, 1000);
        b->Clear();
        b->SetvalidDataFields({params::dtTemp, params::dtCurrent});
        for (uint32_t i = 0; i < rows; ++i) {
            core::TDataPointV3 p;
            p.TimeStamp = i;
            p.TemperatureValue = 950.0f + float(c) + noise(rng);
            p.CurrentValue = 1.2345e-6f * (1.0f + noise(rng));
            b->AddPoint(&p);
        }
        b->EndRun();
        channels.push_back({"Probe " + std::to_string(c + 1), b.get()});
        buffers.push_back(std::move(b));
    }
    TExportRequest req;
    req.fileName = dir.file("x.txt");
    req.format = static_cast<TExportFormat>(state.range(0));
    TExportOptions options; // temperature and current
    switch (state.range(1)) {
    case 1:
        options.I = false;
        break;
    case 2:
        options.P = options.V = options.TA2 = options.E = options.CAL = options.TX = options.OFF =
            true;
        break;
    case 3:
        options.absoluteTime = true;
        break;
    default:
        break;
    }
    state.SetLabel(state.range(1) == 0   ? "T+I"
                   : state.range(1) == 1 ? "T"
                   : state.range(1) == 2 ? "all columns"
                                         : "T+I, absolute time");
    uint64_t bytes = 0;
    for (auto _ : state) {
        exportAscii(channels, req, options, {});
        bytes += fs::file_size(req.fileName);
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["values"] = double(rows) * 16 * 2;
}
BENCHMARK(BM_ExportAscii)
    ->Args({xfTabSep, 0})
    ->Args({xfCommaSep, 0})
    ->Args({xfFixedWidth, 0})
    ->Args({xfTabSep, 1})
    ->Args({xfTabSep, 2})
    ->Args({xfFixedWidth, 2})
    ->Args({xfTabSep, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
