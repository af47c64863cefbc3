// The acquisition session's reading path: queued on the receiving thread, recorded on its own
// thread, in order per channel, never making the receiving side wait.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "acquisition/session.h"
#include "data/recordingFixture.h"
#include "platform/events.h"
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
    session.setRecorder([&](int channel, const core::TDataPointV3* r, data::TDiskDataBuffer*) {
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
        session.setRecorder([&](int, const core::TDataPointV3*, data::TDiskDataBuffer*) {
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

        session.setRecorder([&](int, const core::TDataPointV3* p, data::TDiskDataBuffer*) {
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
    session.setRecorder([&](int channel, const core::TDataPointV3* r, data::TDiskDataBuffer*) {
        recorded[channel].push_back(*r);
    });
    std::vector<probe::TProbeComm*> threads;
    for (const char* port : {"COM1", "COM2"}) {
        auto t =
            std::make_unique<probe::TProbeComm>(port, int32_t(threads.size()), nullptr, nullptr,
                                                session.serialLink(port, dir.file("absent")),
                                                probe::TProbeEnvironment{}, &session.probes());
        threads.push_back(t.get());
        session.probes().Add(std::move(t));
    }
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

// The recorder thread writes each channel's readings into the recording the session holds for it,
// in order, and tells the recorder which recording took them. A recording handed back is written
// no more and stays with whoever shares it, readable after the session is gone.
TEST_F(SessionTest, ReadingsGoIntoTheSharedRecordings) {
    test::TempDir dir;
    data::TRecordingGroup group;
    std::vector<Session::Recording> recordings;
    for (const char* name : {"a.bin", "b.bin"}) {
        recordings.push_back(test::liveBuffer(dir, 100000, 7, name));
        recordings.back()->setGroup(&group);
    }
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
        std::map<int, std::set<data::TDiskDataBuffer*>> told;
        session.setRecorder(
            [&](int channel, const core::TDataPointV3*, data::TDiskDataBuffer* recording) {
                told[channel].insert(recording);
            });
        // Channel 2 has no recording: its readings are only counted.
        session.setRecordings(recordings);
        deliverRange(session, 0, perChannel);
        session.drain();
        EXPECT_EQ(told[0], std::set<data::TDiskDataBuffer*>{recordings[0].get()});
        EXPECT_EQ(told[1], std::set<data::TDiskDataBuffer*>{recordings[1].get()});
        EXPECT_EQ(told[2], std::set<data::TDiskDataBuffer*>{nullptr});

        session.setRecordings({nullptr, recordings[1]});
        deliverRange(session, perChannel, 2 * perChannel);
        session.setRecorder({});
    } // the end records what is queued
    for (size_t c = 0; c < recordings.size(); ++c) {
        auto& recording = *recordings[c];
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
