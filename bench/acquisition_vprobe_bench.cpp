// The added cost of virtual probes on the receiving thread: sixteen probes each deliver a reading
// through the acquisition session, with and without sixteen virtual probes over them. The
// difference per round, times 1000 rounds per second, is the CPU the virtual probes add at
// 1000 readings/s per probe (the recorder thread's share is not in these figures).

#include "acquisition/session.h"

#include <benchmark/benchmark.h>

#include "benchApp.h"
#include "probe/prbCommThread.h"

#include <filesystem>
#include <fstream>

using namespace pyrolog;

namespace {

constexpr int kProbes = 16;

struct TSessionFixture {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "pyrolog-session-vprobe-bench";
    acquisition::Session session;
    std::vector<probe::TProbeComm*> threads;

    explicit TSessionFixture(bool withVirtual) {
        std::filesystem::create_directories(dir);
        session.setRecorder([](int, const core::TDataPointV3*, const data::TDiskDataBuffer*) {});
        std::vector<vprobe::TVirtualProbes::TProbeName> names;
        for (int p = 0; p < kProbes; ++p) {
            const std::string port = "COM" + std::to_string(p + 1);
            threads.push_back(session.probes().Get(session.connect(
                acquisition::LinkDescription::serial(port, (dir / "absent").string()))));
            names.push_back({port, {}});
        }
        if (!withVirtual) return;
        std::ofstream(dir / "i2t.txt") << "1e-9 100\n1e-6 500\n1e-5 900\n1e-4 1300\n1e-3 1700\n";
        std::ofstream ini(dir / "vprobe.ini");
        ini << "[setup]\nNumberOfVProbes=" << kProbes << "\n";
        for (int k = 1; k <= kProbes; ++k)
            ini << "[vprobe" << k << "]\nOutput=COM" << k << "D1 - 0.5 * COM" << (k % kProbes + 1)
                << "D1 + 1e-6\nI2TFileName=i2t.txt\nAvgDepth=10\n";
        ini.close();
        std::vector<std::string> messages;
        session.setVirtualProbes(std::make_shared<vprobe::TVirtualProbes>(
            names, (dir / "vprobe.ini").string(), vprobe::TVProbeList::TLoadOptions{}, messages));
    }
    ~TSessionFixture() {
        session.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void sixteenProbes(benchmark::State& state, bool withVirtual) {
    bench::ensureApplication();
    TSessionFixture f(withVirtual);
    core::TDataPointV3 r{};
    r.TemperatureValue = 800;
    r.CurrentValue = 2e-6f;
    uint32_t stamp = 0;
    for (auto _ : state) {
        r.TimeStamp = ++stamp;
        for (probe::TProbeComm* t : f.threads)
            f.session.deliverProbeReading(*t, &r);
        // The recorder keeps up as it does in a run: a pass now and then.
        if (stamp % 64 == 0) f.session.drain();
    }
    state.SetItemsProcessed(state.iterations() * kProbes);
}

void BM_SessionSixteenProbes(benchmark::State& state) {
    sixteenProbes(state, false);
}
BENCHMARK(BM_SessionSixteenProbes);

void BM_SessionSixteenProbesSixteenVirtual(benchmark::State& state) {
    sixteenProbes(state, true);
}
BENCHMARK(BM_SessionSixteenProbesSixteenVirtual);

} // namespace
