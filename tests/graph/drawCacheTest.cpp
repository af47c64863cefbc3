// A channel keeps the values of a dense page between repaints and reads only the records added
// since: every repaint must equal a drawing by a channel that reads the whole page anew, while
// the ring fills, wraps and is cleared, and while the view and the settings change.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "graphTestSupport.h"

using namespace pyrolog;
using namespace pyrolog::graph;
using pyrolog::test::GraphFixture;
using pyrolog::test::reading;

namespace {

core::TDataPointV3 wavy(uint32_t i, double phase) {
    auto r = reading(i, float(50 + 45 * std::sin(double(i) * 0.037 + phase)));
    r.TemperatureValue1 = float(50 + 30 * std::cos(double(i) * 0.011 + phase));
    r.TemperatureValue2 = float(20 + 10 * std::sin(double(i) * 0.3));
    if (i % 131 == 0)
        r.TemperatureValue =
            std::bit_cast<float>(std::bit_cast<uint32_t>(r.TemperatureValue) | 1u); // crossover
    if (i % 997 == 5) r.TemperatureValue = NAN;
    return r;
}

struct Repaints {
    GraphFixture f;
    std::unique_ptr<TRtGraphBuffer> ch;
    uint32_t next = 0;
    double phase = 0;

    explicit Repaints(uint32_t ring) {
        f.settings.FmaxBufferSize = ring;
        ch = f.channel(0);
        f.scales.setYExtents(0, 100);
    }
    void add(int n) {
        std::vector<core::TDataPointV3> recs;
        for (int k = 0; k < n; ++k)
            recs.push_back(wavy(next++, phase));
        pyrolog::test::fill(*ch, recs);
    }
    void clear(double newPhase) {
        ch->clear();
        next = 0;
        phase = newPhase;
    }
    // The page of `page` records that ends `back` records before the newest, drawn by the
    // channel and by a fresh one over the same recording that reads every record of the page.
    void check(const std::string& what, int64_t page, const DrawSettings& s, int64_t back = 0) {
        SCOPED_TRACE(what);
        f.scales.setXExtents(0, double(page - 1));
        const int64_t start = std::max<int64_t>(ch->getCount() - page - back, 0);
        f.image.fill(Qt::white);
        ch->init();
        const int64_t drawn = f.drawOn(*ch, s, start, 3);
        const QImage kept = f.image.copy();

        TScaledGraph scales = f.scales;
        TRtGraphBuffer fresh(ch->buffer, nullptr, false, gtTemp, scales, 0, f.settings, nullptr);
        scales = f.scales;
        fresh.SetGraphFields(ch->graphFields());
        fresh.hiddenLines = ch->hiddenLines;
        fresh.keepDrawValues(false);
        f.image.fill(Qt::white);
        const int64_t freshDrawn = f.drawOn(fresh, s, start, 3);
        EXPECT_EQ(freshDrawn, drawn);
        EXPECT_GT(drawn, 0);
        EXPECT_TRUE(kept == f.image);
        EXPECT_EQ(ch->hi, fresh.hi);
        EXPECT_EQ(ch->low, fresh.low);
    }
};

} // namespace

TEST(GraphDrawCache, RepaintsAfterNewRecordsWrapAndClearEqualAFreshDrawing) {
    Repaints r(5000);
    DrawSettings s = r.f.drawSettings();
    s.markers = true;
    // Envelope pages (several records per column) and line pages with markers.
    for (int64_t page : {1000, 150, 40}) {
        const std::string p = " page " + std::to_string(page);
        r.clear(double(page));
        r.add(300);
        r.check("first records" + p, page, s);
        for (int k = 0; k < 12; ++k) {
            r.add(k % 3 == 0 ? 1 : 700); // the ring of 5000 wraps on the way
            r.check("tracking " + std::to_string(k) + p, page, s);
        }
        ASSERT_GT(r.ch->Buffer().PointsDropped(), 0u);
        r.check("scrolled back" + p, page, s, 2000);
        r.check("forward again" + p, page, s);
        // Cleared and refilled as far: the page lies at the same places in the run as before,
        // over other values.
        const int before = int(r.next);
        r.clear(1.5 + double(page));
        r.add(before);
        r.check("cleared" + p, page, s);
        r.add(200);
        r.check("after the clear" + p, page, s);
    }
}

TEST(GraphDrawCache, SettingsThatChangeTheValuesAreFollowed) {
    Repaints r(100000);
    r.add(3000);
    DrawSettings s = r.f.drawSettings();
    r.check("plain", 1000, s);
    s.fahrenheit = true;
    r.check("fahrenheit", 1000, s);
    s.advancedMode = true;
    r.check("advanced: three lines", 1000, s);
    r.ch->hiddenLines = TDataFieldSet{params::dtTemp1};
    r.check("one hidden", 1000, s);
    r.ch->SetGraphFields(TDataFieldSet{params::dtTemp2});
    r.check("other fields", 1000, s);
    s.graphType = gtAmbient;
    r.check("ambient", 1000, s);
    s.graphType = gtTemp;
    r.add(10);
    r.check("zoomed in", 300, s);
    r.check("zoomed out", 2500, s);
}
