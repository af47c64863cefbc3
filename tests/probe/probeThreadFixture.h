// A fixture for tests of the probe thread against stand-in probes on real pseudo-terminals: a
// serial pump, a thread list, the stand-in host, and helpers to start threads and read logs.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "probe/prbCommThread.h"
#include "probe/serialPumps.h"
#include "sim/simHost.h"

namespace pyrolog::probe::fixture {

using namespace std::chrono_literals;
using sim::TSimDevice;
using sim::TSimHost;

struct TMainMessages {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uintptr_t>> posted;
    void add(uint32_t m, uintptr_t w) {
        std::lock_guard g(lock);
        posted.emplace_back(m, w);
    }
    int count(uint32_t m) {
        std::lock_guard g(lock);
        return int(
            std::count_if(posted.begin(), posted.end(), [m](auto& p) { return p.first == m; }));
    }
    // The count once it reached `n` (a thread posts its message just after its state changes),
    // or as it is after two seconds.
    int countOnce(uint32_t m, int n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (count(m) < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count(m);
    }
};

class ProbeThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::string home = [] {
            char tmpl[] = "/tmp/pyrolog-probethread-XXXXXX";
            const char* dir = mkdtemp(tmpl);
            return std::string(dir ? dir : "/tmp");
        }();
        setenv("PYROLOG_HOME", home.c_str(), 1);
        static int argc = 1;
        static char name[] = "probe_thread_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
        core::globals().modbusOnExit = false; // the stand-ins stay as they are between tests
    }
    static void TearDownTestSuite() { app.reset(); }

    void SetUp() override {
        pump = SerialPump::create();
        ASSERT_NE(pump, nullptr);
    }
    void TearDown() override {
        threads.Clear();
        pump.reset();
    }

    TProbeComm& startThread(const std::string& portName, const std::string& device,
                            TUserCallback callback = {}) {
        ProbeEnvironment env;
        env.postToMain = [this](uint32_t m, uintptr_t w, intptr_t) { messages.add(m, w); };
        env.threadCounter = &counter;
        const int index = threads.Count();
        auto t = std::make_unique<TProbeComm>(
            portName, index, std::move(callback), &baudEvent,
            std::make_unique<TSerialLink>(*pump, portName, device), std::move(env), &threads);
        TProbeComm& ref = *t;
        threads.Add(std::move(t));
        ref.Start();
        return ref;
    }

    static bool waitState(TProbeCommBase& t, TCommStatusCode s, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (t.getState() == s) return true;
            std::this_thread::sleep_for(10ms);
        }
        return t.getState() == s;
    }

    // The commands the probe received, in order, as the stand-in decoded them.
    static std::vector<std::string> commands(TSimDevice& d) {
        std::vector<std::string> out;
        for (const auto& r : d.log().records())
            if (r.dir == sim::TSimDir::HostToDevice) out.push_back(r.kind + ":" + r.decoded);
        return out;
    }

    static inline std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<SerialPump> pump;
    TThreadCounter counter;
    TThreadList threads{counter};
    platform::TEvent baudEvent{true, false};
    TMainMessages messages;
    TSimHost host;
};

} // namespace pyrolog::probe::fixture
