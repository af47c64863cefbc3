/*
 * Exercises the in-memory buffers that readings pass through: the fixed-size ring, the staging
 * buffer sized from the sampling rate, the fixed-size record file, and the moving-average window
 * with its running extremes, noise and statistics figures. Each test builds its own buffer and
 * feeds it readings made by temp, then checks counts, positions and derived figures against
 * numbers worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "data/dataError.h"
#include "data/exBuffers.h"
#include "support/tempDir.h"

using namespace pyrolog::data;

namespace {
// Only TimeStamp and TemperatureValue are set here, so tests that read other fields set them
// themselves.
TDataPointV3 temp(float t, uint32_t ts = 0) {
    TDataPointV3 p;
    p.TimeStamp = ts;
    p.TemperatureValue = t;
    return p;
}
} // namespace

// With room for one reading, head and tail stay at slot 0 and each new sample replaces the last,
// so only the fourth (3) remains.
TEST(DataPointBuffer, RingOfOneHoldsTheNewestOnly) {
    TDataPointBuffer b(1);
    for (int i = 0; i < 4; ++i)
        b.AddSample(temp(float(i)));
    EXPECT_EQ(b.count(), 1u);
    EXPECT_EQ(b.head(), 0u);
    EXPECT_EQ(b.tail(), 0);
    EXPECT_EQ(b.at(0).TemperatureValue, 3.0f);
}

// Capacity 7 with samples 0 to 9: the three oldest are overwritten, so head and tail both sit at
// slot 3, and at() counts from the oldest: index 0 reads 3, index 6 reads 9.
TEST(DataPointBuffer, OverwritesTheOldestWhenFull) {
    TDataPointBuffer b(7);
    for (int i = 0; i < 7 + 3; ++i)
        b.AddSample(temp(float(i)));
    EXPECT_EQ(b.count(), 7u);
    EXPECT_EQ(b.tail(), 3);
    EXPECT_EQ(b.head(), 3u);
    EXPECT_EQ(b.at(0).TemperatureValue, 3.0f);
    EXPECT_EQ(b.at(6).TemperatureValue, 9.0f);
}

TEST(DataPointBuffer, LegalIdxFoldsOnce) {
    TDataPointBuffer b(10);
    // LegalIdx adds or subtracts the size once and no more: -1 becomes 9 and 10 becomes 0, but -11
    // gives -1 and 20 gives 10, both still out of range.
    const struct { int in, out; } cases[] = {{-1, 9}, {10, 0}, {5, 5}, {-11, -1}, {20, 10}, {0, 0}};
    for (auto c : cases)
        EXPECT_EQ(b.LegalIdx(c.in), c.out) << c.in;
}

// A tenth of the rate, with halves rounded to even and a floor of one: 25 gives 2.5 and then 2, 15
// gives 1.5 and then 2, and 4, 0, 1/60 and -5 all give 1.
TEST(TemporaryBuffer, CapacityIsATenthOfTheRateRoundedToEven) {
    const struct {
        double rate;
        uint32_t cap;
    } cases[] = {{4, 1}, {25, 2}, {15, 2}, {1000, 100}, {0, 1}, {1.0 / 60, 1}, {-5, 1}};
    for (auto c : cases)
        EXPECT_EQ(TTemporaryBuffer(c.rate).capacity(), c.cap) << c.rate;
}

// Adding to a full buffer throws and keeps the five readings; shrinking to capacity 3 leaves two
// readings from the start, so index 1 is still the second one added.
TEST(TemporaryBuffer, OverflowAndShrink) {
    TTemporaryBuffer t(50); // capacity 5
    for (int i = 0; i < 5; ++i)
        t.AddPoint(temp(float(i)));
    EXPECT_TRUE(t.Full());
    try {
        t.AddPoint(temp(9));
        FAIL();
    } catch (const EDataError& e) {
        EXPECT_STREQ(e.what(), "Temporary buffer overflow");
    }
    EXPECT_EQ(t.count(), 5u);
    t.NewUserRate(30); // capacity 3 keeps the first two
    EXPECT_EQ(t.capacity(), 3u);
    EXPECT_EQ(t.count(), 2u);
    EXPECT_EQ(t.GetPtrForIndex(1)->TemperatureValue, 1.0f);
}

// Records are 36 bytes, so three make 108. After Seek(2) only one record is left to read, and
// ReadAt reads at a record index. The 50-byte file holds one whole record. Once an open fails,
// Read and Write both return 0.
TEST(WinFile, RecordsAndPositions) {
    pyrolog::test::TempDir dir;
    TWinFile f;
    TDataPointV3 recs[3] = {temp(1), temp(2), temp(3)};
    ASSERT_TRUE(f.Open(dir.file("r.bin"), faWrite, 36));
    EXPECT_EQ(f.Write(recs, 3), 3u);
    f.Close();
    EXPECT_EQ(dir.read("r.bin").size(), 108u);

    TWinFile r;
    ASSERT_TRUE(r.Open(dir.file("r.bin"), faRead, 36));
    ASSERT_TRUE(r.Seek(2));
    TDataPointV3 got[3];
    EXPECT_EQ(r.Read(got, 3), 1u); // only one record is left
    EXPECT_EQ(got[0].TemperatureValue, 3.0f);
    EXPECT_EQ(r.ReadAt(1, got, 1), 1u);
    EXPECT_EQ(got[0].TemperatureValue, 2.0f);

    // A short file reports whole records only.
    dir.write("short.bin", std::string(50, 'x'));
    TWinFile s;
    ASSERT_TRUE(s.Open(dir.file("short.bin"), faRead, 36));
    EXPECT_EQ(s.Read(got, 2), 1u);

    TWinFile missing;
    EXPECT_FALSE(missing.Open(dir.file("none.bin"), faReadWrite, 36));
    EXPECT_EQ(missing.Read(got, 1), 0u);
    EXPECT_EQ(missing.Write(got, 1), 0u);
}

// With depth 3 the window after 1 to 4 is 2, 3, 4, giving mean 3, noise 2/3 and standard deviation
// 1. One sample gives noise 0 and leaves sd as it was, and an empty buffer averages to 0.
TEST(AverageBuffer, MovingAverageAndNoise) {
    TAverageBuffer b(3);
    for (float v : {1.f, 2.f, 3.f, 4.f})
        b.AddSample(temp(v));
    TDataPointV3 d{};
    b.Average(d);
    EXPECT_FLOAT_EQ(d.TemperatureValue, 3.0f);
    float sd = -1;
    EXPECT_NEAR(b.PseudoRMS(true, false, sd), 2.0 / 3.0, 1e-6);
    EXPECT_FLOAT_EQ(sd, 1.0f);

    TAverageBuffer one(3);
    one.AddSample(temp(5));
    sd = 42;
    EXPECT_EQ(one.PseudoRMS(true, false, sd), 0.0f);
    EXPECT_EQ(sd, 42.0f);
    TAverageBuffer none(3);
    none.Average(d);
    EXPECT_EQ(d.TemperatureValue, 0.0f);
}

TEST(AverageBuffer, SetDepth) {
    TAverageBuffer b(3);
    for (float v : {1.f, 2.f, 3.f})
        b.AddSample(temp(v));
    // Raising the depth keeps all three readings in order, so after 6 arrives the window is 1, 2,
    // 3, 6, whose mean is 3.
    b.SetDepth(10); // keeps all, oldest first, sums follow
    EXPECT_EQ(b.count(), 3u);
    EXPECT_EQ(b.at(0).TemperatureValue, 1.0f);
    b.AddSample(temp(6));
    TDataPointV3 d{};
    b.Average(d);
    EXPECT_FLOAT_EQ(d.TemperatureValue, 3.0f);

    float mn, mx;
    b.getTempExtrema(mn, mx); // reset by the depth change, then 6 arrived
    EXPECT_EQ(mn, 6.0f);
    EXPECT_EQ(mx, 6.0f);

    // Depth 0 acts as 1. A depth above 100000 throws and leaves the size unchanged.
    b.SetDepth(0); // as 1: the newest only
    EXPECT_EQ(b.count(), 1u);
    b.Average(d);
    EXPECT_EQ(d.TemperatureValue, 6.0f);
    try {
        b.SetDepth(100001);
        FAIL();
    } catch (const EDataError& e) {
        EXPECT_STREQ(e.what(), "Attempted to set depth > 100000");
    }
    EXPECT_EQ(b.size(), 1u);
}

// Extremes run from the last reset, not over the window: depth 1 still reports 1 and 9.
// SetInSample(true) limits them to the window.
TEST(AverageBuffer, Extremes) {
    TAverageBuffer b(1);
    for (float v : {5.f, 1.f, 9.f})
        b.AddSample(temp(v));
    float mn, mx;
    b.getTempExtrema(mn, mx); // since the last reset, not only the window
    EXPECT_EQ(mn, 1.0f);
    EXPECT_EQ(mx, 9.0f);
    b.SetInSample(true);
    b.getTempExtrema(mn, mx);
    EXPECT_EQ(mn, 9.0f);
    EXPECT_EQ(mx, 9.0f);
    b.SetInSample(false);
    b.Clear();
    b.getTempExtrema(mn, mx);
    // After Clear, and for an empty window, the extremes are 1.0e10 and -1000. Because the maximum
    // starts at -1000, a single reading of -1500 leaves it at -1000.
    EXPECT_EQ(mn, 1.0e10f);
    EXPECT_EQ(mx, -1000.0f);
    b.SetInSample(true);
    b.getTempExtrema(mn, mx); // empty window
    EXPECT_EQ(mn, 1.0e10f);
    EXPECT_EQ(mx, -1000.0f);

    TAverageBuffer cold(4);
    cold.AddSample(temp(-1500));
    cold.getTempExtrema(mn, mx);
    EXPECT_EQ(mn, -1500.0f);
    EXPECT_EQ(mx, -1000.0f);
}

// Depth 2 over 100000 readings near 1e6 that step by 0.1: noise and sd must stay non-negative and
// not NaN.
TEST(AverageBuffer, RunningSumsNeverGoNegativeAfterManyReadings) {
    // The variance figure comes from deviations around the mean, so rounding in the running sums
    // cannot make it negative or NaN.
    TAverageBuffer b(2);
    for (int i = 0; i < 100000; ++i)
        b.AddSample(temp(1.0e6f + float(i % 3) * 0.1f));
    float sd = -1;
    const float noise = b.PseudoRMS(true, false, sd);
    EXPECT_GE(noise, 0.0f);
    EXPECT_GE(sd, 0.0f);
    EXPECT_FALSE(std::isnan(sd));
}

// NaN and both infinities make the average non-finite only while they are among the three readings
// held. Once 5 and 6 push the bad one out, temperature and current average to 5 and 5e-6, with
// noise 2/3 and sd 1, so nothing lingers in the sums.
TEST(AverageBuffer, ANonFiniteReadingCountsOnlyWhileItIsInTheWindow) {
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        TAverageBuffer b(3);
        for (float t : {1.0f, 2.0f, bad, 4.0f}) {
            TDataPointV3 p = temp(t);
            p.CurrentValue = t * 1e-6f; // a second averaged field carries it too
            b.AddSample(p);
        }
        TDataPointV3 avg{};
        b.Average(avg);
        EXPECT_FALSE(std::isfinite(avg.TemperatureValue)) << "held: 2, bad, 4";
        for (float t : {5.0f, 6.0f}) {
            TDataPointV3 p = temp(t);
            p.CurrentValue = t * 1e-6f;
            b.AddSample(p);
        }
        b.Average(avg); // held: 4, 5, 6
        EXPECT_FLOAT_EQ(avg.TemperatureValue, 5.0f);
        EXPECT_FLOAT_EQ(avg.CurrentValue, 5e-6f);
        float sd = 0;
        EXPECT_NEAR(b.PseudoRMS(true, false, sd), 2.0f / 3, 1e-6);
        EXPECT_FLOAT_EQ(sd, 1.0f);
    }
}

// Readings of 100, 110 and 120 Celsius give mean 230, min 212 and max 248 Fahrenheit. The spread
// of 20 becomes 36, and sd 10 becomes 18. With false, formatStatsValue gives three decimals.
TEST(StatsFigures, TemperatureColumnInFahrenheit) {
    TAverageBuffer b(3);
    for (float v : {100.f, 110.f, 120.f})
        b.AddSample(temp(v));
    const TStatsFigures f = statsFigures(b, false, false, true);
    EXPECT_DOUBLE_EQ(f.mean, 230.0);
    EXPECT_DOUBLE_EQ(f.min, 212.0);
    EXPECT_DOUBLE_EQ(f.max, 248.0);
    EXPECT_DOUBLE_EQ(f.peakToPeak, 36.0);
    // Noise and standard deviation are differences: 9/5 of their Celsius figures.
    EXPECT_NEAR(f.noise, 20.0 / 3.0 * 9 / 5, 1e-4);
    EXPECT_NEAR(f.stdDev, 18.0, 1e-4);
    EXPECT_EQ(formatStatsValue(f.mean, false), "230.000");
}

// With both flags set, only CurrentValue2 is used: 1e-6 and 3e-6 give mean 2e-6, and CurrentValue
// of 1 plays no part. With true, formatting gives five decimals and an exponent with no plus sign.
TEST(StatsFigures, CurrentColumnOfTheSecondHead) {
    TAverageBuffer b(3);
    for (float v : {1e-6f, 3e-6f}) {
        TDataPointV3 p{};
        p.CurrentValue = 1;
        p.CurrentValue2 = v;
        b.AddSample(p);
    }
    const TStatsFigures f = statsFigures(b, true, true, true);
    EXPECT_NEAR(f.mean, 2e-6, 1e-12);
    EXPECT_NEAR(f.peakToPeak, 2e-6, 1e-12);
    EXPECT_EQ(formatStatsValue(2e-6, true), "2.00000E-06");
    EXPECT_EQ(formatStatsValue(1234.5, true), "1.23450E03");
}
