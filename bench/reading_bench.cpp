// Readings: decode and delivery per packet kind on the receive thread, and the whole chain from
// stand-in probes through serial links to the reading callback.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "benchApp.h"
#include "core/globals.h"
#include "probe/prbCommThread.h"
#include "probe/serialPumps.h"
#include "probeBytes.h"
#include "sim/simHost.h"

using namespace pyrolog;
using namespace pyrolog::probe;

namespace {

using bench::appendFloat;
using TNoLink = bench::NoLink;

// 1000 packets of one kind; `values` per packet.
std::vector<uint8_t> stream(uint8_t header, int values) {
    // Each packet is the header byte followed by escaped big-endian floats; the temperature cycles
    // through 900..949.
    std::vector<uint8_t> s;
    for (int i = 0; i < 1000; ++i) {
        s.push_back(header);
        appendFloat(s, 900.0f + float(i % 50));
        // A second value is written only when `values` is 2: a current of 1e-6 for header 0x83,
        // otherwise a second temperature of 950.
        if (values == 2) appendFloat(s, header == 0x83 ? 1.0e-6f : 950.0f);
    }
    return s;
}

struct TKind {
    const char* name;
    uint8_t header;
    int values;
    bool peak, variance;
    double rate;
};

void BM_DecodeAndDeliver(benchmark::State& state) {
    static const TKind kinds[] = {
        {"0x81 temperature", 0x81, 1, false, false, 1000},
        {"0x83 temperature+current", 0x83, 2, false, false, 1000},
        {"0x83 two samples (2000 Hz)", 0x83, 2, false, false, 2000},
        {"0x83 peak", 0x83, 2, true, false, 1000},
        {"0x81 variance", 0x81, 1, false, true, 1000},
    };
    // DenseRange(0, 4) supplies the indexes 0..4, one per row of kinds.
    const TKind& k = kinds[state.range(0)];
    state.SetLabel(k.name);
    TThreadCounter counter;
    TThreadList registry(counter);
    uint64_t readings = 0;
    // The link never opens, so bytes reach the probe only through ParseBytes below; the callback
    // counts each delivered reading.
    TProbeComm probe(
        "COM1", 0, [&readings](TProbeComm*, const core::TDataPointV3*) { ++readings; }, nullptr,
        std::make_unique<TNoLink>(), {}, &registry);
    probe.changeState(csRunning);
    probe.Params1->FPeakMode = k.peak;
    probe.Params1->FVarMode = k.variance;
    probe.Params1->FuserRate = k.rate;
    probe.Params1->FenableEmissivity = false;
    // Set after the state and parameters above; from here on readings reach the callback.
    registry.DoReading(true);
    const std::vector<uint8_t> bytes = stream(k.header, k.values);
    for (auto _ : state)
        probe.parser->ParseBytes(bytes.data(), bytes.size());
    // As a rate, the count of delivered readings is divided by the measured time.
    state.counters["readings/s"] =
        benchmark::Counter(double(readings), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndDeliver)->DenseRange(0, 4);

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// 16 stand-in probes at 1000 readings a second on pseudo-terminals, each with its probe thread on
// the serial pump, for PYROLOG_BENCH_SECONDS (default 30). Reports readings lost (sent by the
// stand-ins but not delivered) and the program's CPU time as a share of one core (the stand-ins'
// own event loop subtracted).
void BM_SixteenProbesEndToEnd(benchmark::State& state) {
    const char* env = std::getenv("PYROLOG_BENCH_SECONDS");
    // atof gives 0 for text it cannot read.
    const double seconds = env ? std::atof(env) : 30.0;
    bench::ensureApplication();
    core::globals().modbusOnExit = false;
    for (auto _ : state) {
        sim::TSimHost host;
        auto pump = SerialPump::create();
        TThreadCounter counter;
        TThreadList registry(counter);
        std::vector<sim::TSimDevice*> devices;
        // std::atomic cannot be moved, so each counter sits behind a unique_ptr; the vector can
        // grow while the address captured by the callback stays the same.
        std::vector<std::unique_ptr<std::atomic<uint64_t>>> received;
        for (int i = 0; i < 16; ++i) {
            sim::TSimDeviceOptions o;
            o.probe = sim::probeProfile("swl");
            o.probe->params.userRate = 1000;
            devices.push_back(&host.addProbe("swl", o));
            received.push_back(std::make_unique<std::atomic<uint64_t>>(0));
            auto* count = received.back().get();
            auto t = std::make_unique<TProbeComm>(
                "COM" + std::to_string(i + 1), i,
                [count](TProbeComm*, const core::TDataPointV3*) { ++*count; }, nullptr,
                std::make_unique<TSerialLink>(*pump, "COM" + std::to_string(i + 1),
                                              devices.back()->portPath()),
                ProbeEnvironment{.threadCounter = &counter}, &registry);
            // The registry takes ownership of the probe thread.
            registry.Add(std::move(t));
        }
        registry.Start();
        for (int i = 0; i < 16; ++i)
            while (!registry.Get(i)->online())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A settling pause before the sent counts are taken as a baseline.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<uint64_t> sent0;
        for (auto* d : devices)
            sent0.push_back(d->samplesSent());
        const double cpu0 = processCpuSeconds(), sim0 = host.loopCpuSeconds();
        // Delivery starts only after the baselines, so readings from the settling pause are not
        // counted.
        registry.DoReading(true);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Everything sent up to here has had 200 ms to arrive.
        std::vector<uint64_t> sent1;
        for (auto* d : devices)
            sent1.push_back(d->samplesSent());
        // This grace period is why the CPU share below is divided by seconds + 0.2.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        registry.DoReading(false);
        const double cpu = processCpuSeconds() - cpu0 - (host.loopCpuSeconds() - sim0);
        int64_t lost = 0;
        uint64_t total = 0;
        for (int i = 0; i < 16; ++i) {
            const uint64_t sent = sent1[size_t(i)] - sent0[size_t(i)];
            total += *received[size_t(i)];
            // Only a shortfall counts: with 30000 sent and 29990 received, lost grows by 10; with
            // 30005 received it grows by nothing.
            if (*received[size_t(i)] < sent) lost += int64_t(sent - *received[size_t(i)]);
        }
        state.counters["readings"] = double(total);
        state.counters["lost"] = double(lost);
        state.counters["cpu_share_pct"] = 100.0 * cpu / (seconds + 0.2);
        // Clears the probe threads before the host and pump of this iteration are destroyed.
        registry.Clear();
    }
}
// One iteration of wall-clock time, since the work runs on other threads.
BENCHMARK(BM_SixteenProbesEndToEnd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
