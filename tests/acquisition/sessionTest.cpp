// The acquisition session's reading path: queued on the receiving thread, recorded on its own
// thread, in order per channel, never making the receiving side wait.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <bit>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "acquisition/session.h"
#include "core/exUtils.h"
#include "data/recordingFixture.h"
#include "platform/events.h"
#include "probe/prbCommThread.h"
#include "sim/simHost.h"
#include "support/tempDir.h"
#include "support/virtualProbeFiles.h"

using namespace pyrolog;
using acquisition::Session;

namespace {

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "acquisition_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) s_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_app.reset(); }
    static inline std::unique_ptr<QCoreApplication> s_app;
};

bool waitUntil(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

core::TDataPointV3 stamped(uint32_t stamp) {
    core::TDataPointV3 r{};
    r.TimeStamp = stamp;
    return r;
}

} // namespace

// A recorder that is held up (a slow disk) does not hold up the thread that delivers; what was
// delivered is recorded in order per channel, off the delivering thread, and drain() waits for it.
TEST_F(SessionTest, SlowRecorderNeverHoldsUpDelivery) {
    platform::TEvent diskFree{true, false};
    std::map<int, std::vector<uint32_t>> recorded;
    std::atomic<int> unstored{0};
    std::thread::id recorderThread;
    Session session;
    session.setRecorder(
        [&](int channel, const core::TDataPointV3* r, const data::TDiskDataBuffer*) {
            diskFree.Wait(10000);
            recorderThread = std::this_thread::get_id();
            if (r)
                recorded[channel].push_back(r->TimeStamp);
            else
                ++unstored;
        });
    constexpr uint32_t perChannel = 5000;
    std::thread receiver([&] {
        for (uint32_t i = 0; i < perChannel; ++i)
            for (int channel = 0; channel < 3; ++channel) {
                const auto r = stamped(i);
                session.deliver(channel, i % 100 == 99 ? nullptr : &r);
            }
    });
    receiver.join(); // returns while the recorder is still held up
    EXPECT_LT(session.recorded(), 3u * perChannel);
    diskFree.Set();
    session.drain();
    EXPECT_EQ(session.recorded(), 3u * perChannel);
    EXPECT_NE(recorderThread, std::this_thread::get_id());
    EXPECT_EQ(unstored, 3 * 50);
    for (int channel = 0; channel < 3; ++channel) {
        const auto& stamps = recorded[channel];
        ASSERT_EQ(stamps.size(), perChannel - 50) << channel;
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << channel;
    }
}

// Replacing the recorder returns only after a call of the old one has left, so what it used may
// go; readings queued when the session ends are recorded before it is gone.
TEST_F(SessionTest, RecorderIsLeftBeforeItsTargetGoesAndTheEndDrains) {
    std::atomic<bool> inside{false};
    platform::TEvent entered{true, false};
    std::vector<uint32_t> finalStamps;
    {
        Session session;
        session.setRecorder([&](int, const core::TDataPointV3*, const data::TDiskDataBuffer*) {
            inside = true;
            entered.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            inside = false;
        });
        const auto r = stamped(1);
        session.deliver(0, &r);
        ASSERT_TRUE(entered.Wait(10000));
        session.setRecorder({});
        EXPECT_FALSE(inside) << "the old recorder was still running";

        session.setRecorder([&](int, const core::TDataPointV3* p, const data::TDiskDataBuffer*) {
            finalStamps.push_back(p->TimeStamp);
        });
        for (uint32_t i = 0; i < 1000; ++i) {
            const auto q = stamped(i);
            session.deliver(7, &q);
        }
    }
    ASSERT_EQ(finalStamps.size(), 1000u);
    EXPECT_EQ(finalStamps.back(), 999u);
}

// Virtual probes over two probes that deliver on threads of their own: every reading of the
// source gives one virtual reading on the channel after the probes', queued after the source's
// own; a virtual probe without a value takes nothing and leaves both sources complete.
TEST_F(SessionTest, VirtualProbesFollowTheirSourcesOnTheDeliveringThreads) {
    test::TempDir dir;
    const test::VirtualProbeFiles files(dir.str(), "Difference", "COM1D1 - COM2D1");
    constexpr int readings = 2000;
    std::map<int, std::vector<core::TDataPointV3>> recorded;
    Session session;
    session.setRecorder([&](int channel, const core::TDataPointV3* r,
                            const data::TDiskDataBuffer*) { recorded[channel].push_back(*r); });
    std::vector<probe::TProbeComm*> threads;
    for (const char* port : {"COM1", "COM2"})
        threads.push_back(session.probes().Get(
            session.connect(acquisition::LinkDescription::serial(port, dir.file("absent")))));
    std::vector<std::string> messages;
    auto vps = std::make_shared<vprobe::TVirtualProbes>(
        std::vector<vprobe::TVirtualProbes::TProbeName>{{"COM1", ""}, {"COM2", ""}}, files.file(),
        vprobe::TVProbeList::TLoadOptions{}, messages);
    ASSERT_EQ(vps->count(), 2) << (messages.empty() ? "" : messages[0]);
    session.setVirtualProbes(vps);

    // COM2 has a reading before COM1 starts: every reading of COM1 has a value to subtract.
    core::TDataPointV3 first = stamped(0);
    first.CurrentValue = 1.0e-6f;
    session.deliverProbeReading(*threads[1], &first);
    std::vector<std::thread> delivering;
    for (int p = 0; p < 2; ++p)
        delivering.emplace_back([&, p] {
            for (int i = 1; i <= readings; ++i) {
                core::TDataPointV3 r = stamped(uint32_t(i));
                r.CurrentValue = float(p == 0 ? 3.0e-6 : 1.0e-6);
                session.deliverProbeReading(*threads[size_t(p)], &r);
            }
        });
    for (auto& t : delivering)
        t.join();
    session.drain();

    EXPECT_EQ(recorded[0].size(), size_t(readings));
    EXPECT_EQ(recorded[1].size(), size_t(readings) + 1);
    ASSERT_EQ(recorded[2].size(), size_t(readings));
    for (int i = 0; i < readings; ++i) {
        EXPECT_EQ(recorded[2][size_t(i)].TimeStamp, recorded[0][size_t(i)].TimeStamp);
        EXPECT_NEAR(recorded[2][size_t(i)].TemperatureValue, 2.0e-6, 1e-12);
    }
    EXPECT_TRUE(recorded[3].empty());
    EXPECT_FALSE(vps->at(1).latest().error.empty()) << "the read-out shows VP ERR";
    session.shutdown();
}

// The session makes each channel's recording from its request and writes the channel's readings
// into it, in order, telling the recorder which recording took them. A recording the session lets
// go of is written no more and stays with whoever holds it, readable after the session is gone.
TEST_F(SessionTest, ReadingsGoIntoTheRecordingsTheSessionMakes) {
    test::TempDir dir;
    test::programHome();
    std::vector<data::RecordingRequest> requests;
    for (const char* name : {"a.bin", "b.bin"}) {
        data::RecordingRequest r;
        r.scratchFile = dir.file(name);
        r.size = 100000;
        r.userRate = 70;
        r.prepare = [](data::TDiskDataBuffer& b) { b.SetProbeId("prepared"); };
        requests.push_back(std::move(r));
    }
    std::vector<Session::Recording> recordings;
    constexpr uint32_t perChannel = 3000;
    auto deliverRange = [](Session& session, uint32_t from, uint32_t to) {
        std::thread receiver([&] {
            for (uint32_t i = from; i < to; ++i)
                for (int channel = 0; channel < 3; ++channel) {
                    const auto r = test::reading(i);
                    session.deliver(channel, &r);
                }
        });
        receiver.join();
    };
    {
        Session session;
        std::map<int, std::set<const data::TDiskDataBuffer*>> told;
        session.setRecorder(
            [&](int channel, const core::TDataPointV3*, const data::TDiskDataBuffer* recording) {
                told[channel].insert(recording);
            });
        // Channel 2 has no recording: its readings are only counted.
        recordings = session.makeRecordings(requests);
        ASSERT_EQ(recordings.size(), 2u);
        EXPECT_EQ(session.recording(1), recordings[1]);
        EXPECT_EQ(session.recording(2), nullptr);
        EXPECT_EQ(recordings[0]->GetProbeId(), "prepared");
        deliverRange(session, 0, perChannel);
        session.drain();
        EXPECT_EQ(told[0], std::set<const data::TDiskDataBuffer*>{recordings[0].get()});
        EXPECT_EQ(told[1], std::set<const data::TDiskDataBuffer*>{recordings[1].get()});
        EXPECT_EQ(told[2], std::set<const data::TDiskDataBuffer*>{nullptr});

        // Channel 0's recording is let go of; channel 1 keeps its own.
        session.adoptRecording(0, nullptr);
        deliverRange(session, perChannel, 2 * perChannel);
        session.drain();
        session.setRecorder({});
        // Removing a channel moves the later ones down.
        session.removeRecording(0);
        EXPECT_EQ(session.recording(0), recordings[1]);
        EXPECT_EQ(session.recordingCount(), 1u);
    } // the end records what is queued
    for (size_t c = 0; c < recordings.size(); ++c) {
        // The session is gone: the test holds the recordings' last references and ends their runs.
        auto& recording = *std::const_pointer_cast<data::TDiskDataBuffer>(recordings[c]);
        recording.EndRun();
        const uint32_t expected = c == 0 ? perChannel : 2 * perChannel;
        ASSERT_EQ(recording.StoredCount(), expected) << c;
        for (uint32_t i = 0; i < expected; ++i) {
            core::TDataPointV3 p{};
            recording.GetPoint(i, p);
            ASSERT_EQ(p.TimeStamp, i) << c;
        }
    }
}

// A recorder held up past what the queues hold (a stalled disk): the queue keeps the readings it
// has room for, counts the rest, and the loss is written to the event log and told to the
// observers, by channel, once the recorder runs again. The channel beside it loses nothing.
TEST_F(SessionTest, AFullQueueCountsWhatItCouldNotTakeAndSaysSo) {
    struct LossObserver : acquisition::ReadingObserver {
        std::map<int, uint64_t> lost, recorded;
        void readingsRecorded(const acquisition::RecordedReadings& b) override {
            recorded[b.channel] += b.readings.size();
        }
        void readingsLost(int channel, uint64_t count) override { lost[channel] += count; }
    };
    platform::TEvent diskFree{true, false};
    auto observer = std::make_shared<LossObserver>();
    Session session;
    session.setRecorder([&](int, const core::TDataPointV3*, const data::TDiskDataBuffer*) {
        diskFree.Wait(10000);
    });
    session.addObserver(observer);
    constexpr size_t over = 500;
    std::thread receiver([&] {
        const auto first = stamped(0);
        session.deliver(1, &first); // the recorder takes it and is held up
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (uint32_t i = 0; i < Session::kQueueCapacity + over; ++i) {
            const auto r = stamped(i);
            session.deliver(0, &r);
        }
        const auto r = stamped(1);
        session.deliver(1, &r);
    });
    receiver.join(); // never held up by the full queue
    diskFree.Set();
    session.drain();
    session.removeObserver(observer);
    EXPECT_EQ(session.lost(), over);
    EXPECT_EQ(observer->lost, (std::map<int, uint64_t>{{0, over}}));
    EXPECT_EQ(observer->recorded[0], Session::kQueueCapacity);
    EXPECT_EQ(observer->recorded[1], 2u);
    std::ifstream log(core::errorLog().fileName());
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(text.find("Channel 1: 500 readings were not recorded"), std::string::npos);
}

// A reading repeated to keep a slow probe on the graph's time base goes in under one lock:
// what does not fit the queue is counted as lost, each repeat on its own.
TEST(ReadingQueue, RepeatsThatDoNotFitAreCountedAsLost) {
    struct Case {
        size_t queued, times, kept, lost;
    };
    const Case cases[] = {{0, 3, 3, 0}, {3, 2, 5, 0}, {4, 3, 5, 2}, {5, 2, 5, 2}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        acquisition::ReadingQueue queue(5);
        for (size_t i = 0; i < c.queued; ++i)
            ASSERT_TRUE(queue.push(nullptr));
        const auto r = stamped(7);
        EXPECT_EQ(queue.push(&r, c.times), c.lost == 0);
        std::vector<acquisition::QueuedReading> out;
        uint64_t lost = 0;
        EXPECT_EQ(queue.takeAll(out, lost), c.kept) << c.queued << " + " << c.times;
        EXPECT_EQ(lost, c.lost) << c.queued << " + " << c.times;
        for (size_t i = c.queued; i < out.size(); ++i)
            EXPECT_TRUE(out[i].stored && out[i].reading.TimeStamp == 7);
    }
}

// Channels of every number reach the recorder, in order, from several delivering threads (the
// first channels' queues are found without the list lock, later ones under it).
TEST_F(SessionTest, EveryChannelIsRecordedInOrderFromManyThreads) {
    struct Orders : acquisition::ReadingObserver {
        std::map<int, std::vector<uint32_t>> stamps;
        void readingsRecorded(const acquisition::RecordedReadings& b) override {
            for (const auto& r : b.readings)
                stamps[b.channel].push_back(r.reading.TimeStamp);
        }
    };
    auto observer = std::make_shared<Orders>();
    Session session;
    session.addObserver(observer);
    const std::vector<int> channels{0, 1, 63, 255, 256, 300};
    std::vector<std::thread> receivers;
    for (int channel : channels)
        receivers.emplace_back([&session, channel] {
            for (uint32_t i = 0; i < 2000; ++i) {
                const auto r = stamped(i);
                session.deliver(channel, &r);
            }
        });
    for (auto& t : receivers)
        t.join();
    session.drain();
    session.removeObserver(observer);
    EXPECT_EQ(session.lost(), 0u);
    EXPECT_EQ(observer->stamps.size(), channels.size());
    for (int channel : channels) {
        const auto& got = observer->stamps[channel];
        ASSERT_EQ(got.size(), 2000u) << channel;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << channel;
    }
}

// Connections made by the session from link descriptions report through its one set of
// callbacks; a probe slower than the graph has each reading recorded as often as the rates
// differ; observers see every reading with the probe's snapshot (identity and link), after its
// recording took it, on the recorder thread.
TEST_F(SessionTest, ConnectedProbesRepeatSlowReadingsAndObserversSeeTheirSnapshots) {
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");
    struct Seen : acquisition::ReadingObserver {
        std::mutex lock;
        uint64_t readings = 0;
        std::string link, serial;
        std::thread::id thread;
        void readingsRecorded(const acquisition::RecordedReadings& b) override {
            std::lock_guard g(lock);
            readings += b.readings.size();
            if (b.probe) link = b.probe->link, serial = b.probe->serial;
            thread = std::this_thread::get_id();
        }
    };
    auto seen = std::make_shared<Seen>();
    std::atomic<int> running{-1};
    std::atomic<uint64_t> decoded{0};
    Session session;
    acquisition::ProbeCallbacks callbacks;
    callbacks.post = [&](uint32_t message, uintptr_t channel, intptr_t) {
        if (message == probe::WM_PROBE_RUNNING) running = int(channel);
    };
    callbacks.reading = [&](int channel, const core::TDataPointV3&) {
        if (channel == 3) ++decoded;
    };
    session.setProbeCallbacks(std::move(callbacks));
    session.setRepeatSlowReadings(true);
    session.addObserver(seen);
    // The command line's numbering: the probe's channel is its place on the command line.
    EXPECT_EQ(session.connect(acquisition::LinkDescription::serial("COM1", dev.portPath(), 3)), 3);
    EXPECT_THROW(session.setProbeCallbacks({}), std::logic_error);
    session.startProbes();
    ASSERT_TRUE(waitUntil([&] { return running == 3; }, 20000));
    const auto probe = session.snapshot(0);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->state, probe::csRunning);
    EXPECT_EQ(probe->link, "COM1");
    EXPECT_FALSE(probe->serial.empty());
    // The graph runs four times as fast as the probe.
    const double probeRate = probe->params->FuserRate;
    ASSERT_GT(probeRate, 0);
    params::TProbeParams::setGraphUserRate(probeRate * 4);
    session.setReading(true);
    ASSERT_TRUE(waitUntil([&] { return decoded >= 20; }, 10000));
    session.setReading(false);
    session.drain();
    params::TProbeParams::setGraphUserRate(probeRate);
    std::lock_guard g(seen->lock);
    EXPECT_EQ(seen->readings, 4 * decoded);
    EXPECT_EQ(seen->link, "COM1");
    EXPECT_EQ(seen->serial, probe->serial);
    EXPECT_NE(seen->thread, std::this_thread::get_id());
}

// A connected probe's readings reach its channel when the bytes of a chunk are parsed: every
// reading whose packet ends in the chunk, in order, also when chunks end inside a packet; the
// probe's last values are those of the chunk's last reading. Stopping delivery returns with all
// of them queued.
TEST_F(SessionTest, ReadingsOfAChunkAreQueuedInOrderWhenItEnds) {
    test::TempDir dir;
    constexpr int packets = 40;
    // Temperature-and-current packets, the floats big-endian with their escapes; where each ends.
    std::vector<uint8_t> wire;
    std::vector<size_t> ends;
    const auto appendFloat = [&](float v) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto b = uint8_t(bits >> shift);
            if (b >= 0x80 && b <= 0x84) wire.push_back(0x80);
            wire.push_back(b);
        }
    };
    for (int i = 0; i < packets; ++i) {
        wire.push_back(0x83);
        appendFloat(900.0f + float(i));
        appendFloat(1.0e-6f);
        ends.push_back(wire.size());
    }
    for (const size_t chunk : {size_t(1), size_t(7), size_t(9), size_t(49)}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        std::mutex lock;
        std::vector<uint32_t> stamps;
        Session session;
        session.setRecorder([&](int, const core::TDataPointV3* r, const data::TDiskDataBuffer*) {
            std::lock_guard g(lock);
            stamps.push_back(r->TimeStamp);
        });
        probe::TProbeComm& thread = *session.probes().Get(
            session.connect(acquisition::LinkDescription::serial("COM1", dir.file("absent"))));
        thread.changeState(probe::csRunning);
        thread.Params1->FuserRate = 1000; // one reading a millisecond: time stamps 0, 1, 2...
        thread.Params1->FenableEmissivity = false;
        session.setReading(true);
        for (size_t at = 0; at < wire.size(); at += chunk) {
            const size_t n = std::min(chunk, wire.size() - at);
            thread.OnReceiveData(nullptr, wire.data() + at, n);
            const auto complete =
                uint32_t(std::upper_bound(ends.begin(), ends.end(), at + n) - ends.begin());
            session.drain();
            std::lock_guard g(lock);
            ASSERT_EQ(stamps.size(), complete) << "after byte " << at + n;
            for (uint32_t i = 0; i < complete; ++i)
                ASSERT_EQ(stamps[i], i);
            if (complete > 0) {
                EXPECT_EQ(thread.getLastReading().TimeStamp, complete - 1);
            }
        }
        session.setReading(false);
        session.drain();
        EXPECT_EQ(session.recorded(), uint64_t(packets));
        session.shutdown();
    }
}
