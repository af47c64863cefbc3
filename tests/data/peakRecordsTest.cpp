/*
 * Checks how a recording buffer links and finds its peaks. peakRecording fills a full recording in
 * which each record's integer slot, set through setIntInCurrentValue, counts the steps back to the
 * previous peak, and non-peaks carry noPeakMarker. The tests search it with FindPrevPeak and list
 * a range's peaks with PrefetchPeaks followed by GetPeak(n). They also store only peaks, with
 * AddPoint(nullptr) standing for a skipped sample, and open hand-written older headers and data
 * files whose links are rebuilt and whose header is rewritten on open. Each test works in its own
 * TempDir.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "data/recording.h"
#include "iniReader.h"
#include "recordingFixture.h"

using namespace pyrolog;
using namespace pyrolog::data;
using pyrolog::test::liveBuffer;
using pyrolog::test::reading;
using pyrolog::test::readIni;
using pyrolog::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Records 0..n-1 of a full peak recording with peaks at the given indices, links as produced.
std::unique_ptr<TDiskDataBuffer> peakRecording(const TempDir& dir, uint32_t n,
                                               const std::vector<uint32_t>& peaks) {
    // A ring of 1000 records staged 4 readings at a time; the tests add at most 1000 readings, so
    // logical index i is reading i.
    auto b = liveBuffer(dir, 1000, 4);
    b->has_peaks = true;
    uint32_t link = 0;
    for (uint32_t i = 0; i < n; ++i) {
        TDataPointV3 p = reading(i);
        const bool peak = std::find(peaks.begin(), peaks.end(), i) != peaks.end();
        // The link is incremented before it is stored and reset only after a peak, so each record
        // holds its distance to the previous peak: for peaks {2, 7} the links run
        // 1,2,3,1,2,3,4,5,1,2, and record 2's link of 3 reaches before record 0, meaning no
        // earlier peak.
        p.CurrentValue2 = peak ? 100.0f * float(i) : core::noPeakMarker;
        core::setIntInCurrentValue(p, ++link);
        if (peak) link = 0;
        b->AddPoint(&p);
    }
    b->EndRun();
    return b;
}

} // namespace

TEST(PeakRecords, FindPrevPeakFollowsTheBackLinks) {
    TempDir dir;
    auto b = peakRecording(dir, 10, {2, 7});
    float peak = 0;
    int64_t next = -1, at = -1;
    // From record 9 the link 2 lands on the peak at 7, whose value is 100 × 7; that peak's own
    // link 5 gives next = 2, the peak before it.
    ASSERT_TRUE(b->FindPrevPeak(9, peak, next, at));
    EXPECT_EQ(at, 7);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(peak, 700.0f);
    // Record 1's link 2 points before record 0, so there is no peak to find.
    EXPECT_FALSE(b->FindPrevPeak(1, peak, next, at));
}

TEST(PeakRecords, PrefetchGivesTheRangesPeaksEarliestFirst) {
    TempDir dir;
    auto b = peakRecording(dir, 10, {2, 7});
    // The prefetch fills the list that GetPeak indexes; peaks come earliest first, and an index
    // past the last one returns false.
    b->PrefetchPeaks(0, 9, 1);
    float peak = 0;
    int64_t pos = 0;
    ASSERT_TRUE(b->GetPeak(0, peak, pos));
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(peak, 200.0f);
    ASSERT_TRUE(b->GetPeak(1, peak, pos));
    EXPECT_EQ(pos, 7);
    EXPECT_FALSE(b->GetPeak(2, peak, pos));

    // A recording without peaks gives an empty list.
    auto none = peakRecording(dir, 10, {});
    none->PrefetchPeaks(0, 9, 1);
    EXPECT_FALSE(none->GetPeak(0, peak, pos));
    // A start after the end and a step of 0 are both rejected with std::logic_error.
    EXPECT_THROW(b->PrefetchPeaks(5, 4, 1), std::logic_error);
    EXPECT_THROW(b->PrefetchPeaks(0, 4, 0), std::logic_error);
}

TEST(PeakRecords, PrefetchWithDecimationTakesOnePeakPerStep) {
    TempDir dir;
    std::vector<uint32_t> peaks;
    // Peaks every 10 records from 5, so the range 200..399 holds twenty of them and a step of 50
    // keeps one in five.
    for (uint32_t i = 5; i < 1000; i += 10)
        peaks.push_back(i);
    auto b = peakRecording(dir, 1000, peaks);
    b->PrefetchPeaks(200, 399, 50);
    std::vector<int64_t> got;
    float peak;
    int64_t pos = 0;
    for (uint32_t n = 0; b->GetPeak(n, peak, pos); ++n)
        got.push_back(pos);
    // From the range's end backwards, one step of 50 at a time, down to the peak before 200.
    EXPECT_EQ(got, (std::vector<int64_t>{195, 245, 295, 345, 395}));
}

TEST(PeakRecords, PeakOnlySearchWalksTheStoredPeaks) {
    TempDir dir;
    auto b = liveBuffer(dir, 1000, 3);
    // In peak-only mode every AddPoint call counts as a sample while only the readings passed in
    // are stored: 4 stored, 30 logical below.
    b->SetSaveOnlyPeaks(true);
    b->Clear();
    b->has_peaks = true;
    // Peaks (and valleys below 0.1) at samples 3, 4, 10, 25 among 30 samples.
    const std::map<uint32_t, float> peaks = {{3, 300}, {4, -20}, {10, 1000}, {25, 2500}};
    for (uint32_t i = 0; i < 30; ++i) {
        auto it = peaks.find(i);
        if (it == peaks.end()) {
            // A null reading is a sample without a peak: it advances the logical count and stores
            // nothing.
            b->AddPoint(nullptr);
            continue;
        }
        // Time stamps are ten times the sample index, yet GetPeak reports 3, 4, 10 and 25, so
        // positions follow the sample count, not the stamps.
        TDataPointV3 p = reading(i * 10);
        p.CurrentValue2 = it->second;
        b->AddPoint(&p);
    }
    b->EndRun();
    EXPECT_EQ(b->StoredCount(), 4u);
    EXPECT_EQ(b->LogicalCount(), 30u);

    const struct {
        int64_t start;
        std::vector<std::pair<int64_t, float>> expected;
    } cases[] = {
        {0, {{3, 300}, {4, -20}, {10, 1000}, {25, 2500}}}, // before the first: the first
        {4, {{4, -20}, {10, 1000}, {25, 2500}}},
        {12, {{10, 1000}, {25, 2500}}}, // the peak at or before the range's start leads in
        {29, {{25, 2500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Each case prefetches anew, from its own start up to the last sample, 29.
        b->PrefetchPeaks(c.start, 29, 1);
        std::vector<std::pair<int64_t, float>> got;
        int64_t pos = c.start;
        float peak = 0;
        // The cap of 10 ends the loop even if GetPeak kept answering true.
        for (uint32_t n = 0; n < 10 && b->GetPeak(n, peak, pos); ++n)
            got.emplace_back(pos, peak);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PeakRecords, OlderRecordingGetsItsBackLinksOnOpen) {
    TempDir dir;
    // Written before back-links existed: the link field holds measured currents.
    std::string bin;
    // Here -512 marks a record without a peak; the peaks sit at 2 (300) and 7 (800).
    const float peaksAt[10] = {-512, -512, 300, -512, -512, -512, -512, 800, -512, -512};
    for (uint32_t i = 0; i < 10; ++i) {
        TDataPointV3 p = reading(i);
        // The link field still holds a measured current, which gives no usable link until the open
        // rebuilds the links.
        p.CurrentValue = 1e-6f;
        p.CurrentValue2 = peaksAt[i];
        // 36 bytes is one version-3 record, as the data file sizes elsewhere (records × 36) show.
        bin.append(reinterpret_cast<const char*>(&p), 36);
    }
    // A wrapped ring: logical record 0 lies in slot 4.
    bin = bin.substr(6 * 36) + bin.substr(0, 6 * 36);
    // Rotating by six records puts records 6..9 in slots 0..3 and records 0..5 in slots 4..9, so
    // with head = tail = 4 the oldest record, 0, is read from slot 4.
    dir.write("p 0.bin", bin);
    dir.write("p.dat", "[global]\ndataVersion=3\nmsPerPoint=1\n[file 0]\nname=p 0.bin\nhead=4\n"
                       "tail=4\ncount=10\nsize=10\npeaksPresent=1\npeakCounts=0\n");
    auto rec = openRecording(dir.file("p.dat"));
    ASSERT_EQ(rec.channels.size(), 1u);
    EXPECT_TRUE(rec.errors.empty()) << rec.errors[0];
    TDiskDataBuffer& b = *rec.channels[0].buffer;
    // These are the links peakRecording would write for peaks at 2 and 7, and time stamps 0..9
    // show the ring reads back in logical order.
    const uint32_t links[10] = {1, 2, 3, 1, 2, 3, 4, 5, 1, 2};
    for (uint32_t i = 0; i < 10; ++i) {
        TDataPointV3 p{};
        b.GetPoint(i, p);
        EXPECT_EQ(p.TimeStamp, i);
        EXPECT_EQ(core::intInCurrentValue(p), links[i]) << i;
    }
    auto ini = readIni(dir.file("p.dat"));
    // After the upgrade the header says links are present, and head and tail are 0, so record 0
    // now lies in slot 0.
    EXPECT_EQ(ini["file 0"]["peakCounts"], "1");
    EXPECT_EQ(ini["file 0"]["tail"], "0");
    EXPECT_EQ(ini["file 0"]["head"], "0");
    EXPECT_EQ(ini["file 0"]["name"], "p 0.bin"); // keys the loader does not own stay
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path()))
        ++files;
    // Only the header and the data file remain: the rewrite leaves no file of its own.
    EXPECT_EQ(files, 2);
    b.PrefetchPeaks(0, 9, 1);
    float peak;
    int64_t pos;
    // Index 1 of the prefetched list is the second peak, the one at 7.
    ASSERT_TRUE(b.GetPeak(1, peak, pos));
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(peak, 800.0f);
}

// Four 80-byte version-2 records with a peak of 900 at record 1, a header with neither dataVersion
// nor peakCounts, and a temperature with more digits than a float keeps.
TEST(PeakRecords, UpgradeOfVersion2AndOfEmptyRecordings) {
    TempDir dir;
    std::string bin;
    for (uint32_t i = 0; i < 4; ++i) {
        TDataPointV2 p;
        p.TimeStamp = i;
        p.TemperatureValue = 1000.123456789;
        p.CurrentValue2 = i == 1 ? 900.0 : -512.0;
        p.cal = 3;
        bin.append(reinterpret_cast<const char*>(&p), 80);
    }
    dir.write("v 0.bin", bin);
    dir.write("e 0.bin", "");
    dir.write("v.dat", "[global]\n[file 0]\nname=v 0.bin\nhead=4\ncount=4\npeaksPresent=1\n");
    dir.write("e.dat", "[global]\n[file 0]\nname=e 0.bin\npeaksPresent=1\n");
    auto v = openRecording(dir.file("v.dat"));
    TDiskDataBuffer& b = *v.channels.at(0).buffer;
    TDataPointV2 raw;
    // The raw version-2 record still has the exact double temperature and cal, so the upgrade
    // changes only the link.
    b.GetPointV2(2, raw);
    EXPECT_EQ(raw.TemperatureValue, 1000.123456789); // untouched by the rewrite
    EXPECT_EQ(raw.cal, 3.0);
    TDataPointV3 p;
    b.GetPoint(2, p);
    // Record 2 follows the peak at 1, so its link is 1.
    EXPECT_EQ(core::intInCurrentValue(p), 1u);
    // 320 bytes = 4 × 80: the upgraded file keeps the 80-byte layout.
    EXPECT_EQ(fs::file_size(dir.file("v 0.bin")), 320u);

    // An empty data file with peaks present opens with no records and still gets peakCounts=1.
    auto e = openRecording(dir.file("e.dat"));
    EXPECT_EQ(e.channels.at(0).buffer->StoredCount(), 0u);
    EXPECT_EQ(readIni(dir.file("e.dat"))["file 0"]["peakCounts"], "1");
}

TEST(PeakRecords, InspectionLeavesAnOlderRecordingAsItIs) {
    TempDir dir;
    TDataPointV3 p = reading(1);
    p.CurrentValue2 = 500;
    dir.write("q 0.bin", std::string(reinterpret_cast<const char*>(&p), 36));
    const std::string hdr = "[global]\ndataVersion=3\n[file 0]\nname=q 0.bin\nhead=1\ncount=1\n"
                            "peaksPresent=1\n";
    dir.write("q.dat", hdr);
    // recordingInfo reads figures only: the header stays byte for byte, peakCounts still unset.
    const RecordingInfo info = recordingInfo(dir.file("q.dat"));
    EXPECT_EQ(info.channels.at(0).records, 1u);
    EXPECT_EQ(dir.read("q.dat"), hdr);
    // Re-saving it without its upgrade does not claim back-links.
    auto rec = openRecording(dir.file("q.dat"), OpenOptions{{}, {}, false});
    SaveChannel c;
    c.buffer = rec.channels.at(0).buffer.get();
    ASSERT_TRUE(saveRecording(dir.file("q2.dat"), {c}, {}));
    EXPECT_EQ(readIni(dir.file("q2.dat"))["file 0"]["peakCounts"], "0");
}

TEST(PeakRecords, OlderPeakOnlyRecordingWhoseCountExceedsItsRingOpens) {
    // "count" of an older peak-only recording counts every sample; the ring holds the peaks.
    TempDir dir;
    std::string bin;
    const uint32_t samples[3] = {5, 12, 40};
    for (uint32_t s : samples) {
        TDataPointV3 p = reading(s * 10);
        p.CurrentValue2 = 100.0f + float(s);
        // Each stored peak's link field holds its sample index (5, 12, 40), while count=50 counts
        // every sample.
        core::setIntInCurrentValue(p, s);
        bin.append(reinterpret_cast<const char*>(&p), 36);
    }
    dir.write("o 0.bin", bin);
    dir.write("o.dat", "[global]\ndataVersion=3\nmsPerPoint=10\n[file 0]\nname=o 0.bin\nhead=3\n"
                       "tail=0\ncount=50\nsize=10\npeaksPresent=1\npeakCounts=1\n"
                       "saveOnlyPeaks=1\n");
    auto rec = openRecording(dir.file("o.dat"));
    ASSERT_TRUE(rec.errors.empty()) << rec.errors[0];
    TDiskDataBuffer& b = *rec.channels.at(0).buffer;
    // The ring holds 3 records though count says 50, and the open accepts this for a peak-only
    // recording.
    EXPECT_EQ(b.StoredCount(), 3u);
    EXPECT_EQ(b.LogicalCount(), 50u);
    b.PrefetchPeaks(10, 49, 1);
    float peak = 0;
    int64_t pos = 10;
    // The range starts at 10, so the peak at 5 before it leads, then 12 with the value 100 + 12.
    ASSERT_TRUE(b.GetPeak(0, peak, pos));
    EXPECT_EQ(pos, 5);
    ASSERT_TRUE(b.GetPeak(1, peak, pos));
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(peak, 112.0f);
}
