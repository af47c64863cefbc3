// The statistics window's logic over averaging buffers of its own.
#include <gtest/gtest.h>

#include "app/probeStats.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "support/noProbeLink.h"
#include "support/tempDir.h"

using namespace pyrolog;

namespace {

// Fake source whose online state, second-head flag and averaging switch are plain fields the test
// sets or checks. Its buffer is built with 100.
class TFakeSource : public app::StatsSource {
public:
    TFakeSource(std::string n, bool second) : m_name(std::move(n)), m_second(second) {}
    std::string name() const override { return m_name; }
    bool online() const override { return isOnline; }
    bool secondHead() const override { return m_second; }
    data::TAverageBuffer& buffer() override { return buf; }
    // Records the switch so the test can see what FormShow and FormClose did, and hands inSample
    // to the buffer.
    void setAveraging(bool on, bool inSample) override {
        averaging = on;
        buf.SetInSample(inSample);
    }
    // A zeroed reading with only temperature and the second current set, so each column sees just
    // the value it reads.
    void add(float temp, float current2) {
        core::TDataPointV3 r{};
        r.TemperatureValue = temp;
        r.CurrentValue2 = current2;
        buf.AddSample(r);
    }

    data::TAverageBuffer buf{100};
    bool isOnline = true;
    bool averaging = false;

private:
    std::string m_name;
    bool m_second;
};

// Raw pointers are taken before the owners move into ProbeStats, so the test can still feed and
// inspect the fakes while stats holds them.
struct Sources {
    TFakeSource* a;
    TFakeSource* b;
    std::vector<std::unique_ptr<app::StatsSource>> list;
    Sources() {
        auto x = std::make_unique<TFakeSource>("COM1", false);
        auto y = std::make_unique<TFakeSource>("COM2", true);
        a = x.get();
        b = y.get();
        list.push_back(std::move(x));
        list.push_back(std::move(y));
    }
};

// Two sources give three columns, because COM2 has a second head and gets an extra "COM2(2)"
// column reading the second current.
TEST(ProbeStats, ColumnsFiguresOfflineBlankAndSampleSizeKept) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    cfg.WriteInteger("Stats", "sampleSize", 3);
    Sources s;
    app::ProbeStats stats(std::move(s.list), cfg, false);
    ASSERT_EQ(stats.columns().size(), 3u);
    EXPECT_EQ(stats.columns()[2].header, "COM2(2)");
    EXPECT_TRUE(stats.columns()[2].useCurrent2);

    // The stored sampleSize of 3 is in effect after showing, and averaging is switched on for the
    // sources.
    stats.FormShow(true);
    EXPECT_EQ(stats.sampleSize(), 3);
    EXPECT_TRUE(s.a->averaging);
    for (float t : {1.f, 2.f, 3.f, 4.f})
        s.a->add(t, 0);
    // An offline source gets a column of empty cells, here COM2's first column, cells[1].
    s.b->isOnline = false;
    const auto cells = stats.refresh(false);
    // Depth 3 keeps 2, 3, 4.
    EXPECT_EQ(cells[0],
              (app::ProbeStats::Cells{"3.000", "0.667", "1.000", "2.000", "4.000", "2.000"}));
    EXPECT_EQ(cells[1], app::ProbeStats::Cells{});
    // With true the mean of 3 reads 37.400, which is 3 × 9/5 + 32.
    EXPECT_EQ(stats.refresh(true)[0][0], "37.400");

    // Zero and non-numbers share one message, values over 100000 get another, and no refused value
    // replaces the stored 3.
    EXPECT_EQ(stats.setSampleSize("0"), "Please enter a sample size greater than zero.");
    EXPECT_EQ(stats.setSampleSize("x"), "Please enter a sample size greater than zero.");
    EXPECT_EQ(stats.setSampleSize("100001"), "Attempted to set depth > 100000");
    EXPECT_EQ(stats.sampleSize(), 3);
    // An accepted size returns an empty string. After FormClose averaging is off and 25 is found
    // in [Stats].
    EXPECT_EQ(stats.setSampleSize("25"), "");
    stats.FormClose();
    EXPECT_FALSE(s.a->averaging);
    EXPECT_EQ(cfg.readInteger("Stats", "sampleSize", 0), 25);
}

TEST(ProbeStats, CurrentModeShowsTheSecondHeadsCurrents) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    Sources s;
    // True here selects current mode, so the second-head column shows currents rather than
    // temperatures.
    app::ProbeStats stats(std::move(s.list), cfg, true);
    stats.FormShow(false);
    s.b->add(0, 2e-6f);
    s.b->add(0, 4e-6f);
    const auto cells = stats.refresh(true);
    // Expected text comes from the same formatter, so only the figures are checked: the mean of
    // 2e-6 and 4e-6, and a spread worked out in float as the buffer does.
    EXPECT_EQ(cells[2][0], data::formatStatsValue(3e-6, true));
    EXPECT_EQ(cells[2][5], data::formatStatsValue(float(4e-6) - float(2e-6), true));
    // Clearing empties each source's buffer.
    stats.clearAverages();
    EXPECT_EQ(s.b->buf.count(), 0u);
}

} // namespace

namespace {} // namespace

// A connection change frees the probe threads while the statistics are open: the window's
// sources then show offline probes and reach no freed thread.
TEST(ProbeStats, SourcesOutliveAConnectionChange) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    probe::TThreadCounter counter;
    probe::TThreadList threads(counter);
    threads.Add(std::make_unique<probe::TProbeComm>("COM9", 0, nullptr, nullptr,
                                                    std::make_unique<test::NoProbeLink>("COM9"),
                                                    probe::ProbeEnvironment{}, &threads));
    // The source is built from a reference into the thread list rather than from a thread pointer.
    app::ProbeStats stats(app::probeStatsSources({acquisition::ProbeRef(threads, 0)}), cfg, false);
    stats.FormShow(false);
    ASSERT_EQ(stats.columns().size(), 1u);
    // While the probe is there, the window drives the probe's own averaging and buffer.
    EXPECT_TRUE(threads.Get(0)->averaging);
    threads.Get(0)->avgBuffer.AddSample(core::TDataPointV3{});
    stats.clearAverages();
    EXPECT_EQ(threads.Get(0)->avgBuffer.count(), 0u);
    // Clearing frees the thread the window was driving. A new thread then takes position 0 in the
    // list.
    threads.Clear();
    threads.Add(std::make_unique<probe::TProbeComm>("COM8", 0, nullptr, nullptr,
                                                    std::make_unique<test::NoProbeLink>("COM9"),
                                                    probe::ProbeEnvironment{}, &threads));
    // Position 0 is filled again, yet the window shows the column offline, so the new thread is
    // not picked up.
    EXPECT_EQ(stats.refresh(false)[0], app::ProbeStats::Cells{}) << "shown as offline";
    stats.clearAverages();
    stats.FormClose();
    EXPECT_FALSE(threads.Get(0)->averaging) << "the new connection's thread is not touched";
}
