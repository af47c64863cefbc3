// INI files of many keys: the header of a saved recording (one file section, colours and a probe
// settings record per channel) written and read again at 64 and 300 channels, and a parameter
// file with a table of 8000 rows loaded into the parameter window. Each must cost time linear in
// the file's size: the figure per channel stays the same from 64 to 300 channels.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchDir.h"
#include "data/probeSettings.h"
#include "data/recording.h"
#include "operations/probeOperationStatus.h"
#include "operations/probeParamsEditor.h"
#include "platform/iniFileEx.h"
#include "probe/prbCommThread.h"

namespace fs = std::filesystem;
using namespace pyrolog;

namespace {

// A probe's settings as a stand-in probe reports them: tables of a dozen rows or so.
std::unique_ptr<params::TProbeParams> benchParams(int c) {
    auto p = std::make_unique<params::TProbeParams>("COM" + std::to_string(c + 1));
    p->FfitTable = std::make_unique<params::TTransferTable>();
    p->FemissivityTable = std::make_unique<params::TEmissivityTable>();
    for (int i = 0; i < 16; ++i) {
        p->FfitTable->add({500.0 + 100 * i, 500.0 + 99.5 * i});
        p->FemissivityTable->add({500.0 + 100 * i, 0.9 - 0.001 * i});
    }
    p->strings.serialNumber = "SN" + std::to_string(10000 + c);
    p->strings.probeName = "Furnace " + std::to_string(c + 1);
    return p;
}

struct HeaderChannels {
    HeaderChannels(const bench::BenchDir& dir, int n) {
        for (int c = 0; c < n; ++c) {
            auto b = std::make_unique<data::TDiskDataBuffer>(
                dir.file("scratch " + std::to_string(c) + ".bin"), false, 1000, 1000.0);
            for (uint32_t i = 0; i < 100; ++i) {
                core::TDataPointV3 r{};
                r.TimeStamp = i;
                r.TemperatureValue = 950.0f;
                b->AddPoint(&r);
            }
            b->EndRun();
            params.push_back(benchParams(c));
            data::SaveChannel ch;
            ch.index = c;
            ch.buffer = b.get();
            ch.serial = "SN" + std::to_string(10000 + c);
            ch.probeDesc = "Furnace " + std::to_string(c + 1);
            ch.port = "127.0.0.1:" + std::to_string(c);
            const params::TProbeParams* p = params.back().get();
            ch.saveSettings = [p](platform::TIniFileEx& h, int index) {
                data::save_settings(h, index, {p, "1.0.0"});
            };
            channels.push_back(std::move(ch));
            buffers.push_back(std::move(b));
        }
    }
    std::vector<std::unique_ptr<data::TDiskDataBuffer>> buffers;
    std::vector<std::unique_ptr<params::TProbeParams>> params;
    std::vector<data::SaveChannel> channels;
};

void BM_SaveRecordingHeader(benchmark::State& state) {
    bench::BenchDir dir("pyrolog-ini-bench-");
    HeaderChannels h(dir, int(state.range(0)));
    const std::string header = dir.file("rec.dat");
    for (auto _ : state)
        data::saveRecording(header, h.channels, {});
    state.counters["header_KB"] = double(fs::file_size(header)) / 1024;
    // Channels per second of processor time: the same at 64 and 300 channels when linear.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SaveRecordingHeader)->Arg(64)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenRecordingHeader(benchmark::State& state) {
    bench::BenchDir dir("pyrolog-ini-bench-");
    HeaderChannels h(dir, int(state.range(0)));
    const std::string header = dir.file("rec.dat");
    data::saveRecording(header, h.channels, {});
    for (auto _ : state) {
        data::OpenedRecording r = data::openRecording(header);
        benchmark::DoNotOptimize(r.channels.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenRecordingHeader)->Arg(64)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

struct SilentParamsView : app::ProbeParamsView {
    std::string enteredText(app::ParamField) const override { return {}; }
    void refresh() override {}
    void showPage(app::ParamPage) override {}
    void showMessage(const std::string& text) override { last = text; }
    bool confirm(const std::string&) override { return true; }
    void setStoreEnabled(bool) override {}
    std::string last;
};
struct SilentOperationView : app::ProbeOperationView {
    void setCaption(const std::string&) override {}
    void setProgress(int) override {}
    app::ModalResult showModal() override { return app::ModalResult::mrNone; }
    void closeWindow(app::ModalResult) override {}
    void showMessage(const std::string&) override {}
};

// A parameter file whose transfer table holds state.range(0) rows.
void BM_LoadParameterFile(benchmark::State& state) {
    bench::BenchDir dir("pyrolog-ini-bench-");
    const std::string path = dir.file("params.ini");
    {
        std::ofstream out(path);
        const auto rows = int(state.range(0));
        out << "[Parameters]\n[Transfer Table]\nRows=" << rows << "\n";
        for (int i = 1; i <= rows; ++i)
            out << i << "=" << 300 + i << " " << 300 + i << ".5\n";
    }
    SilentParamsView view;
    SilentOperationView opView;
    app::TProbeOperationStatus ops(opView);
    app::ProbeParamsEditor editor(view, ops, [] { return nullptr; });
    for (auto _ : state)
        if (!editor.loadFile(path)) state.SkipWithError(view.last.c_str());
    state.counters["rows"] = double(state.range(0));
}
BENCHMARK(BM_LoadParameterFile)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
