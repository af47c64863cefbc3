// Probes come back: a second run against the same multiplexer after the probes were left in
// MODBUS mode, and outages during a run, which are told while they last and after which the
// time stamps follow the clock again.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/session.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "mux/muxSimFixture.h"
#include "platform/tick.h"
#include "probe/prbCommThread.h"
#include "sim/simDevice.h"

using namespace pyrolog;
using namespace std::chrono_literals;
using acquisition::Session;

namespace {

class ReconnectTest : public muxtest::MuxSimTest {
protected:
    void SetUp() override { core::globals().modbusOnExit = true; }
    void TearDown() override { core::globals().modbusOnExit = false; }

    static bool allRunning(Session& session, std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                for (int i = 0; i < session.probeCount(); ++i)
                    if (session.snapshot(i)->state != probe::csRunning) return false;
                return session.probeCount() > 0;
            },
            limit);
    }
};

// A probe on a serial port, with the helpers of the multiplexer tests.
class OutageTest : public ReconnectTest {
protected:
    void SetUp() override { core::globals().muxMode = false; }
    void TearDown() override { core::globals().muxMode = true; }
};

// When each reading was recorded, by the clock, beside its time stamp.
struct StampLog : acquisition::ReadingObserver {
    struct Entry {
        uint32_t stamp, tick;
    };
    std::mutex lock;
    std::vector<Entry> entries;
    void readingsRecorded(const acquisition::RecordedReadings& b) override {
        std::lock_guard g(lock);
        for (const auto& r : b.readings)
            if (r.stored) entries.push_back({r.reading.TimeStamp, platform::GetTickCount()});
    }
    std::vector<Entry> copy() {
        std::lock_guard g(lock);
        return entries;
    }
};

} // namespace

// The probe threads leave their probes in MODBUS mode when they end; the next connection to the
// same multiplexer brings every probe back with the MODBUS exit frame.
TEST_F(ReconnectTest, ProbesBehindAMultiplexerRunAgainAfterTheirThreadsLeftThemInModbusMode) {
    auto& mux = addMux({.probes = {"swl", "swl", "swl"}});
    Session session;
    auto set = makeSet(8, &session.probes());
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    for (int run = 1; run <= 2; ++run) {
        for (const auto& link : acquisition::LinkDescription::muxPorts(*set))
            session.connect(link);
        session.startProbes();
        ASSERT_TRUE(allRunning(session, 30s)) << "run " << run;
        session.closeProbes();
        ASSERT_EQ(session.probeCount(), 0);
        for (size_t p = 0; p < mux.portCount(); ++p)
            EXPECT_TRUE(eventually([&] { return mux.probe(p)->state() == sim::TSimState::Modbus; }))
                << "run " << run << ", port " << p;
    }
    // Each probe left MODBUS mode once, in the second run.
    for (size_t p = 0; p < mux.portCount(); ++p)
        EXPECT_GE(mux.probe(p)->log().count([](const sim::TSimRecord& r) {
            return r.kind == "modbus" && r.decoded == "exit MODBUS" && r.verdict == "ok";
        }),
                  1u)
            << "port " << p;
    set.reset();
}

// A stream that stops for a while (the probe falls silent, then loses its power) during a run:
// each outage is in the snapshot while it lasts and counted with its length when it ends, the
// event log says both, and the readings after it are stamped by the clock, not early by the
// length of the outage.
TEST_F(OutageTest, OutagesAreToldAndTheReadingsAfterThemKeepTheClock) {
    sim::TSimDevice& dev = host.addProbe("swl");
    auto stamps = std::make_shared<StampLog>();
    Session session;
    session.addObserver(stamps);
    session.connect(acquisition::LinkDescription::serial("COM1", dev.portPath()));
    session.startProbes();
    ASSERT_TRUE(allRunning(session, 20s));
    session.setReading(true);
    std::this_thread::sleep_for(1s);

    struct Outage {
        sim::TFault fault;
        std::chrono::milliseconds length;
    };
    // A silence shorter than the reconnection time-out, then a power cycle the probe thread
    // reconnects after.
    const Outage outages[] = {{{sim::TFaultKind::Silence, 0, -1, 0}, 2000ms},
                              {{sim::TFaultKind::PowerCycle, 0, 1, 3500}, 0ms}};
    int n = 0;
    for (const Outage& o : outages) {
        ++n;
        const size_t before = stamps->copy().size();
        dev.setFault(o.fault);
        ASSERT_TRUE(eventually([&] { return session.snapshot(0)->lost(); }, 5s)) << n;
        if (o.length > 0ms) {
            std::this_thread::sleep_for(o.length);
            dev.clearFaults();
        }
        ASSERT_TRUE(eventually([&] { return !session.snapshot(0)->lost(); }, 20s)) << n;
        std::this_thread::sleep_for(1s);
        session.drain();
        const auto snap = session.snapshot(0);
        EXPECT_EQ(snap->outages, n);
        EXPECT_GT(snap->lastOutageMs, 1500u) << n;
        // Every reading after the outage sits where the clock puts it (the first reading of
        // the run gives both time bases their zero).
        const auto all = stamps->copy();
        ASSERT_GT(all.size(), before + 5) << n;
        for (size_t i = before; i < all.size(); ++i) {
            const int64_t byStamp = int64_t(all[i].stamp) - int64_t(all[0].stamp);
            const int64_t byClock = int64_t(all[i].tick - all[0].tick);
            EXPECT_NEAR(double(byStamp), double(byClock), 500.0) << n << ", reading " << i;
        }
    }
    session.setReading(false);
    const std::string log = eventLog();
    EXPECT_NE(log.find("no readings since"), std::string::npos);
    EXPECT_NE(log.find("readings again after an outage of"), std::string::npos);
}
