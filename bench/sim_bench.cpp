// Stand-in devices under load: 32 probes at 1000 readings per second each, served by the one
// event-loop thread, with the program's ends of the 32 lines drained like the serial pump would.
#include "sim/simHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace pyrolog::sim;

static void BM_SimProbesAt1000Hz(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    TSimHost host;
    std::vector<int> fds;
    for (int i = 0; i < devices; ++i) {
        TSimDeviceOptions o;
        o.probe = probeProfile("swl");
        o.probe->params.userRate = 1000;
        TSimDevice& d = host.addProbe("swl", o);
        // O_NOCTTY keeps the terminal from becoming the controlling one; O_NONBLOCK lets reads
        // return at once when there is nothing to read.
        const int fd = ::open(d.portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(fd, &t);
        // Raw mode turns off line processing, so bytes pass through unchanged.
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
        fds.push_back(fd);
    }
    std::vector<pollfd> pfds;
    for (int fd : fds)
        pfds.push_back({fd, POLLIN, 0});
    uint8_t buf[8192];
    size_t bytes = 0;
    double cpu = 0, wall = 0;
    uint64_t samples = 0, late = 0;
    for (auto _ : state) {
        const double cpu0 = host.loopCpuSeconds();
        // Per-iteration baselines, so only the readings sent during the timed window are counted.
        uint64_t s0 = 0, l0 = 0;
        for (auto& d : host.devices()) {
            s0 += d->samplesSent();
            l0 += d->samplesLate();
        }
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
            // Poll waits at most 20 ms; a timeout or error just restarts the loop until the 2 s
            // are up.
            if (poll(pfds.data(), pfds.size(), 20) <= 0) continue;
            for (auto& p : pfds)
                if (p.revents & POLLIN) {
                    // Up to 8192 bytes per ready line are read and discarded, keeping the lines
                    // drained.
                    const ssize_t n = ::read(p.fd, buf, sizeof buf);
                    if (n > 0) bytes += static_cast<size_t>(n);
                }
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += host.loopCpuSeconds() - cpu0;
        for (auto& d : host.devices()) {
            samples += d->samplesSent();
            late += d->samplesLate();
        }
        // Adding the end totals and subtracting the start totals leaves only what was sent during
        // this window.
        samples -= s0;
        late -= l0;
    }
    // Example: 0.4 s of loop CPU over 2 s of wall time is a 20 % loop share, or 0.625 % for each
    // of 32 devices.
    state.counters["cpu_per_device_pct"] = 100.0 * cpu / wall / devices;
    state.counters["loop_cpu_pct"] = 100.0 * cpu / wall;
    state.counters["readings_per_s_per_device"] = static_cast<double>(samples) / wall / devices;
    state.counters["readings_dropped"] = static_cast<double>(late);
    state.counters["bytes_per_s"] = static_cast<double>(bytes) / wall;
    for (int fd : fds)
        ::close(fd);
}
BENCHMARK(BM_SimProbesAt1000Hz)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
