// A firmware update of a probe behind a stand-in multiplexer: the loader dialogue travels in the
// multiplexer's data frames, the analog outputs are off around every run, and a run that stops
// part-way leaves the probe thread waiting for the update to be started again.
#include "muxSimFixture.h"
#include "muxUpdateSteps.h"

#include <map>

#include "firmware/TekHex.h"
#include "firmware/firmwareFiles.h"
#include "firmware/flashImage.h"
#include "mux/MuxComm.h"
#include "probe/prbCommThread.h"
#include "support/tempDir.h"

using namespace muxtest;
using namespace pyrolog;

namespace {

class MuxFirmwareTest : public MuxSimTest {
protected:
    void TearDown() override {
        threads.Clear();
        set.reset();
    }
    // One probe thread on the multiplexer's single port, with short loader time-outs.
    probe::TProbeComm& startThread() {
        addPortThreads(
            *set, threads,
            [this](const std::string& port, int index, std::unique_ptr<probe::TProbeLink> link) {
                probe::ProbeEnvironment env;
                env.threadCounter = &counter;
                env.loaderTimings.programAck = 300ms;
                env.loaderTimings.eraseAck = 1000ms;
                env.loaderTimings.exitPause = 300ms;
                return std::make_unique<probe::TProbeComm>(port, index, probe::TUserCallback{},
                                                           &baudEvent, std::move(link),
                                                           std::move(env), &threads);
            });
        baudEvent.Set();
        threads.Start();
        return *threads.Get(0);
    }
    static bool waitState(probe::TProbeComm& t, probe::TCommStatusCode s,
                          std::chrono::milliseconds limit) {
        return eventually([&] { return t.getState() == s; }, limit);
    }
    // Posts a request and waits for its end.
    static probe::TCallbackData request(probe::TProbeComm& t, uint32_t message,
                                        const std::string& file) {
        platform::TEvent done(true, false);
        probe::TCallbackData r;
        r.filename = file;
        r.evt = &done;
        t.queue().post(message, 0, reinterpret_cast<intptr_t>(&r));
        EXPECT_TRUE(done.Wait(60000));
        r.evt = nullptr;
        return r;
    }
    probe::TThreadCounter counter;
    probe::TThreadList threads{counter};
    platform::TEvent baudEvent{true, false};
    std::unique_ptr<mux::TMultiMuxSocket> set;
    test::TempDir dir;
};

TEST_F(MuxFirmwareTest, StoppedUpdateKeepsTheThreadAndItsRetryProgramsTheFlash) {
    sim::TSimMuxOptions o;
    o.probes = {"swl"}; // a V9 probe with a secure loader
    auto& mux = addMux(o);
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    probe::TProbeComm& t = startThread();
    ASSERT_TRUE(waitState(t, probe::csRunning, 30s)) << t.stateText();
    dir.write("fw.xx0", fwtest::encSection(0x318000, fwtest::ramp(90, 1)) +
                            fwtest::encSection(0x300000, fwtest::ramp(150, 2)));

    // The loader goes silent on program commands: the run gives up with the probe in its
    // loader, and the thread waits there instead of ending.
    mux.probe(0)->setFault({sim::TFaultKind::Silence, 'C', -1, 0});
    probe::TCallbackData failed = request(t, probe::TM_UPDATE_FIRMWARE, dir.file("fw.xx0"));
    EXPECT_TRUE(failed.except);
    EXPECT_NE(failed.result.find("Max retries exceeded on program command"), std::string::npos)
        << failed.result;
    EXPECT_NE(failed.result.find("stays in its flash loader"), std::string::npos);
    EXPECT_TRUE(t.inFlashLoader());
    EXPECT_TRUE(waitState(t, probe::csError, 5s)) << t.stateText();
    EXPECT_FALSE(t.IsTerminated());
    EXPECT_EQ(mux.probe(0)->state(), sim::TSimState::Loader);

    // Nothing but the update reaches a probe in its loader.
    probe::TCallbackData refused = request(t, probe::TM_SAVE_PARAMS_RAM, {});
    EXPECT_TRUE(refused.except);
    EXPECT_NE(refused.result.find("flash loader"), std::string::npos) << refused.result;

    // Started again on the same thread, the update finishes and the probe comes back.
    mux.probe(0)->clearFaults();
    probe::TCallbackData retried = request(t, probe::TM_UPDATE_FIRMWARE, dir.file("fw.xx0"));
    EXPECT_FALSE(retried.except) << retried.result;
    EXPECT_FALSE(t.inFlashLoader());
    EXPECT_TRUE(mux.probe(0)->loaderRecord().exited);
    EXPECT_EQ(fwtest::flashOf(mux.probe(0)->loaderRecord()),
              fwtest::wordsOf(firmware::TEncryptedFile(dir.file("fw.xx0"))));
    EXPECT_TRUE(waitState(t, probe::csRunning, 30s)) << t.stateText();

    const std::vector<std::string> expected{"analog off", "enter",   "program", "analog on",
                                            "analog off", "program", "exit",    "analog on"};
    EXPECT_EQ(updateSteps(mux.log()), expected);
    EXPECT_TRUE(mux.analog());
}

TEST_F(MuxFirmwareTest, ThreadEndingWithItsProbeInTheLoaderSendsNoModbusFrame) {
    struct Restore {
        ~Restore() { core::globals().modbusOnExit = false; }
    } restore;
    core::globals().modbusOnExit = true;
    sim::TSimMuxOptions o;
    o.probes = {"swl"};
    auto& mux = addMux(o);
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 1; }));
    probe::TProbeComm& t = startThread();
    ASSERT_TRUE(waitState(t, probe::csRunning, 30s)) << t.stateText();
    dir.write("fw.xx0", fwtest::encSection(0x300000, fwtest::ramp(100, 3)));
    mux.probe(0)->setFault({sim::TFaultKind::Silence, 'C', -1, 0});
    EXPECT_TRUE(request(t, probe::TM_UPDATE_FIRMWARE, dir.file("fw.xx0")).except);
    ASSERT_TRUE(t.inFlashLoader());
    threads.Clear();
    // A loader would take the MODBUS start command as the head of a loader frame.
    EXPECT_EQ(mux.log().count([](const sim::TSimRecord& r) {
        return r.kind == "command" && r.hex == "02 4D 4D 03";
    }),
              0u);
    EXPECT_EQ(mux.probe(0)->state(), sim::TSimState::Loader);
}

TEST_F(MuxFirmwareTest, AnalogOutputsOfEveryMemberAreSwitched) {
    // Two multiplexers; the probe on the first one is updated. Off goes to both; on again
    // goes to both because the first member reports its outputs enabled.
    sim::TSimMuxOptions o;
    o.probes = {"swl"};
    auto& first = addMux(o);
    auto& second = addMux(o);
    set = makeSet(8, &threads);
    ASSERT_TRUE(notices.waitFor([&] { return notices.config >= 2; }));
    firmware::LinkHooks hooks = mux::analogOffDuringUpdate(set->sockets());
    hooks.beforeRun();
    ASSERT_TRUE(eventually([&] { return !first.analog() && !second.analog(); }));
    hooks.afterRun();
    EXPECT_TRUE(eventually([&] { return first.analog() && second.analog(); }));

    // A first member with its outputs disabled keeps them off after the update.
    set->sockets().front()->analog_enabled = false;
    hooks.beforeRun();
    hooks.afterRun();
    // Each multiplexer handles its commands in order: once a later configuration request has
    // arrived, an "on" would have been seen.
    const auto requests = [](sim::TSimMux& m) { return m.log().count(command("V")); };
    const size_t before[2] = {requests(first), requests(second)};
    set->sockets()[0]->RequestConfig();
    set->sockets()[1]->RequestConfig();
    ASSERT_TRUE(
        eventually([&] { return requests(first) > before[0] && requests(second) > before[1]; }));
    EXPECT_FALSE(first.analog());
    EXPECT_FALSE(second.analog());
}

} // namespace
