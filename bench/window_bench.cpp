// The whole program with its window: 16 stand-in probes at 1000 readings a second, a run with the
// graph tracking the newest readings. Reports the program's CPU time as a share of one core (the
// stand-ins' own event loop left out) and the readings recorded.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <ctime>

#include "benchApp.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "sim/simHost.h"
#include "ui/mainWindow.h"

using namespace pyrolog;

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs the event loop (sleeping between events, as the program does) for ms or until `until`.
void spin(int ms, const std::function<bool()>& until = {}) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer t;
    t.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (t.elapsed() >= ms || (until && until())) loop.quit();
    });
    check.start(50);
    loop.exec();
}

void BM_WindowSixteenProbesTracking(benchmark::State& state) {
    const char* env = std::getenv("PYROLOG_BENCH_SECONDS");
    const double seconds = env ? std::atof(env) : 20.0;
    char home[] = "/tmp/pyrolog-bench-XXXXXX";
    if (!mkdtemp(home)) return;
    setenv("PYROLOG_HOME", home, 1);
    bench::ensureApplication();
    for (auto _ : state) {
        sim::TSimHost host;
        auto& cfg = core::config();
        cfg.ClearPorts();
        for (int i = 0; i < 16; ++i) {
            sim::TSimDeviceOptions o;
            o.probe = sim::probeProfile("swl");
            o.probe->params.userRate = 1000;
            const std::string name = "COM" + std::to_string(i + 1);
            cfg.setPortDevice(name, host.addDevice(o).portPath());
            cfg.AddPort(name);
        }
        cfg.writeBool("Main", "AskUnits", false);
        cfg.writeBool("Main", "WarnOnReboot", false);
        cfg.WriteInteger("Main", "DontAskAboutRateChange", 1);
        core::globals().modbusOnExit = false;
        auto window = std::make_unique<ui::MainWindow>();
        window->portSetupOverride = [] { return true; };
        window->show();
        auto& logic = window->logic();
        spin(60000, [&] {
            for (int i = 0; i < logic.session().probeCount(); ++i)
                if (!logic.session().probe(i).online()) return false;
            return logic.session().probeCount() == 16;
        });
        logic.startStopClicked();
        spin(30000, [&] { return core::globals().acquiring.load(); });
        spin(1000);
        const double cpu0 = processCpuSeconds(), sim0 = host.loopCpuSeconds();
        spin(int(seconds * 1000));
        const double cpu = processCpuSeconds() - cpu0 - (host.loopCpuSeconds() - sim0);
        logic.startStopClicked();
        uint64_t records = 0;
        for (int i = 0; i < logic.channels().Count(); ++i)
            records += logic.channels().Get(i)->buffer->count;
        state.counters["cpu_share_pct"] = 100.0 * cpu / seconds;
        state.counters["records"] = double(records);
        logic.confirmDataSave = false; // the run is not to be saved
        window->close();
    }
}
BENCHMARK(BM_WindowSixteenProbesTracking)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
