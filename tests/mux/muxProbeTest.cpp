// Probe threads behind stand-in multiplexers: each talks to its port exactly as to a serial port,
// reaches "Running" and reports the values its stand-in probe sends.
#include "muxSimFixture.h"

#include "mux/MuxComm.h"
#include "probe/prbCommThread.h"

#include <atomic>
#include <map>
#include <thread>
#include <tuple>

using namespace muxtest;
using namespace pyrolog;

namespace {

class MuxProbeTest : public MuxSimTest {
protected:
    // The threads are cleared first, while the set whose ports their links came from still exists.
    void TearDown() override {
        threads.Clear();
        set.reset();
    }
    // Gives every port a "swl" probe with a constant temperature 40 degrees above the previous
    // one: probesAt(8, 700) yields 700, 740, ... 980.
    sim::TSimMuxOptions probesAt(int count, double firstTemp) {
        sim::TSimMuxOptions o;
        o.probes.assign(size_t(count), "swl");
        for (int i = 0; i < count; ++i)
            o.constantTemps.push_back(firstTemp + 40.0 * i);
        return o;
    }
    // The readings each probe thread delivers: how many, and the last temperature.
    struct TSeen {
        int count = 0;
        double last = 0;
    };
    // Returns a copy taken under the lock; an unseen channel gets a zero entry from operator[], so
    // it reads as count 0 and last 0.
    TSeen seenOf(int channel) {
        std::lock_guard g(seenLock);
        return seen[channel];
    }
    // Allows a 3-degree difference and waits up to 3 s for a reading that close.
    bool lastNear(int channel, double t) {
        return eventually([&] { return std::abs(seenOf(channel).last - t) < 3; }, 3s);
    }
    // The probe threads are added through the fixture helper with a reading callback, then the
    // baud event is set and reading is switched on before they start.
    void createThreads() {
        addPortThreads(
            *set, threads,
            [this](const std::string& port, int index, std::unique_ptr<probe::TProbeLink> link) {
                probe::ProbeEnvironment env;
                env.threadCounter = &counter;
                // Runs on the probe threads, hence the lock; a null data point is skipped and
                // changes neither count nor last.
                auto record = [this](probe::TProbeComm* t, const core::TDataPointV3* r) {
                    if (!r) return;
                    std::lock_guard g(seenLock);
                    TSeen& s = seen[t->channelID];
                    ++s.count;
                    s.last = r->TemperatureValue;
                };
                auto t = std::make_unique<probe::TProbeComm>(
                    port, index, record, &baudEvent, std::move(link), std::move(env), &threads);
                // The callback files readings under channelID, so setting it to the list index
                // makes channel i mean thread i.
                t->channelID = index;
                return t;
            });
        baudEvent.Set();
        threads.DoReading(true);
        threads.Start();
    }
    // Succeeds only when a single pass sees every thread in csRunning at once.
    bool allRunning(std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                for (int i = 0; i < threads.Count(); ++i)
                    if (threads.Get(i)->getState() != probe::csRunning) return false;
                return true;
            },
            limit);
    }

    std::mutex seenLock;
    std::map<int, TSeen> seen;
    probe::TThreadCounter counter;
    probe::TThreadList threads{counter};
    platform::TEvent baudEvent{true, false};
    std::unique_ptr<mux::TMultiMuxSocket> set;
};

TEST_F(MuxProbeTest, EightProbesRunWithTheValuesTheirProbesSend) {
    auto& mux = addMux(probesAt(8, 700));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    createThreads();
    ASSERT_EQ(threads.Count(), 8);
    ASSERT_TRUE(allRunning(60s));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(threads.Get(i)->PortName, "COM" + std::to_string(i));
        // Thread i's probe sends 700 + 40 x i: thread 3 must end near 820.
        EXPECT_TRUE(lastNear(i, 700 + 40 * i)) << i << ": " << seenOf(i).last;
    }
    EXPECT_EQ(mux.log().count([](const sim::TSimRecord& r) { return r.kind == "violation"; }), 0u);
}

// Each port's probe is its own: the parameter image read through the multiplexer carries that
// port's serial and name, its readings follow that port's curve, and the data of each port went
// out in "XD" frames for that port only.
TEST_F(MuxProbeTest, EachPortAnswersWithItsOwnIdentity) {
    // Three ports; port 1 gets its own serial, name and a constant 900-degree curve, port 2 a dwl
    // probe, and the unlisted values are the ones in the expected table below.
    auto& mux = addMux(sim::parseMuxOption(
        "127.0.0.2,ports=3,1.serial=SN777,1.name=Ladle west,1.waveform=constant:900,2.kind=dwl",
        false));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    createThreads();
    ASSERT_EQ(threads.Count(), 3);
    ASSERT_TRUE(allRunning(60s));
    const std::tuple<std::string, std::string, bool> expected[] = {{"SN2001", "Furnace 2", false},
                                                                   {"SN777", "Ladle west", false},
                                                                   {"SN2003", "Caster 2", true}};
    for (int i = 0; i < 3; ++i) {
        const auto probe = threads.Get(i)->snapshot();
        const auto& [serial, name, dwl] = expected[i];
        EXPECT_EQ(probe->params->strings.serialNumber, serial) << i;
        EXPECT_EQ(probe->params->strings.probeName, name) << i;
        EXPECT_EQ(probe->params->FdwlMode, dwl) << i;
        EXPECT_EQ(probe->link, "COM" + std::to_string(i) + "@127.0.0.2");
    }
    EXPECT_TRUE(lastNear(1, 900)) << seenOf(1).last;
    // Both sides of every port: the multiplexer relayed "XD" frames for it, and that port's
    // probe took them as commands.
    for (int i = 0; i < 3; ++i) {
        // The trailing space keeps "XD port 1 " from also matching a port such as 10; rfind at
        // position 0 is a starts-with test.
        const std::string port = "XD port " + std::to_string(i) + " ";
        EXPECT_TRUE(mux.log().count([&](const sim::TSimRecord& r) {
            return r.kind == "command" && r.decoded.rfind(port, 0) == 0 && r.verdict == "ok";
        }) > 0)
            << i;
        EXPECT_TRUE(mux.probe(size_t(i))->log().count([](const sim::TSimRecord& r) {
            return r.dir == sim::TSimDir::HostToDevice && r.kind == "command";
        }) > 0)
            << i;
    }
    EXPECT_EQ(mux.log().count([](const sim::TSimRecord& r) { return r.kind == "violation"; }), 0u);
}

TEST_F(MuxProbeTest, SixteenProbesBehindOneMultiplexer) {
    addMux(probesAt(16, 650));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    EXPECT_EQ(set->PortCount(), 16);
    createThreads();
    ASSERT_EQ(threads.Count(), 16);
    // Sixteen threads get a longer limit than the eight-probe test.
    ASSERT_TRUE(allRunning(90s));
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(lastNear(i, 650 + 40 * i)) << i << ": " << seenOf(i).last;
}

// Threads are numbered multiplexer by multiplexer: the first's ports are threads 0 and 1 (800 and
// 840 degrees), the second's are threads 2 and 3 (1000 and 1040).
TEST_F(MuxProbeTest, TwoMultiplexersAndALostOne) {
    addMux(probesAt(2, 800));
    auto& second = addMux(probesAt(2, 1000));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 2; }));
    createThreads();
    ASSERT_EQ(threads.Count(), 4);
    ASSERT_TRUE(allRunning(60s));
    // The second multiplexer's port 0 is probe thread 2.
    EXPECT_TRUE(lastNear(2, 1000));
    EXPECT_TRUE(lastNear(1, 840));
    // Losing the second one reports it and leaves the first one's probes running.
    second.inject(sim::TMuxFault::Drop, 1);
    ASSERT_TRUE(notices.waitFor([&] { return notices.lost == 1; }));
    const int before = seenOf(0).count;
    // More than five new readings on thread 0 after the loss show the first multiplexer's probes
    // still deliver.
    EXPECT_TRUE(eventually([&] { return seenOf(0).count > before + 5; }));
    EXPECT_EQ(threads.Get(0)->getState(), probe::csRunning);
}

// The multiplexer's overflow marker resets every probe's parser on the connection's receive
// thread, while the owner of the probe list keeps adding connections to it.
TEST_F(MuxProbeTest, OverflowMarkersWhileProbesAreAdded) {
    auto& mux = addMux(probesAt(2, 700));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    std::atomic<bool> adding{true};
    std::atomic<int> sent{0};
    // Sends an overflow marker about every millisecond until adding is cleared, counting each one.
    std::thread markers([&] {
        while (adding) {
            mux.inject(sim::TMuxFault::Overflow);
            ++sent;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Adding only begins after one marker has been handled, so the additions overlap the resets on
    // the receive thread.
    ASSERT_TRUE(eventually([&] { return notices.get(notices.dropped) > 0; }));
    // Each round adds one unstarted thread per port: with two ports, 40 rounds make 80 threads.
    for (int round = 0; round < 40; ++round)
        addPortThreads(
            *set, threads,
            [this](const std::string& port, int index, std::unique_ptr<probe::TProbeLink> link) {
                probe::ProbeEnvironment env;
                env.threadCounter = &counter;
                return std::make_unique<probe::TProbeComm>(port, index, probe::TUserCallback{},
                                                           &baudEvent, std::move(link),
                                                           std::move(env), &threads);
            });
    adding = false;
    markers.join();
    EXPECT_EQ(threads.Count(), 40 * set->PortCount());
    // sent is read after the join, so it is final; each marker must eventually give one dropped
    // notice.
    const int last = sent;
    EXPECT_TRUE(eventually([&] { return notices.get(notices.dropped) >= last; }))
        << notices.get(notices.dropped) << " of " << last;
}

// noFeatureRecords is cleared for this test only; the guard's destructor sets it back even when an
// assertion ends the test early.
TEST_F(MuxProbeTest, FeatureRecordsBehindAMultiplexerAreReadWithTheStreamStopped) {
    core::globals().noFeatureRecords = false;
    struct Restore {
        ~Restore() { core::globals().noFeatureRecords = true; }
    } restore;
    auto& mux = addMux(probesAt(1, 800));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    createThreads();
    ASSERT_TRUE(allRunning(60s));
    EXPECT_TRUE(threads.Get(0)->supports_features);

    // After the application started: stop, read the area, resume.
    std::vector<std::string> sent;
    // Keeps the probe's received commands in the order it took them.
    for (const auto& r : mux.probe(0)->log().records())
        if (r.dir == sim::TSimDir::HostToDevice && r.kind == "command") sent.push_back(r.decoded);
    // Gives a command's position in sent, or sent.size() when it never came.
    const auto at = [&](const std::string& c) {
        return std::find(sent.begin(), sent.end(), c) - sent.begin();
    };
    const auto read = at("J R page=0 offset=0");
    ASSERT_LT(read, std::ssize(sent));
    // The read must come after "L", with "0" directly before it and "1" directly after it.
    EXPECT_LT(at("L"), read);
    EXPECT_EQ(sent[size_t(read) - 1], "0");
    EXPECT_EQ(sent[size_t(read) + 1], "1");
}

} // namespace
