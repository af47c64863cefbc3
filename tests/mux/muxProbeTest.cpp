// Probe threads behind stand-in multiplexers: each talks to its port exactly as to a serial port,
// reaches "Running" and reports the values its stand-in probe sends.
#include "muxSimFixture.h"

#include "mux/MuxComm.h"
#include "probe/prbCommThread.h"

using namespace muxtest;
using namespace pyrolog;

namespace {

class MuxProbeTest : public MuxSimTest {
protected:
    void TearDown() override {
        threads.Clear();
        set.reset();
    }
    sim::TSimMuxOptions probesAt(int count, double firstTemp) {
        sim::TSimMuxOptions o;
        o.probes.assign(size_t(count), "swl");
        for (int i = 0; i < count; ++i)
            o.constantTemps.push_back(firstTemp + 40.0 * i);
        return o;
    }
    void createThreads() {
        set->CreateComm(threads, [this](const std::string& port, int index,
                                        std::unique_ptr<probe::TProbeLink> link) {
            probe::TProbeEnvironment env;
            env.threadCounter = &counter;
            auto t =
                std::make_unique<probe::TProbeComm>(port, index, probe::TUserCallback{}, &baudEvent,
                                                    std::move(link), std::move(env), &threads);
            t->channelID = index;
            return t;
        });
        baudEvent.Set();
        threads.Start();
    }
    bool allRunning(std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                for (int i = 0; i < threads.Count(); ++i)
                    if (threads.Get(i)->getState() != probe::csRunning) return false;
                return true;
            },
            limit);
    }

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
        probe::TProbeComm& t = *threads.Get(i);
        EXPECT_EQ(t.PortName, "COM" + std::to_string(i));
        EXPECT_TRUE(eventually(
            [&] { return std::abs(t.getLastTemperature(false) - (700 + 40 * i)) < 3; }, 3s))
            << i << ": " << t.getLastTemperature(false);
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
    ASSERT_TRUE(allRunning(90s));
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(eventually(
            [&] {
                return std::abs(threads.Get(i)->getLastTemperature(false) - (650 + 40 * i)) < 3;
            },
            3s))
            << i;
}

TEST_F(MuxProbeTest, TwoMultiplexersAndALostOne) {
    addMux(probesAt(2, 800));
    auto& second = addMux(probesAt(2, 1000));
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 2; }));
    createThreads();
    ASSERT_EQ(threads.Count(), 4);
    ASSERT_TRUE(allRunning(60s));
    // The second multiplexer's port 0 is probe thread 2.
    auto near = [&](int i, double t) {
        return eventually(
            [&] { return std::abs(threads.Get(i)->getLastTemperature(false) - t) < 3; }, 3s);
    };
    EXPECT_TRUE(near(2, 1000));
    EXPECT_TRUE(near(1, 840));
    // Losing the second one reports it and leaves the first one's probes running.
    second.inject(sim::TMuxFault::Drop, 1);
    ASSERT_TRUE(notices.waitFor([&] { return notices.lost == 1; }));
    const int32_t before = threads.Get(0)->parser->app->packets();
    EXPECT_TRUE(eventually([&] { return threads.Get(0)->parser->app->packets() > before + 5; }));
    EXPECT_EQ(threads.Get(0)->getState(), probe::csRunning);
}

} // namespace
