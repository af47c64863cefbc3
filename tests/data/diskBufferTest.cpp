#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <numeric>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "data/DataBuffer.h"
#include "recordingFixture.h"

using namespace pyrolog;
using namespace pyrolog::data;
using pyrolog::test::liveBuffer;
using pyrolog::test::reading;
using pyrolog::test::TempDir;

namespace {
// Qt takes the first thread that asks for its record of threads as the program's main thread.
// Tests below write files through Qt from threads of their own: the program's own thread asks
// first, so that a thread that ends early is never the one Qt keeps as its main thread (its record
// would be left behind as a leak).
[[maybe_unused]] const bool qtKnowsTheMainThread = QThread::currentThread() != nullptr;

void addRange(TDiskDataBuffer& b, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        const auto p = reading(i);
        b.AddPoint(&p);
    }
}
std::vector<uint32_t> stamps(TDiskDataBuffer& b) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < b.StoredCount(); ++i) {
        TDataPointV3 p{};
        b.GetPoint(i, p);
        out.push_back(p.TimeStamp);
    }
    return out;
}
} // namespace

TEST(DiskDataBuffer, FlushAcrossTheEndOfTheRing) {
    TempDir dir;
    auto b = liveBuffer(dir, 10);
    addRange(*b, 0, 8);
    b->EndRun(); // the three staged readings reach the ring
    EXPECT_EQ(b->Head, 8u);
    EXPECT_EQ(b->count, 8u);
    clearRingWrapped();
    addRange(*b, 8, 13); // five staged: two at slots 8 and 9, three at 0..2
    EXPECT_EQ(b->Head, 3u);
    EXPECT_EQ(b->count, 10u);
    EXPECT_EQ(b->PointsDropped(), 3);
    EXPECT_EQ(b->Tail, 3u);
    EXPECT_TRUE(ringWrapped());
    EXPECT_EQ(std::filesystem::file_size(dir.file("scratch.bin")), 360u);
    EXPECT_EQ(stamps(*b), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(DiskDataBuffer, FlushEndingExactlyAtTheEnd) {
    TempDir dir;
    auto b = liveBuffer(dir, 10, 3);
    addRange(*b, 0, 7);
    b->EndRun();
    ASSERT_EQ(b->Head, 7u);
    clearRingWrapped();
    addRange(*b, 7, 10); // ends exactly at the end of the file; nothing wrapped yet
    EXPECT_EQ(b->Head, 0u);
    EXPECT_TRUE(ringWrapped());
    EXPECT_EQ(b->count, 10u);
    EXPECT_EQ(b->PointsDropped(), 0);
    addRange(*b, 10, 12);
    b->EndRun();
    EXPECT_EQ(stamps(*b), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(DiskDataBuffer, BatchReadsAndWrapAnchor) {
    TempDir dir;
    auto b = liveBuffer(dir, 100, 7);
    addRange(*b, 0, 250);
    b->EndRun();
    std::vector<TDataPointV3> run(100);
    ASSERT_EQ(b->GetPoints(0, 100, run.data()), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(run[i].TimeStamp, 150 + i);
    EXPECT_EQ(stamps(*b).front(), 150u);

    // Indices taken before new readings pushed old ones out still name the same records.
    b->SaveWrapAnchor();
    addRange(*b, 250, 260);
    b->EndRun();
    TDataPointV3 p{};
    b->GetPointSucc(20, p);
    EXPECT_EQ(p.TimeStamp, 170u);
    b->GetPoint(20, p);
    EXPECT_EQ(p.TimeStamp, 180u);
}

TEST(DiskDataBuffer, NothingStagedIsLostAndClearStartsAFreshFile) {
    TempDir dir;
    auto b = liveBuffer(dir, 50, 10);
    addRange(*b, 0, 4);
    EXPECT_EQ(b->count, 0u);
    b->EndRun();
    EXPECT_EQ(b->count, 4u);
    b->Clear();
    EXPECT_FALSE(b->hasData());
    addRange(*b, 100, 102);
    b->EndRun();
    EXPECT_EQ(stamps(*b), (std::vector<uint32_t>{100, 101}));
    EXPECT_EQ(std::filesystem::file_size(dir.file("scratch.bin")), 72u);
}

TEST(DiskDataBuffer, ScratchFileIsRemovedWithTheBuffer) {
    TempDir dir;
    {
        auto b = liveBuffer(dir, 50, 1);
        addRange(*b, 0, 3);
        EXPECT_TRUE(std::filesystem::exists(dir.file("scratch.bin")));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("scratch.bin")));
}

TEST(DiskDataBuffer, ScratchNamesAreUniqueToTheProcess) {
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(std::filesystem::path(scratchFileName("/d", true, "com3", 2)).filename().string(),
              "Probe 3 data." + pid + ".bin");
    EXPECT_EQ(std::filesystem::path(scratchFileName("/d", true, "mux/7", 0)).filename().string(),
              "mux_7_data." + pid + ".bin");
    EXPECT_EQ(std::filesystem::path(scratchFileName("/d", false, "", 0))
                  .filename()
                  .string()
                  .rfind("no probe ", 0),
              0u);
}

TEST(DiskDataBuffer, ScratchFileThatCannotBeMadeIsReported) {
    TempDir dir;
    auto b = liveBuffer(dir, 50, 1, "missing-folder/scratch.bin");
    addRange(*b, 0, 3);
    EXPECT_NE(b->recordingError().find("missing-folder/scratch.bin"), std::string::npos)
        << b->recordingError();
    EXPECT_EQ(b->count, 0u);
}

TEST(DiskDataBuffer, FullDiskStopsTheChannelAndKeepsWhatWasWritten) {
    TempDir dir;
    auto b = liveBuffer(dir, 1000, 4);
    addRange(*b, 0, 8); // two runs on disk
    ASSERT_EQ(b->count, 8u);
    // Files of this process may not grow past 10 records: the next run is cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = 36 * 10;
    setrlimit(RLIMIT_FSIZE, &lim);
    addRange(*b, 8, 12);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(b->recordingError().find("scratch.bin"), std::string::npos);
    EXPECT_EQ(b->count, 10u);
    EXPECT_EQ(stamps(*b), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    addRange(*b, 12, 20); // the channel stays stopped
    EXPECT_EQ(b->count, 10u);
}

TEST(DiskDataBuffer, GroupFlushWritesEveryChannelTogether) {
    TempDir dir;
    RecordingGroup group;
    auto a = liveBuffer(dir, 100, 3, "a.bin");
    auto c = liveBuffer(dir, 100, 10, "c.bin");
    a->setGroup(&group);
    c->setGroup(&group);
    const auto p = reading(1);
    c->AddPoint(&p);
    addRange(*a, 0, 3); // a's staging array is full: both channels are written
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(c->count, 1u);
}

// The recorder hands a channel its queued readings as one batch: a batch that fills the staging
// array several times over, with samples not stored (between peaks) among them, leaves the ring
// and the counts as the same readings added one by one, alone and in a group.
TEST(DiskDataBuffer, ABatchRecordsAsItsReadingsOneByOne) {
    TempDir dir;
    std::vector<TDataPointV3> points;
    for (uint32_t i = 0; i < 23; ++i)
        points.push_back(reading(i));
    auto at = [&](size_t i) { return i % 4 == 3 ? nullptr : &points[i]; };
    for (bool grouped : {false, true}) {
        SCOPED_TRACE(grouped);
        RecordingGroup group;
        auto one = liveBuffer(dir, 12, 5, "one.bin");
        auto batch = liveBuffer(dir, 12, 5, "batch.bin");
        if (grouped) {
            one->setGroup(&group);
            batch->setGroup(&group);
        }
        for (size_t i = 0; i < points.size(); ++i)
            one->AddPoint(at(i));
        batch->addPoints(points.size(), at);
        one->EndRun();
        batch->EndRun();
        EXPECT_EQ(batch->SampleCounter(), 23u);
        EXPECT_EQ(batch->SampleCounter(), one->SampleCounter());
        EXPECT_EQ(batch->PointsDropped(), one->PointsDropped());
        EXPECT_EQ(stamps(*batch), stamps(*one));
        EXPECT_EQ(stamps(*batch).back(), 22u);
    }
}

TEST(DateTime, FormatAndParse) {
    TDateTime t = 0;
    ASSERT_TRUE(parseDateTime("2024-03-05 07:08:09", t));
    EXPECT_DOUBLE_EQ(t, encodeDateTime(2024, 3, 5, 7, 8, 9));
    EXPECT_EQ(formatDateTime(t), "2024-03-05 07:08:09");
    EXPECT_DOUBLE_EQ(encodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(encodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
    for (const char* bad : {"", "2024-03-05", "2024-13-01 00:00:00", "x024-03-05 07:08:09",
                            "2024-02-31 00:00:00", "2023-02-29 00:00:00", "2024-04-31 12:00:00"})
        EXPECT_FALSE(parseDateTime(bad, t)) << bad;
    EXPECT_TRUE(parseDateTime("2024-02-29 23:59:59", t)) << "a leap day is a real date";
}

TEST(RecordVersions, Conversions) {
    TDataPointV2 v2;
    v2.TimeStamp = 7;
    v2.TemperatureValue = 1234.5;
    v2.CurrentValue = 1e-6;
    v2.CurrentValue2 = -512;
    v2.emissivity = 0.5;
    const TDataPointV3 v3 = toV3(v2);
    EXPECT_EQ(v3.TimeStamp, 7u);
    EXPECT_EQ(v3.TemperatureValue1, 1234.5f);
    EXPECT_EQ(v3.TemperatureValue2, 1234.5f);
    EXPECT_EQ(v3.CurrentValue2, -512.0f);
    const TDataPointV2 back = toV2(v3);
    EXPECT_EQ(back.TemperatureValue, 1234.5);
    EXPECT_EQ(back.emissivity, 0.5);
}

TEST(DiskDataBuffer, ProbeThreadsRecordWhileTheGraphReads) {
    TempDir dir;
    RecordingGroup group;
    auto a = liveBuffer(dir, 5000, 7, "a.bin");
    auto c = liveBuffer(dir, 5000, 3, "c.bin");
    a->setGroup(&group);
    c->setGroup(&group);
    std::atomic<bool> done{false};
    auto feed = [&](TDiskDataBuffer& b) {
        for (uint32_t i = 0; i < 20000; ++i) {
            const auto p = reading(i);
            b.AddPoint(&p);
        }
    };
    std::thread ta(feed, std::ref(*a)), tc(feed, std::ref(*c));
    std::thread reader([&] {
        std::vector<TDataPointV3> run(64);
        while (!done) {
            a->SaveWrapAnchor();
            TDataPointV3 p{};
            a->GetPointSucc(10, p);
            c->GetPoints(0, 64, run.data());
        }
    });
    ta.join();
    tc.join();
    done = true;
    reader.join();
    a->EndRun();
    c->EndRun();
    EXPECT_EQ(a->count, 5000u);
    EXPECT_EQ(a->PointsDropped(), 15000);
    const auto s = stamps(*c);
    ASSERT_EQ(s.size(), 5000u);
    for (uint32_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s[i], 15000 + i);
}

// Readings arrive for several channels on one thread while another changes their rate (a
// parameter store during a run resizes the staging arrays, up and down): every reading reaches
// its ring once and in order.
TEST(DiskDataBuffer, RateChangeDuringARunOnSeveralChannels) {
    TempDir dir;
    RecordingGroup group;
    std::vector<std::unique_ptr<TDiskDataBuffer>> channels;
    for (int i = 0; i < 4; ++i) {
        channels.push_back(liveBuffer(dir, 100000, 5, "channel" + std::to_string(i) + ".bin"));
        channels.back()->setGroup(&group);
    }
    constexpr uint32_t perChannel = 4000;
    std::atomic<bool> done{false};
    std::thread store([&] {
        const double rates[] = {10, 5000, 20, 1000, 50, 3000};
        for (size_t k = 0; !done; ++k)
            for (auto& c : channels)
                c->NewUserRate(rates[k % std::size(rates)]);
    });
    for (uint32_t i = 0; i < perChannel; ++i)
        for (auto& c : channels) {
            const auto p = reading(i);
            c->AddPoint(&p);
        }
    done = true;
    store.join();
    std::vector<uint32_t> expected(perChannel);
    std::iota(expected.begin(), expected.end(), 0u);
    for (auto& c : channels) {
        c->EndRun();
        EXPECT_EQ(stamps(*c), expected) << c->FullPath();
    }
}
