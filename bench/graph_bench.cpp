// Repaint of the main window's graph: 16 channels, one page of 4000 positions each, at the end of
// a recording of 10 seconds and of 10 hours at 1000 readings per second. The cost must not grow
// with the recording. Then one hour at 1000 readings per second on a 1200-pixel graph, with a page
// of 15 s (15000 readings per channel, drawn as an envelope of every reading) and of the whole
// hour (an envelope over the sparse positions: far apart records are read one by one).
//
// Then the window's repaint while recording: N channels of 1000 readings per second, each
// repaint after the 200 readings per channel of one 200 ms tick, a page of 10 s tracking the
// newest reading (an envelope of every reading) on a 1200-pixel graph.
//
// The recording is one data file that all 16 channels of a recording header point to, written
// in bulk: 36,000,000 records (1.3 GB) for 10 hours, 10,000 for 10 seconds.

#include <benchmark/benchmark.h>

#include "benchApp.h"
#include "benchDir.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/recording.h"
#include "data/recordingRequest.h"
#include "graph/dispChannels.h"
#include "graph/graphView.h"
#include "platform/iniFileEx.h"

namespace fs = std::filesystem;
using namespace pyrolog;

namespace {

constexpr int channelCount = 16;
constexpr int64_t pagePositions = 4000;

struct GraphRecording {
    fs::path dir;
    std::string header;
    int64_t records = 0;

    explicit GraphRecording(int64_t n) : records(n) {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("pyrolog-graph-bench-" + std::to_string(rd()));
        fs::create_directories(dir);
        const std::string bin = (dir / "rec 0.bin").string();
        std::FILE* f = std::fopen(bin.c_str(), "wb");
        std::vector<core::TDataPointV3> block(65536);
        for (int64_t i = 0; i < n;) {
            const auto k = size_t(std::min<int64_t>(int64_t(block.size()), n - i));
            for (size_t j = 0; j < k; ++j) {
                auto& p = block[j];
                p = {};
                p.TimeStamp = uint32_t(i + int64_t(j));
                p.TemperatureValue = float(800 + 100 * std::sin(double(i + int64_t(j)) / 500));
                p.CurrentValue = 1e-6f;
            }
            std::fwrite(block.data(), sizeof(core::TDataPointV3), k, f);
            i += int64_t(k);
        }
        std::fclose(f);
        header = (dir / "rec.dat").string();
        platform::TIniFileEx h(header);
        h.WriteFloat("global", "msPerPoint", 1);
        h.WriteInteger("global", "dataVersion", 3);
        for (int c = 0; c < channelCount; ++c) {
            const std::string s = "file " + std::to_string(c);
            h.WriteString(s, "name", bin);
            h.WriteString(s, "count", std::to_string(n));
            h.WriteString(s, "size", std::to_string(n));
            h.WriteInteger(s, "dataVersion", 3);
        }
    }
    ~GraphRecording() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void repaint(benchmark::State& state, int64_t records, bool markers,
             int64_t pageRecords = pagePositions) {
    bench::ensureApplication();
    GraphRecording rec(records);
    graph::TGraphParams settings;
    settings.SettimeUnits(2);
    settings.SettimeExtent(double(pageRecords) / 1000);
    settings.FMarkers = markers;
    settings.dispLow = 600;
    settings.dispHigh = 1000;
    graph::TChannelList list;
    app::GraphView view(list, settings);
    data::OpenedRecording opened = data::openRecording(rec.header);
    for (auto& ch : opened.channels) {
        auto c = std::make_unique<graph::TRtGraphBuffer>(graph::TRtGraphBuffer::Recording(),
                                                         nullptr, false, graph::gtTemp, view.Scales,
                                                         ch.index, settings, nullptr);
        c->readSavedFile(std::move(ch));
        list.Add(std::move(c));
    }
    view.setSizes(1200, 600, 64);
    view.showRecording(records, 1);
    view.leftPoint = records - view.pointsDisplayed;
    for (auto _ : state)
        benchmark::DoNotOptimize(view.render());
    state.counters["channels"] = double(list.Count());
    state.counters["positions"] = double(view.pointsDisplayed);
}

void BM_GraphRepaint10s(benchmark::State& s) {
    repaint(s, 10'000, s.range(0) != 0);
}
void BM_GraphRepaint10h(benchmark::State& s) {
    repaint(s, 36'000'000, s.range(0) != 0);
}

void BM_GraphRepaint1hDense(benchmark::State& s) {
    repaint(s, 3'600'000, true, s.range(0) * 1000);
}

void BM_GraphRepaintTracking(benchmark::State& state) {
    bench::ensureApplication();
    bench::BenchDir dir("pyrolog-graph-track-");
    graph::TGraphParams settings;
    settings.FmaxBufferSize = 1000000;
    settings.FuserRate = 1000;
    settings.SettimeUnits(2);
    settings.SettimeExtent(10);
    settings.FMarkers = true;
    settings.dispLow = 600;
    settings.dispHigh = 1000;
    graph::TChannelList list;
    app::GraphView view(list, settings);
    for (int c = 0; c < int(state.range(0)); ++c) {
        auto rec = data::makeRecording(
            graph::channelRecording(nullptr, false, c, settings, dir.path.string()));
        list.Add(std::make_unique<graph::TRtGraphBuffer>(
            std::move(rec), nullptr, false, graph::gtTemp, view.Scales, c, settings, nullptr));
    }
    view.setSizes(1200, 600, 64);
    view.startRun(1);
    constexpr int tick = 200;
    int64_t records = 0;
    std::vector<core::TDataPointV3> block(tick);
    auto append = [&] {
        for (int c = 0; c < list.Count(); ++c)
            list.Get(c)->changeRecording([&](data::TDiskDataBuffer& b) {
                for (int j = 0; j < tick; ++j) {
                    auto& p = block[size_t(j)];
                    p = {};
                    p.TimeStamp = uint32_t(records + j);
                    p.TemperatureValue =
                        float(800 + 100 * std::sin(double(records + j) / 500 + c) + (j % 7));
                    b.AddPoint(&p);
                }
                b.WriteTemporaryBufferToDisk();
            });
        records += tick;
        view.readingAdded(records);
        view.leftPoint = std::max<int64_t>(records - view.pointsDisplayed, 0);
    };
    while (records < 10'000)
        append();
    view.render();
    for (auto _ : state) {
        state.PauseTiming();
        append();
        state.ResumeTiming();
        benchmark::DoNotOptimize(view.render());
    }
    state.counters["channels"] = double(list.Count());
    state.counters["positions"] = double(view.pointsDisplayed);
}

} // namespace

// Argument: channels.
BENCHMARK(BM_GraphRepaintTracking)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
// Argument: the page in seconds.
BENCHMARK(BM_GraphRepaint1hDense)->Arg(15)->Arg(3600)->Unit(benchmark::kMillisecond);
// Argument: markers on (1, the default settings) or lines only (0).
BENCHMARK(BM_GraphRepaint10s)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphRepaint10h)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
