#pragma once
// Stand-in multiplexers on loopback for the multiplexer tests: each on its own address
// 127.0.0.k, all on one (free) protocol port, as the program expects.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/exUtils.h"
#include "core/globals.h"
#include "mux/multiMuxSocket.h"
#include "probe/prbCommThread.h"
#include "sim/simMux.h"

namespace muxtest {

using namespace std::chrono_literals;

// Counts notices from the receive threads and lets the test wait for them.
struct TNoticeLog {
    // The counters are guarded by m; every bump wakes all waiters on cv, so a waiting predicate is
    // re-checked after each notice.
    std::mutex m;
    std::condition_variable cv;
    int connected = 0, notConnected = 0, lost = 0, overload = 0, config = 0, dropped = 0;

    // The callbacks capture this, so the log must outlive any set built from them; a connect
    // notice counts under connected or notConnected depending on d.connected.
    pyrolog::mux::TMuxNotices notices() {
        pyrolog::mux::TMuxNotices n;
        n.connected = [this](const pyrolog::mux::TConnectData& d) {
            bump(d.connected ? connected : notConnected);
        };
        n.lost = [this](pyrolog::mux::TMuxSocket&) { bump(lost); };
        n.overload = [this] { bump(overload); };
        n.configReceived = [this] { bump(config); };
        n.dataDropped = [this] { bump(dropped); };
        return n;
    }
    void bump(int& counter) {
        std::lock_guard g(m);
        ++counter;
        cv.notify_all();
    }
    // The predicate runs with the mutex held, so it may read the counters directly; wait_for with
    // a predicate checks before sleeping, ignores spurious wake-ups and returns false once the
    // limit (default 5 s) passes.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
        std::unique_lock g(m);
        return cv.wait_for(g, limit, pred);
    }
    int get(const int& counter) {
        std::lock_guard g(m);
        return counter;
    }
};

class MuxSimTest : public ::testing::Test {
protected:
    // Runs once per suite: mkdtemp makes a unique home directory, with /tmp as the fallback if it
    // fails, and the static keeps it for later suites. argc and argv are static because
    // QCoreApplication needs them to stay valid while it lives, and an application is only made if
    // none exists yet.
    static void SetUpTestSuite() {
        static std::string home = [] {
            char tmpl[] = "/tmp/pyrolog-muxtest-XXXXXX";
            const char* dir = mkdtemp(tmpl);
            return std::string(dir ? dir : "/tmp");
        }();
        setenv("PYROLOG_HOME", home.c_str(), 1);
        static int argc = 1;
        static char name[] = "mux_sim_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
        pyrolog::core::globals().muxMode = true;
        pyrolog::core::globals().modbusOnExit = false;
    }
    // If an application already existed at set-up, app is null here and nothing is destroyed.
    static void TearDownTestSuite() { app.reset(); }

    // A stand-in multiplexer on 127.0.0.(2 + number of those made before).
    pyrolog::sim::TSimMux& addMux(pyrolog::sim::TSimMuxOptions o = {}) {
        o.address = "127.0.0." + std::to_string(2 + muxes.size());
        o.port = muxes.empty() ? 0 : muxes.front()->port();
        o.consolePort = muxes.empty() ? 0 : muxes.front()->consolePort();
        muxes.push_back(std::make_unique<pyrolog::sim::TSimMux>(host, std::move(o)));
        return *muxes.back();
    }
    pyrolog::mux::TMuxEndpoints endpoints() const {
        pyrolog::mux::TMuxEndpoints e;
        e.muxPort = muxes.front()->port();
        e.consolePort = muxes.front()->consolePort();
        return e;
    }
    std::unique_ptr<pyrolog::mux::TMultiMuxSocket>
    makeSet(int channels = 8, pyrolog::probe::TThreadList* reg = nullptr) {
        std::vector<pyrolog::mux::TSocketInfo> list;
        for (auto& m : muxes)
            list.push_back({m->address(), channels, pyrolog::core::muxEther});
        return std::make_unique<pyrolog::mux::TMultiMuxSocket>(list, reg, notices.notices(),
                                                               endpoints());
    }
    // One probe thread per port of every multiplexer of the set, added to `threads` (not
    // started), as the acquisition session makes them: make(portName, index, link).
    template <class Make>
    static void addPortThreads(const pyrolog::mux::TMultiMuxSocket& set,
                               pyrolog::probe::TThreadList& threads, const Make& make) {
        // The index handed to make is the list's count before the add, so indices run on across
        // multiplexers and across calls while port names restart at COM0 for each multiplexer: two
        // multiplexers with two ports each give COM0/0, COM1/1, COM0/2, COM1/3.
        for (size_t m = 0; m < set.sockets().size(); ++m)
            for (int port = 0; port < set.sockets()[m]->num_ports; ++port)
                threads.Add(
                    make("COM" + std::to_string(port), threads.Count(), set.portLink(m, port)));
    }
    static std::string eventLog() {
        std::ifstream f(pyrolog::core::errorLog().fileName());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Polls every 10 ms and checks once more after the deadline, so a condition that turns true
    // right at the limit still passes.
    static bool eventually(const std::function<bool()>& pred,
                           std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }
    static pyrolog::sim::TSimLog::Pred command(const std::string& text) {
        return [text](const pyrolog::sim::TSimRecord& r) {
            return r.kind == "command" && r.decoded == text;
        };
    }

    static inline std::unique_ptr<QCoreApplication> app;
    pyrolog::sim::TSimHost host;
    std::vector<std::unique_ptr<pyrolog::sim::TSimMux>> muxes; // destroyed before the host
    TNoticeLog notices;
};

} // namespace muxtest
