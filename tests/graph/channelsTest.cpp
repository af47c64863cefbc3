/*
 * Exercises the graph channel: colour shading, palette lookup, colours kept in a config section,
 * index correction after the ring drops records, and drawing onto GraphFixture's 200 by 100 image.
 * Each drawing test fills a channel with readings and sets the logical extents of f.scales. It
 * then calls draw and checks the record count that draw returns, along with pixels located through
 * rowOf, rowHas and countColor. Tests that switch a global flag set it back before the checks that
 * depend on it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "graphTestSupport.h"

using namespace pyrolog;
using namespace pyrolog::graph;
using pyrolog::test::GraphFixture;
using pyrolog::test::reading;

// shade scales each byte on its own by n/d. For example, green 0x80 = 128 becomes 128 × 3/4 = 96 =
// 0x60, and in 0xFF00FF the zero byte stays zero while both 255s become 153 = 0x99.
TEST(GraphColors, PaletteShadesAndConversion) {
    const struct {
        Color c;
        int n, d;
        Color want;
    } cases[] = {
        {0x0000FF, 3, 4, 0x0000BF},                             // 191.25
        {0x0000FF, 3, 5, 0x000099},                             // 153
        {0x008000, 3, 4, 0x006000}, {0x000000, 3, 4, 0x808080}, // black shades to grey
        {0x010101, 1, 2, 0x000000},                             // 0.5 goes to the even neighbour
        {0x030303, 1, 2, 0x020202},                             // 1.5 likewise
        {0xFF00FF, 3, 5, 0x990099},
    };
    for (auto c : cases)
        EXPECT_EQ(shade(c.c, c.n, c.d), c.want) << std::hex << c.c << " " << c.n << "/" << c.d;
    // Index 0 has a fixed colour, and index 17 is expected to wrap onto index 1.
    EXPECT_EQ(paletteColor(0), 0xB27200u);
    EXPECT_EQ(paletteColor(17), paletteColor(1));
    // 0x00BBGGRR: red in the low byte.
    EXPECT_EQ(toQColor(0x0000FF), QColor(255, 0, 0));
    // Packing goes the other way: red 1 lands in the low byte and blue 3 in the high one.
    EXPECT_EQ(fromQColor(QColor(1, 2, 3)), 0x030201u);
}

// Colours come from a section named after the channel index, entries the channel did not read are
// filled with defaults, and edits are written back only outside view-file mode.
TEST(GraphColors, ReadFromTheirSectionAndWrittenBackExceptInAViewer) {
    GraphFixture f;
    // Written before channel 2 exists, so this is the value the channel reads for Temp.
    f.config->WriteInteger("graphColors2", "Temp", 0x123456);
    {
        auto ch = f.channel(2);
        EXPECT_EQ(ch->color_section, "graphColors2");
        EXPECT_EQ(ch->graphColors[lcTemp], 0x123456u);
        // Temp1 and Temp2 are not in the section, so they fall back to palette colour 2 shaded by
        // 3/4 and 3/5.
        EXPECT_EQ(ch->graphColors[lcTemp1], shade(paletteColor(2), 3, 4));
        EXPECT_EQ(ch->graphColors[lcTemp2], shade(paletteColor(2), 3, 5));
        // Current follows the Temp value read from the config, and Current2 follows the Temp2
        // default.
        EXPECT_EQ(ch->graphColors[lcCurrent], 0x123456u);
        EXPECT_EQ(ch->graphColors[lcCurrent2], ch->graphColors[lcTemp2]);
        ch->graphColors[lcTemp1] = 0x00AA00;
    }
    // By the time the channel is gone, the edit and the defaulted entries (here Current2) are in
    // the config.
    EXPECT_EQ(f.config->readInteger("graphColors2", "Temp1", 0), 0x00AA00);
    EXPECT_EQ(f.config->readInteger("graphColors2", "Current2", 0),
              int(shade(paletteColor(2), 3, 5)));
    // In a viewer the edit below must not reach the config, so Temp1 keeps 0x00AA00.
    core::globals().viewFileMode = true;
    {
        auto ch = f.channel(2);
        ch->graphColors[lcTemp1] = 0x0000AA;
    }
    core::globals().viewFileMode = false;
    EXPECT_EQ(f.config->readInteger("graphColors2", "Temp1", 0), 0x00AA00);
}

// The ring holds 10 records, so adding 15 overwrites the first 5.
TEST(GraphChannel, AdjustIndexForDroppedFollowsTheRing) {
    GraphFixture f;
    f.settings.FmaxBufferSize = 10;
    auto ch = f.channel(0);
    std::vector<core::TDataPointV3> recs;
    for (uint32_t i = 0; i < 15; ++i)
        recs.push_back(reading(i, float(i)));
    pyrolog::test::fill(*ch, recs); // 5 records pushed out
    ASSERT_EQ(ch->Buffer().PointsDropped(), 5);
    // 8 − 5 = 3. The second call returns 8 because no record has been dropped since the first
    // call.
    EXPECT_EQ(ch->AdjustIndexForDropped(8), 3);
    EXPECT_EQ(ch->AdjustIndexForDropped(8), 8); // nothing dropped since
    pyrolog::test::fill(*ch, {reading(15, 1), reading(16, 1), reading(17, 1)});
    // Three more records drop, and 2 − 3 would be negative, so the index is clamped to 0.
    EXPECT_EQ(ch->AdjustIndexForDropped(2), 0); // the record at 2 is gone
}

// draw returns how many records it covered. With X extents 0..width−1 there is one logical unit
// per record, so a page starting at `start` covers min(width, 10000 − start) records.
TEST(GraphChannel, DrawsAtMostAboutFourThousandPositions) {
    GraphFixture f;
    auto ch = f.channel(0);
    std::vector<core::TDataPointV3> recs;
    for (uint32_t i = 0; i < 10000; ++i)
        recs.push_back(reading(i, float(i % 100)));
    pyrolog::test::fill(*ch, recs);
    f.scales.setYExtents(0, 100);
    const struct {
        double width;
        int64_t start, want;
    } cases[] = {
        // 200 pixel columns: wider pages are drawn as an envelope of every record.
        {10000, 0, 10000}, {4000, 0, 4000},
        {20000, 0, 10000}, // wider than the data: stops at the last record
        {200, 9950, 50},   // the page runs past the end
        {200, 10000, 0},   // starts past the end
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " from " << c.start);
        f.scales.setXExtents(0, c.width - 1);
        EXPECT_EQ(f.drawOn(*ch, f.drawSettings(), c.start), c.want);
    }
}

// The plot is 100 rows over 0..10, so 0 falls on the bottom row, 99. Values far outside the range
// are clamped to 20000 below or −20000 above, so any finite value still gives an int. Non-finite
// values give no row and return false.
TEST(GraphChannel, RowsAreClampedAndNonNumbersHaveNone) {
    TScaledGraph g;
    g.setPhysSize(100, 100);
    g.setYExtents(0, 10);
    int row = 0;
    ASSERT_TRUE(rowOf(g, -5000, row));
    EXPECT_EQ(row, 20000);
    ASSERT_TRUE(rowOf(g, 1e30, row));
    EXPECT_EQ(row, -20000);
    ASSERT_TRUE(rowOf(g, 0, row));
    EXPECT_EQ(row, 99);
    EXPECT_FALSE(rowOf(g, std::nan(""), row));
    EXPECT_FALSE(rowOf(g, INFINITY, row));
}

// fillValues returns how many values it wrote, in field order, after hidden fields are skipped.
// The test expects only the first field outside advanced mode.
TEST(GraphChannel, ValuesFollowTypeSelectionHiddenLinesAndAdvancedMode) {
    GraphFixture f;
    auto ch = f.channel(0);
    auto r = reading(0, 100);
    r.TemperatureValue1 = 101;
    r.TemperatureValue2 = 102;
    std::array<double, 3> v{};
    DrawSettings s = f.drawSettings();
    ch->SetGraphFields({params::dtTemp, params::dtTemp1, params::dtTemp2});
    EXPECT_EQ(ch->fillValues(r, gtTemp, s, v), 1);
    s.advancedMode = true;
    // Advanced mode gives all three fields, so v[2] is TemperatureValue2 = 102.
    EXPECT_EQ(ch->fillValues(r, gtTemp, s, v), 3);
    EXPECT_EQ(v[2], 102);
    ch->hiddenLines.include(params::dtTemp);
    // Hiding dtTemp drops it and the later fields move up, so v[0] becomes TemperatureValue1.
    ASSERT_EQ(ch->fillValues(r, gtTemp, s, v), 2);
    EXPECT_EQ(v[0], 101);
    std::array<Color, 3> c{};
    // fillColors skips the same hidden field, so its first colour is the Temp1 colour.
    ASSERT_EQ(ch->fillColors(gtTemp, c), 2);
    EXPECT_EQ(c[0], ch->graphColors[lcTemp1]);
    s.fahrenheit = true;
    // Ambient uses the reading's Ambient2 = 30 C, and 30 × 9/5 + 32 = 86 F.
    EXPECT_EQ(ch->fillValues(r, gtAmbient, s, v), 1);
    EXPECT_DOUBLE_EQ(v[0], 86); // electronics 30 C
    s.allowNegative = false;
    ch->SetGraphFields({params::dtCurrent2});
    // Currents are drawn as log10: CurrentValue2 = 1e-7 gives −7.
    ASSERT_EQ(ch->fillValues(r, gtCurrent, s, v), 1);
    EXPECT_NEAR(v[0], -7, 1e-6);
}

// The only field that would show outside advanced mode is hidden, so nothing is drawn and every
// pixel of the 200 × 100 image stays white.
TEST(GraphChannel, HiddenTempWithoutAdvancedModeDrawsNothing) {
    GraphFixture f;
    auto ch = f.channel(0);
    pyrolog::test::fill(*ch, {reading(0, 50), reading(1, 60), reading(2, 70)});
    ch->SetGraphFields({params::dtTemp, params::dtTemp1});
    ch->hiddenLines.include(params::dtTemp);
    f.scales.setXExtents(0, 2);
    f.scales.setYExtents(0, 100);
    EXPECT_EQ(f.drawOn(*ch, f.drawSettings()), 0);
    EXPECT_EQ(f.countColor(qRgb(255, 255, 255)), 200 * 100);
}

// The Y range −17..−2 holds log10 of the readings' currents, −6 and −7. Marking the recording as
// carrying variance makes draw return 0.
TEST(GraphChannel, CurrentsOfPeakOrVarianceRecordingsAreNotDrawn) {
    GraphFixture f;
    auto ch = f.channel(0, gtCurrent);
    pyrolog::test::fill(*ch, {reading(0, 50), reading(1, 60)});
    f.scales.setXExtents(0, 1);
    f.scales.setYExtents(-17, -2);
    EXPECT_GT(f.drawOn(*ch, f.drawSettings(gtCurrent)), 0);
    ch->changeRecording([](data::TDiskDataBuffer& b) { b.has_variance = true; });
    EXPECT_EQ(f.drawOn(*ch, f.drawSettings(gtCurrent)), 0);
}

// Three channels in their palette colours, each a flat line at its own temperature.
TEST(GraphChannel, RenderedChannelsShowTheirLinesInTheirColours) {
    GraphFixture f;
    f.scales.setXExtents(0, 99);
    f.scales.setYExtents(0, 100);
    // Each channel is drawn onto the same image in turn, so all three lines must survive the later
    // drawings.
    const float temps[3] = {20, 50, 80};
    std::vector<std::unique_ptr<TRtGraphBuffer>> chans;
    for (int c = 0; c < 3; ++c) {
        chans.push_back(f.channel(c));
        std::vector<core::TDataPointV3> recs;
        for (uint32_t i = 0; i < 100; ++i)
            recs.push_back(reading(i, temps[c]));
        pyrolog::test::fill(*chans.back(), recs);
        f.drawOn(*chans.back(), f.drawSettings());
    }
    for (int c = 0; c < 3; ++c) {
        const QRgb want = toQColor(paletteColor(c)).rgb();
        int row = 0;
        ASSERT_TRUE(rowOf(f.scales, temps[c], row));
        EXPECT_TRUE(f.rowHas(row, want)) << "channel " << c;
        // A flat line over 100 records covers nearly every one of the 200 columns.
        EXPECT_GE(f.countColor(want), 190) << "channel " << c; // ~one row across the image
    }
}

// A set low mantissa bit in the temperature marks a crossover, which is drawn as a circle instead
// of an X.
TEST(GraphChannel, CrossoverReadingsGetACircleMarker) {
    for (bool crossover : {false, true}) {
        GraphFixture f;
        auto ch = f.channel(0);
        auto r = reading(0, 50);
        if (crossover)
            r.TemperatureValue = std::bit_cast<float>(std::bit_cast<uint32_t>(50.0f) | 1u);
        pyrolog::test::fill(*ch, {r});
        f.scales.setXExtents(0, 9);
        f.scales.setYExtents(0, 100);
        DrawSettings s = f.drawSettings();
        s.markers = true;
        s.lines = false;
        // xOffset 100 shifts record 0 from column 0 to column 100, which the pixel probes at
        // column 103 rely on.
        ASSERT_EQ(f.drawOn(*ch, s, 0, 100), 1);
        int row = 0;
        rowOf(f.scales, 50, row);
        const QRgb first = toQColor(paletteColor(0)).rgb(); // the first channel colour
        // A circle of radius 3 passes (x + 3, y); the X does not, but passes (x + 3, y + 3).
        EXPECT_EQ((f.image.pixel(103, row) & 0xFFFFFF) == (first & 0xFFFFFF), crossover);
        EXPECT_EQ((f.image.pixel(103, row + 3) & 0xFFFFFF) == (first & 0xFFFFFF), !crossover);
    }
}

// Every tenth record, starting at 5, carries a mean and deviation in Temp1 and Temp2. The other
// records hold zeros there, and the test expects only the ten carrying records to be drawn.
TEST(GraphChannel, VarianceRecordingDrawsStepsAndLearnsTheirWidth) {
    GraphFixture f;
    auto ch = f.channel(0, gtPeakTemp);
    std::vector<core::TDataPointV3> recs;
    for (uint32_t i = 0; i < 100; ++i) {
        core::TDataPointV3 p = reading(i, 60);
        p.TemperatureValue1 = 0;
        p.TemperatureValue2 = 0;
        if (i % 10 == 5) {
            p.TemperatureValue1 = 50; // mean
            p.TemperatureValue2 = 10; // deviation
        }
        recs.push_back(p);
    }
    pyrolog::test::fill(*ch, recs);
    ch->changeRecording([](data::TDiskDataBuffer& b) { b.has_variance = true; });
    // Zeroed so the check below shows the count taken from this drawing.
    ch->var_points = 0;
    f.scales.setXExtents(0, 99);
    f.scales.setYExtents(0, 100);
    EXPECT_EQ(f.drawOn(*ch, f.drawSettings(gtPeakTemp)), 10);
    EXPECT_EQ(ch->var_points, 10);
    const QRgb colour = toQColor(paletteColor(0)).rgb(); // the first channel colour
    // Mean 50 ± deviation 10 spans rows 40 to 60, and nothing reaches 70.
    for (double v : {40.0, 50.0, 60.0}) {
        int row = 0;
        rowOf(f.scales, v, row);
        EXPECT_TRUE(f.rowHas(row, colour)) << v;
    }
    int row70 = 0;
    rowOf(f.scales, 70, row70);
    EXPECT_FALSE(f.rowHas(row70, colour));
}

// Full peak recording: back-links as the probe produces them, peaks at 2 and 7.
TEST(GraphChannel, PeaksAreDrawnInTheDisplayUnit) {
    GraphFixture f;
    // The global unit is switched on while the channel is created and drawn, and set back before
    // the pixel checks.
    core::globals().useFahrenheit = true;
    auto ch = f.channel(0, gtPeakTemp);
    const uint32_t links[10] = {1, 2, 3, 1, 2, 3, 4, 5, 1, 2};
    std::vector<core::TDataPointV3> recs;
    for (uint32_t i = 0; i < 10; ++i) {
        core::TDataPointV3 p = reading(i, 20);
        // The back-link is stored in the current field, and CurrentValue2 holds either a peak or
        // the no-peak marker.
        core::setIntInCurrentValue(p, links[i]);
        p.CurrentValue2 = (i == 2 || i == 7) ? 100.0f : core::noPeakMarker;
        recs.push_back(p);
    }
    pyrolog::test::fill(*ch, recs);
    ch->changeRecording([](data::TDiskDataBuffer& b) { b.has_peaks = true; });
    f.scales.setXExtents(0, 9);
    f.scales.setYExtents(0, 300);
    DrawSettings s = f.drawSettings(gtPeakTemp);
    s.fahrenheit = true;
    // Only the two peaks are drawn. 100 C shows at 100 × 9/5 + 32 = 212 F.
    EXPECT_EQ(f.drawOn(*ch, s), 2);
    core::globals().useFahrenheit = false;
    int row = 0;
    rowOf(f.scales, 212, row);
    EXPECT_TRUE(f.rowHas(row, toQColor(paletteColor(0)).rgb()));
    // The no-peak marker is never drawn.
    rowOf(f.scales, 0, row);
    EXPECT_FALSE(f.rowHas(row, toQColor(paletteColor(0)).rgb()));
}

// The restart flag is already set, so draw must leave by throwing ERestartDrawing rather than
// return a count.
TEST(GraphChannel, RestartAbortsTheDrawing) {
    GraphFixture f;
    auto ch = f.channel(0);
    std::vector<core::TDataPointV3> recs(20000, reading(0, 10));
    pyrolog::test::fill(*ch, recs);
    f.scales.setXExtents(0, 19999);
    f.scales.setYExtents(0, 100);
    std::atomic<bool> restart{true};
    DrawSettings s = f.drawSettings();
    s.restart = &restart;
    EXPECT_THROW(f.drawOn(*ch, s), ERestartDrawing);
}

// Draws the legend for 0..100 into a 60-pixel strip and expects 5 ticks, 0 to 80 in steps of 20.
// The title must darken some of the top 12 rows.
TEST(GraphLegend, LinearAxisTicksAndTitle) {
    GraphFixture f;
    auto ch = f.channel(0);
    f.scales.setYExtents(0, 100);
    QImage strip(60, 100, QImage::Format_RGB32);
    strip.fill(Qt::white);
    QPainter p(&strip);
    p.setPen(Qt::black);
    TTickInfo ticks;
    ch->legend(10, 39, ticks, f.drawSettings(), p);
    p.end();
    // Ticks every 20 degrees: 0 sits on the bottom row, 100 just above the plot (no tick).
    EXPECT_EQ(ticks.count, 5);
    int dark = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 60; ++x)
            dark += qGray(strip.pixel(x, y)) < 128;
    EXPECT_GT(dark, 5); // the title "(DEG.C)"
}

// 16000 records (the most read whole) across 200 columns: every record counts, so a single high and
// a single low reading reach their rows in their own columns and nowhere else; the line runs
// through the means.
TEST(GraphChannel, DensePageIsDrawnAsAnEnvelopeOfEveryRecord) {
    GraphFixture f;
    auto ch = f.channel(0);
    // Every record reads 50 except one spike up to 90 and one down to 10.
    std::vector<core::TDataPointV3> recs(size_t(maxEnvelopeRecords), reading(0, 50));
    recs[5003].TemperatureValue = 90;
    recs[14007].TemperatureValue = 10;
    pyrolog::test::fill(*ch, recs);
    f.scales.setXExtents(0, double(maxEnvelopeRecords - 1));
    f.scales.setYExtents(0, 100);
    DrawSettings s = f.drawSettings();
    s.markers = true; // too dense for markers: none are drawn
    // The count covers every record, even though far more records than columns are on the page.
    EXPECT_EQ(f.drawOn(*ch, s), maxEnvelopeRecords);
    auto columnsReaching = [&](double value) {
        int row = 0;
        rowOf(f.scales, value, row);
        std::vector<int> cols;
        for (int x = 0; x < f.image.width(); ++x)
            if (qGray(f.image.pixel(x, row)) < 250) cols.push_back(x);
        return cols;
    };
    // Each spike shows only in the column of its own record, so the envelope neither loses it nor
    // smears it into neighbouring columns.
    EXPECT_EQ(columnsReaching(90), std::vector<int>{f.scales.xLogToPhys(5003)});
    EXPECT_EQ(columnsReaching(10), std::vector<int>{f.scales.xLogToPhys(14007)});
    int row50 = 0;
    rowOf(f.scales, 50, row50);
    EXPECT_GE(f.countColor(toQColor(paletteColor(0)).rgb()), 190);
    EXPECT_TRUE(f.rowHas(row50, toQColor(paletteColor(0)).rgb()));
    // No marker crosses: a few rows off the line only the spans show.
    EXPECT_EQ(columnsReaching(55), std::vector<int>{f.scales.xLogToPhys(5003)});
    EXPECT_EQ(columnsReaching(45), std::vector<int>{f.scales.xLogToPhys(14007)});
}

// A reading without a value (not a number, infinite) anywhere on the page, also the first,
// leaves a gap and nothing else: the rest of the channel is drawn.
TEST(GraphChannel, NonFiniteReadingsLeaveGapsWhereverTheyAre) {
    // first = 1 puts the bad value on record 0 and first = 0 on record 1, with a second bad value
    // on record 20 in both runs.
    for (int first : {0, 1}) {
        for (float bad : {NAN, INFINITY}) {
            SCOPED_TRACE(testing::Message() << "first " << first << " value " << bad);
            GraphFixture f;
            auto ch = f.channel(0);
            std::vector<core::TDataPointV3> recs(50, reading(0, 50));
            recs[size_t(1 - first)].TemperatureValue = bad;
            recs[20].TemperatureValue = bad;
            pyrolog::test::fill(*ch, recs);
            f.scales.setXExtents(0, 49);
            f.scales.setYExtents(0, 100);
            // Records without a value still count as drawn, and the line resumes after each gap.
            EXPECT_EQ(f.drawOn(*ch, f.drawSettings()), 50);
            int row = 0;
            rowOf(f.scales, 50, row);
            EXPECT_GT(f.countColor(toQColor(paletteColor(0)).rgb()), 150);
        }
    }
}
