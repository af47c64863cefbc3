// The probe thread against stand-in probes on real pseudo-terminals: identification, start-up,
// reconnection and close-down, asserted on the thread's states and messages and on the exchanges
// the stand-in logged.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/globals.h"
#include "firmware/firmwareFiles.h"
#include "platform/tick.h"
#include "probe/prbCommThread.h"
#include "probeThreadFixture.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::probe;
using namespace pyrolog::probe::fixture;
using namespace std::chrono_literals;
using sim::TSimDevice;
using sim::TSimHost;

namespace {

// Runs a streaming probe through the whole start-up. Once the thread reaches csRunning, the serial
// number, the monitor version, the probe's serial and a fit table of more than one row must all
// have been read. The connection must have been counted exactly once.
TEST_F(ProbeThreadTest, StreamingProbeIsStoppedIdentifiedDownloadedAndRuns) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeCommBase& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    EXPECT_STREQ(t.stateText(), "Running");
    EXPECT_EQ(messages.countOnce(WM_PROBE_RUNNING, 1), 1);
    EXPECT_EQ(t.Corvane_serial_number, "AB12-34");
    const auto probe = t.snapshot();
    EXPECT_EQ(probe->params->FMonVersion, "9.1");
    EXPECT_TRUE(probe->params->Fv9Probe);
    EXPECT_FALSE(probe->serial.empty());
    EXPECT_NE(probe->serial, "[NOT READ]");
    EXPECT_GT(t.CalTablesY->chans[0]->I2T->Count(), 1);
    EXPECT_EQ(t.probe_connect_count, 1);
    // The stream runs: readings keep arriving well past the data time-out.
    const int64_t before = t.parser->app->packets();
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(t.parser->app->packets(), before);
    // The application was sent to the monitor before anything was read, and started last.
    const auto sent = commands(dev);
    // Gives the index of the first command that starts with the prefix, or sent.size() when there
    // is none. Comparing two indices therefore orders the first occurrences of two commands.
    auto at = [&](const std::string& prefix) {
        return std::find_if(sent.begin(), sent.end(),
                            [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }) -
               sent.begin();
    };
    // The order must be G before R, and R before L.
    EXPECT_LT(at("command:G"), at("command:R"));
    EXPECT_LT(at("command:R"), at("command:L"));
    EXPECT_EQ(dev.state(), sim::TSimState::AppRun);
}

TEST_F(ProbeThreadTest, EachKindOfLineEndsInItsState) {
    struct Case {
        const char* what;
        std::string profile;
        sim::TSimState powerOn;
        // The baud code is only set in the third case, which also has a probe profile.
        int modbusBaudCode; // the probe's own rate code for MODBUS; -1: as the profile has it
        TCommStatusCode expected;
    };
    const Case cases[] = {
        {"boot monitor", "swl", sim::TSimState::Monitor, -1, csRunning},
        {"left in MODBUS mode", "swl", sim::TSimState::Modbus, -1, csRunning},
        {"left at 19200 baud in MODBUS mode", "swl", sim::TSimState::Modbus, 10, csRunning},
        {"2.3 monitor", "mon23", sim::TSimState::Monitor, -1, csRunning},
        {"dual-wavelength", "dwl", sim::TSimState::AppRun, -1, csRunning},
        {"behind an interface device", "zrx-probe", sim::TSimState::AppRun, -1, csRunning},
        {"interface device alone", "zrx", sim::TSimState::AppRun, -1, csZRx},
    };
    std::vector<std::pair<const Case*, TProbeCommBase*>> started;
    std::vector<TSimDevice*> devices;
    for (const Case& c : cases) {
        sim::TSimDeviceOptions o;
        // The plain interface device has no probe profile, so its options carry no probe.
        if (c.profile != "zrx") {
            // The case behind an interface device uses the single-wavelength profile for the probe
            // it reaches.
            o.probe = sim::probeProfile(c.profile == "zrx-probe" ? "swl" : c.profile);
            o.probe->powerOnState = c.powerOn;
        }
        if (c.modbusBaudCode >= 0) o.probe->params.baudCode = c.modbusBaudCode;
        TSimDevice& dev = host.addProbe(c.profile, o);
        devices.push_back(&dev);
        // Ports are named COM1 to COM7 in the order of the cases. That is why started[i] below
        // belongs to cases[i].
        started.emplace_back(
            &c, &startThread("COM" + std::to_string(started.size() + 1), dev.portPath()));
    }
    // All threads were started before any is waited on, so the 30 s limits overlap rather than add
    // up.
    for (auto& [c, t] : started) {
        EXPECT_TRUE(waitState(*t, c->expected, 30s)) << c->what << ": " << t->stateText();
        EXPECT_STREQ(t->stateText(), stateText(c->expected)) << c->what;
    }
    // Index 5 is the probe behind the interface device, 6 the interface alone, 3 the 2.3 monitor
    // and 2 the probe left at baud code 10.
    EXPECT_EQ(started[5].second->snapshot()->model, "ZX-200");
    EXPECT_TRUE(started[5].second->snapshot()->zrx);
    EXPECT_EQ(started[6].second->snapshot()->model, "ZRX");
    EXPECT_STREQ(started[6].second->stateText(), "ZRX (no probe)");
    EXPECT_EQ(started[3].second->EEPROM_HEADER_ADDR, 0x8000);
    EXPECT_EQ(started[3].second->snapshot()->params->FMonVersion, "2.3");
    EXPECT_EQ(started[2].second->snapshot()->params->FbaudRate, 19200);
    // The exit frame went unheard at 9600 and was answered at 19200, the second rate of the scan;
    // then the line went back to 115200 for the monitor.
    std::vector<std::string> line;
    // Keeps only the port, MODBUS and byte records of the 19200 case, each as
    // "kind|decoded|verdict", so that the line's history can be searched as text.
    for (const auto& r : devices[2]->log().records())
        if (r.kind == "port" || r.kind == "modbus" || r.kind == "bytes")
            line.push_back(r.kind + "|" + r.decoded + "|" + r.verdict);
    // Gives the index of the first entry at or after `from` that contains the text, or line.size()
    // when none does.
    auto find = [&](const std::string& text, long from = 0) {
        return std::find_if(
                   line.begin() + from, line.end(),
                   [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
               line.begin();
    };
    EXPECT_LT(find("line at 9600 baud|ignored"), find("opened by host, 19200 baud"));
    EXPECT_LT(find("opened by host, 19200 baud"), find("modbus|exit MODBUS|ok"));
    // The search starts at the answered exit frame, so only a reopening at 115200 after that exit
    // counts. Being less than line.size() means such a reopening was found.
    EXPECT_LT(find("opened by host, 115200 baud", find("modbus|exit MODBUS|ok")),
              static_cast<long>(line.size()));
}

// One thread talks to a probe that never answers, and another to a path that does not exist. Both
// must end in readable states and must stop promptly when cleared.
TEST_F(ProbeThreadTest, SilentAndMissingPortsAreRetriedAndReported) {
    sim::TSimDeviceOptions quiet;
    quiet.probe = sim::probeProfile("swl");
    quiet.faults.push_back({sim::TFaultKind::Silence, 0, -1, 0});
    TSimDevice& dev = host.addProbe("swl", quiet);
    TProbeCommBase& silent = startThread("COM1", dev.portPath());
    TProbeCommBase& missing = startThread("COM2", host.folder() + "/no-such-device");
    EXPECT_TRUE(waitState(missing, csInvalid, 5s)) << missing.stateText();
    EXPECT_STREQ(missing.stateText(), "Invalid");
    const uint32_t start = platform::GetTickCount();
    // Polls the posted messages for up to 15 s. The unsigned tick difference stays correct even if
    // the tick counter wraps during the wait.
    while (messages.count(WM_PROBE_DETECT_FAILED) == 0 && platform::GetTickCount() - start < 15000)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(messages.count(WM_PROBE_DETECT_FAILED), 1);
    EXPECT_TRUE(waitState(silent, csNoProbe, 5s)) << silent.stateText();
    // The identify went through the baud scan on its second attempt.
    EXPECT_GE(dev.log().count([](const sim::TSimRecord& r) {
        return r.dir == sim::TSimDir::HostToDevice && r.kind == "modbus";
    }),
              1u);
    // Both retry: the thread is killed in the middle of its loops and still ends promptly.
    const uint32_t t0 = platform::GetTickCount();
    // Clear ends both threads while they are still retrying. It must return in under 5 s, and the
    // thread counter must drop back to zero.
    threads.Clear();
    EXPECT_LT(platform::GetTickCount() - t0, 5000u);
    EXPECT_EQ(counter.count(), 0);
}

// Stops the stream of a running probe, then clears the fault. The thread must fall back to
// searching and then reach csRunning again unaided.
TEST_F(ProbeThreadTest, DroppedLinkIsNoticedAndRecoveredByItself) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeCommBase& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    dev.setFault({sim::TFaultKind::StreamStop, 0, 1, 0});
    // The data time-out (3 s with ambient packets) sends the thread back to searching.
    EXPECT_TRUE(waitState(t, csConnecting, 8s)) << t.stateText();
    dev.clearFaults();
    EXPECT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    // The second connection is counted, and a second WM_PROBE_RUNNING is posted.
    EXPECT_EQ(t.probe_connect_count, 2);
    EXPECT_EQ(messages.countOnce(WM_PROBE_RUNNING, 2), 2);
}

// Starts eight threads at once, alternating between single- and dual-wavelength probes (even i is
// single). The printed time is only informative.
TEST_F(ProbeThreadTest, EightProbesStartTogetherAndCloseWithinTheLimit) {
    std::vector<TProbeCommBase*> started;
    for (int i = 0; i < 8; ++i) {
        TSimDevice& dev = host.addProbe(i % 2 ? "dwl" : "swl");
        started.push_back(&startThread("COM" + std::to_string(i + 1), dev.portPath()));
    }
    const uint32_t t0 = platform::GetTickCount();
    for (TProbeCommBase* t : started)
        EXPECT_TRUE(waitState(*t, csRunning, 30s)) << t->PortName;
    std::printf("eight probes running after %u ms\n", platform::GetTickCount() - t0);
    // All eight threads are counted while running, and none after Clear.
    EXPECT_EQ(counter.count(), 8);
    const uint32_t t1 = platform::GetTickCount();
    threads.Clear();
    EXPECT_LT(platform::GetTickCount() - t1, 5000u);
    EXPECT_EQ(counter.count(), 0);
}

// Checks the thread without starting it: state texts, the connect count and the data time-out
// chosen from the parameters.
TEST_F(ProbeThreadTest, StateTextsConnectCountAndDataTimeout) {
    EXPECT_STREQ(stateText(csZRx), "ZRX (no probe)");
    EXPECT_STREQ(stateText(csConnecting), "Searching");
    // A code that has no state text of its own gives "Unknown".
    EXPECT_STREQ(stateText(static_cast<TCommStatusCode>(11)), "Unknown");
    TProbeCommBase t("com9", &baudEvent, 3,
                     std::make_unique<TSerialLink>(*pump, "COM9", "/dev/null"), {});
    // The thread was given "com9", yet its ID reads "COM9".
    EXPECT_EQ(t.ID(), "COM9");
    EXPECT_EQ(t.myActive, 8);
    // Setting the same state twice counts one connection, because only a change of state counts.
    t.changeState(csProbePresent);
    t.changeState(csProbePresent);
    EXPECT_EQ(t.probe_connect_count, 1) << "no change, no count";
    struct Case {
        bool ambient, variance;
        double rate;
        uint32_t ms;
    };
    // Expected data time-outs in ms. A rate of 10 gives 3000. A rate of 0.2 gives 5000, or 15000
    // with variance mode on. Ambient packets give 3000 even at 0.2. A rate of 0 gives 3000.
    for (const Case& c : {Case{false, false, 10, 3000}, Case{false, false, 0.2, 5000},
                          Case{false, true, 0.2, 15000}, Case{true, true, 0.2, 3000},
                          Case{false, false, 0, 3000}}) {
        t.Params1->FsendAmbient = c.ambient;
        t.Params1->FVarMode = c.variance;
        t.Params1->FuserRate = c.rate;
        EXPECT_EQ(t.dataTimeout(), c.ms) << c.rate;
    }
}

} // namespace

namespace {

// Reads the whole event log from the folder the fixture put in PYROLOG_HOME. When the file cannot
// be opened, the result is empty, and every search in it fails.
std::string eventLog() {
    std::ifstream in(std::string(std::getenv("PYROLOG_HOME")) + "/event_log.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nine probes start in the monitor, each with one injected fault, on ports COM11 to COM19. The
// faults that stop the start-up must each leave their own line in the event log and a readable
// state. The last two faults must still let the probe run.
TEST_F(ProbeThreadTest, InjectedFaultsEndInTheirMessageAndAReadableState) {
    struct Case {
        sim::TFault fault;
        const char* logged; // empty: the probe still comes up
        TCommStatusCode settles;
    };
    const Case cases[] = {
        {{sim::TFaultKind::Nak, 'V', -1, 0}, "NAK received", csNoProbe}, // the tunnel is 'V' too
        {{sim::TFaultKind::Silence, 'V', -1, 0}, "ACK timeout", csNoProbe},
        {{sim::TFaultKind::Silence, 'P', -1, 0}, "Page size timeout", csNoProbe},
        {{sim::TFaultKind::Silence, 'S', -1, 0}, "ACK timeout", csNoProbe},
        {{sim::TFaultKind::EepromReadError, 'R', -1, 1},
         "timeout waiting for data block",
         csNoProbe},
        {{sim::TFaultKind::EepromReadError, 'R', -1, 0}, "wrong length of data block", csNoProbe},
        {{sim::TFaultKind::StreamStop, 0, -1, 0}, "App did not start", csNoProbe},
        {{sim::TFaultKind::Garbage, 0, -1, 7}, "", csRunning},
        {{sim::TFaultKind::Late, 'R', -1, 300}, "", csRunning},
    };
    std::vector<TProbeCommBase*> started;
    for (const Case& c : cases) {
        sim::TSimDeviceOptions o;
        o.probe = sim::probeProfile("swl");
        o.probe->powerOnState = sim::TSimState::Monitor;
        o.faults.push_back(c.fault);
        TSimDevice& dev = host.addProbe("swl", o);
        started.push_back(
            &startThread("COM" + std::to_string(started.size() + 11), dev.portPath()));
    }
    // One 40 s deadline covers all log searches together, not 40 s for each case.
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The event log prefixes each message with the port name, for example "COM11: NAK
        // received".
        const std::string line = started[i]->PortName + ": " + c.logged;
        // Testing the first character distinguishes the cases with an empty text, in which the
        // probe is expected to come up.
        if (*c.logged) {
            while (eventLog().find(line) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            EXPECT_NE(eventLog().find(line), std::string::npos) << line;
            // Between retries the state is one a user can read, never a hang in the middle.
            EXPECT_TRUE(waitState(*started[i], c.settles, 10s))
                << started[i]->PortName << " " << started[i]->stateText();
        } else {
            EXPECT_TRUE(waitState(*started[i], c.settles, 30s))
                << started[i]->PortName << " " << started[i]->stateText();
        }
    }
}

} // namespace

namespace {

TEST_F(ProbeThreadTest, RateChangeReachesTheProbeAndItsStream) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    platform::TEvent done(true, false);
    TCallbackData request;
    request.rate = 100;
    request.evt = &done;
    // The request travels as its address. The thread sets `evt` when it has finished with it, and
    // the result fields are read only after that wait.
    t.queue().post(TM_CHANGE_RATE, 0, reinterpret_cast<intptr_t>(&request));
    ASSERT_TRUE(done.Wait(15000));
    EXPECT_FALSE(request.except) << request.result;
    EXPECT_EQ(t.getState(), csRunning);
    EXPECT_DOUBLE_EQ(t.snapshot()->params->FuserRate, 100);
    EXPECT_DOUBLE_EQ(dev.params().userRate, 100);
    // The parameters went as a soft message and the tables followed, each closed by 'Z'.
    EXPECT_TRUE(dev.log().waitFor(sim::hostSent("Z"), 1s));
    const int64_t before = t.parser->app->packets();
    std::this_thread::sleep_for(1000ms);
    // At the new rate of 100, more than 60 packets must arrive in one second.
    EXPECT_GT(t.parser->app->packets() - before, 60) << "the stream follows the new rate";

    // Storing the parameters the probe already has sends nothing but still completes.
    const size_t commandsBefore = commands(dev).size();
    t.setDeferredParams(*t.snapshot()->params);
    done.Reset();
    TCallbackData same;
    same.evt = &done;
    t.queue().post(TM_SAVE_PARAMS_RAM, 0, reinterpret_cast<intptr_t>(&same));
    ASSERT_TRUE(done.Wait(15000));
    EXPECT_FALSE(same.except) << same.result;
    EXPECT_EQ(commands(dev).size(), commandsBefore);
}

// Rate changes and stores replace the probe's record while another thread reads it, as the
// window's read-outs and the command line's status lines do: each reader sees a whole record,
// the rate of one request or another, and a requester woken by the end of its request already
// sees what it stored.
TEST_F(ProbeThreadTest, SnapshotsStayWholeWhileStoresAndRateChangesReplaceTheRecord) {
    // A reader thread takes snapshots without pause while the test alternates rate changes with
    // name stores. A record counts as torn if its rate is none of the three ever set, or if its
    // name is neither the original nor one that starts with "Ladle ".
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    const std::string name = t.snapshot()->params->strings.probeName;
    const double firstRate = t.snapshot()->params->FuserRate;

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            const auto probe = t.snapshot();
            const params::TProbeParams& p = *probe->params;
            const bool known = p.FuserRate == 100 || p.FuserRate == 50 || p.FuserRate == firstRate;
            const std::string& shown = p.strings.probeName;
            if (!known || (shown != name && shown.rfind("Ladle ", 0) != 0)) ++torn;
            ++reads;
        }
    });
    for (int round = 0; round < 3; ++round) {
        platform::TEvent finished(true, false);
        TCallbackData rate;
        // The rounds set 100, 50 and 100, all rates the reader accepts.
        rate.rate = round % 2 ? 50 : 100;
        rate.evt = &finished;
        t.queue().post(TM_CHANGE_RATE, 0, reinterpret_cast<intptr_t>(&rate));
        ASSERT_TRUE(finished.Wait(15000));
        ASSERT_FALSE(rate.except) << rate.result;
        EXPECT_DOUBLE_EQ(t.snapshot()->params->FuserRate, rate.rate);

        // The stored record is a copy of the current one with only the name changed. The rate the
        // reader checks therefore stays the one just set.
        params::TProbeParams changed("test");
        changed.Assign(*t.snapshot()->params);
        changed.strings.probeName = "Ladle " + std::to_string(round);
        t.setDeferredParams(changed);
        finished.Reset();
        TCallbackData store;
        store.evt = &finished;
        t.queue().post(TM_SAVE_PARAMS_RAM, 0, reinterpret_cast<intptr_t>(&store));
        ASSERT_TRUE(finished.Wait(15000));
        ASSERT_FALSE(store.except) << store.result;
        // As soon as the requester is woken, its snapshot must already show the stored name.
        EXPECT_EQ(t.snapshot()->params->strings.probeName, changed.strings.probeName);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(t.getState(), csRunning);
}

// Uploading a file name that points at nothing must end the request with except set, and the
// thread must stay in csRunning.
TEST_F(ProbeThreadTest, UploadOfAFileThatCannotBeReadFailsAndTheProbeRunsOn) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    platform::TEvent done(true, false);
    TCallbackData request;
    request.evt = &done;
    request.filename = "new.cal";
    t.queue().post(TM_UPLOAD_CALIBRATION, 0, reinterpret_cast<intptr_t>(&request));
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_TRUE(request.except);
    EXPECT_EQ(t.getState(), csRunning);
}

} // namespace

namespace {

TEST_F(ProbeThreadTest, DeliverySwitchesOnAndOffWhileEightProbesStream) {
    struct TCounts {
        std::atomic<uint64_t> delivered{0}, whileOff{0}, gaps{0};
        uint32_t last[8] = {};
        bool any[8] = {};
    } c;
    std::atomic<bool> on{false};
    // Counts readings, readings delivered while delivery was off, and jumps in each channel's time
    // stamps.
    auto callbackA = [&](TProbeComm* t, const core::TDataPointV3* r) {
        if (!on) ++c.whileOff;
        ++c.delivered;
        const int i = t->channelID;
        // Within one run the time base moves by whole periods: any jump is a lost reading.
        if (c.any[i] && r->TimeStamp - c.last[i] > uint32_t(t->incr + 0.5)) ++c.gaps;
        c.last[i] = r->TimeStamp;
        c.any[i] = true;
    };
    std::vector<TProbeComm*> started;
    for (int i = 0; i < 8; ++i) {
        sim::TSimDeviceOptions o;
        o.probe = sim::probeProfile("swl");
        o.probe->params.userRate = 100;
        TSimDevice& dev = host.addProbe("swl", o);
        started.push_back(&startThread("COM" + std::to_string(i + 1), dev.portPath(), callbackA));
    }
    for (TProbeComm* t : started)
        ASSERT_TRUE(waitState(*t, csRunning, 30s)) << t->PortName;
    for (int round = 0; round < 4; ++round) {
        // Cleared each round, so that the first reading after delivery comes back on is not
        // compared with one from before the pause.
        for (bool& a : c.any)
            a = false;
        on = true;
        threads.DoReading(true);
        // Swapping the callback while readings flow must neither deadlock nor drop a reading.
        for (int swap = 0; swap < 20; ++swap) {
            for (TProbeComm* t : started)
                t->SetuserCallBack(callbackA);
            std::this_thread::sleep_for(10ms);
        }
        threads.DoReading(false);
        on = false;
        const uint64_t atOff = c.delivered;
        // After delivery is switched off, the delivered count must not move for 150 ms.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(c.delivered, atOff) << "nothing arrives once delivery is off";
    }
    EXPECT_EQ(c.whileOff, 0u);
    EXPECT_EQ(c.gaps, 0u);
    // At least 10 readings from each of the eight probes in each of the four rounds.
    EXPECT_GT(c.delivered, 4u * 8u * 10u);
}

} // namespace

// The pump is held inside a reading callback for longer than a port removal waits for it while
// the thread is told to end: the thread is freed only after its callback has left it.
TEST_F(ProbeThreadTest, ThreadOutlivesAReadingCallbackHeldPastThePortRemoval) {
    // Only the first reading is held for 2500 ms. Clear is called while that reading is inside the
    // callback, and it must not return before the callback has left.
    TSimDevice& dev = host.addProbe("swl");
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    platform::TEvent entered{true, false};
    startThread("COM1", dev.portPath(), [&](TProbeComm*, const core::TDataPointV3*) {
        // Later readings return at once, so only one reading is slow.
        if (calls++ > 0) return;
        inside = true;
        entered.Set();
        // A slow consumer: longer than the pump's 2000 ms wait for a port removal.
        std::this_thread::sleep_for(2500ms);
        inside = false;
    });
    threads.DoReading(true);
    ASSERT_TRUE(entered.Wait(20000));
    threads.Clear();
    EXPECT_FALSE(inside) << "the thread was freed while its reading callback still ran";
    // No thread is left lingering after Clear.
    EXPECT_EQ(threads.Lingering(), 0);
}

TEST_F(ProbeThreadTest, FirmwareUpdateProgramsTheFlashAndTheProbeComesBack) {
    TSimDevice& dev = host.addProbe("swl"); // a V9 probe with a secure loader
    TProbeComm& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
    test::TempDir dir;
    const auto low = fwtest::ramp(100, 1), high = fwtest::ramp(20, 2);
    dir.write("fw.xx0", fwtest::encSection(0x318000, high) + fwtest::encSection(0x300000, low));
    platform::TEvent done(true, false);
    TCallbackData request;
    request.filename = dir.file("fw.xx0");
    request.evt = &done;
    t.queue().post(TM_UPDATE_FIRMWARE, 0, reinterpret_cast<intptr_t>(&request));
    ASSERT_TRUE(done.Wait(30000));
    EXPECT_FALSE(request.except) << request.result;
    const auto record = dev.loaderRecord();
    EXPECT_TRUE(record.exited);
    // Maps each written word address to its value. If an address were written twice it would
    // appear once here, so the size check below also rules out overlapping writes.
    std::map<uint32_t, uint16_t> flash;
    for (const auto& w : record.writes)
        for (size_t i = 0; i < w.words.size(); ++i)
            flash[w.address + uint32_t(i)] = w.words[i];
    ASSERT_EQ(flash.size(), low.size() + high.size());
    // The last word of each section landed at its section's base plus its index.
    EXPECT_EQ(flash[0x300000 + 99], low[99]);
    EXPECT_EQ(flash[0x318000 + 19], high[19]);
    // The restarted probe is identified and started again.
    EXPECT_TRUE(waitState(t, csRunning, 30s)) << t.stateText();
    // The update ends with its progress at 100 percent.
    EXPECT_EQ(t.Getpercent_complete(), 100);
}
