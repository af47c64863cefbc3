/*
 * Exercises GraphView, which maps channel recordings onto a pixel plot, through its time ticks and
 * labels, zoom and its undo stack, mouse and wheel gestures, tracking, scroll bars, graph type
 * switches and rendering. Each test builds a ViewFixture, which resets the shared globals, fixes a
 * 10-second page and sizes the view at 400 by 200 pixels, then adds channels whose readings lie 10
 * ms apart. Most expected numbers come from that geometry: setTimeBase(10) gives 1000 points per
 * page, so each pixel column covers 2.5 points. Tests write settings.dispLow and dispHigh
 * directly, then call applyValueLimits or a gesture so the view picks them up.
 */
#include <gtest/gtest.h>

#include "graph/graphTestSupport.h"
#include "graph/graphView.h"
#include "graph/hzInfo.h"

using namespace pyrolog;
using namespace pyrolog::app;
using namespace pyrolog::graph;
using pyrolog::test::reading;

namespace {

struct ViewFixture : pyrolog::test::GraphFixture {
    // Declared before view, so members are destroyed in reverse order and the view goes before the
    // channels it draws.
    TChannelList list;
    std::unique_ptr<GraphView> view;

    ViewFixture() {
        // These globals are process-wide and some tests change them, so every fixture starts from
        // the same flags.
        core::globals().serviceMode = false;
        core::globals().allowNegative = false;
        settings.SettimeUnits(2);
        // A 10-second extent at 10 ms per reading is the 1000-point page the tests assume; with
        // xautoUnits the view picks seconds or minutes itself, as TimeBaseUnitsAndPixelsForTime
        // checks.
        settings.SettimeExtent(10);
        settings.xautoUnits = true;
        view = std::make_unique<GraphView>(list, settings);
        // 400 by 200 pixels: a value range of 0..200 maps one unit to each row, and 1000 points
        // fill 400 columns at 2.5 points each.
        view->setSizes(400, 200, 60);
    }
    // A channel holding these temperatures, one per 10 ms.
    TRtGraphBuffer& addChannel(const std::vector<float>& temps) {
        // Channels draw through the view's mapping.
        auto ch = std::make_unique<TRtGraphBuffer>(
            data::makeRecording(
                channelRecording(nullptr, false, list.Count(), settings, dir.str())),
            nullptr, false, gtTemp, view->Scales, list.Count(), settings, config.get());
        // Reading i is stamped at i * 10 ms, so 100 readings make one second.
        std::vector<core::TDataPointV3> recs;
        for (size_t i = 0; i < temps.size(); ++i)
            recs.push_back(reading(uint32_t(i * 10), temps[i]));
        pyrolog::test::fill(*ch, recs);
        list.Add(std::move(ch));
        // Tells the view how many readings now exist; scroll ranges and tracking depend on this
        // count.
        view->readingAdded(int64_t(temps.size()));
        // The channel was moved into the list, so the reference is taken from the list's last
        // entry.
        return *list.Get(list.Count() - 1);
    }
};

} // namespace

// timeTicks picks a round step for the visible span and a label format with as many decimals as
// the step needs: a 0.4-second span gets 0.1 steps and "0.0", a 25-second span gets 5 and "0".
TEST(GraphViewTime, TickStepsAndFormats) {
    const struct {
        double left, right;
        double step;
        const char* fmt;
    } cases[] = {
        {0, 0.4, 0.1, "0.0"},    {0, 25, 5, "0"},          {0, 40, 10, "0"},
        {3, 3.04, 0.01, "0.00"}, {12.3, 13.3, 0.1, "0.0"}, {0, 2.5, 0.5, "0.0"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ".." << c.right);
        TimeTicks t;
        ASSERT_TRUE(timeTicks(c.left, c.right, true, t));
        EXPECT_NEAR(t.step, c.step, c.step * 1e-9);
        EXPECT_EQ(t.fmt, c.fmt);
        // The first tick is the first step multiple at or right of the left edge, so it lies less
        // than one step inside it, e.g. 12.3 for 12.3..13.3.
        EXPECT_GE(t.first, c.left);
        EXPECT_LT(t.first - c.left, t.step);
    }
    TimeTicks t;
    // An empty span has no ticks, and the call reports failure.
    EXPECT_FALSE(timeTicks(5, 5, true, t));
}

// A leading comma in the format groups only the whole part in thousands, keeping the sign and the
// decimals; without it, 1234.25 stays ungrouped.
TEST(GraphViewTime, LabelsGroupThousandsOfTheWholePart) {
    const struct {
        double value;
        const char* fmt;
        const char* text;
    } cases[] = {
        {1234567, ",0", "1,234,567"}, {-1234.5, ",0.0", "-1,234.5"}, {-123, ",0", "-123"},
        {999.99, ",0.00", "999.99"},  {1234.25, "0.00", "1234.25"},  {0.5, ",0.0", "0.5"},
    };
    for (auto c : cases)
        EXPECT_EQ(formatTimeLabel(c.value, c.fmt), c.text) << c.value << " " << c.fmt;
}

TEST(GraphViewTime, TimeBaseUnitsAndPixelsForTime) {
    ViewFixture f;
    f.view->setTimeBase(10); // 10 s at 100 readings per second
    // 10 s / 10 ms per reading = 1000 points; the page spans 10000 ms.
    EXPECT_EQ(f.view->pointsDisplayed, 1000);
    EXPECT_EQ(f.view->HzInfo.msPerPage, 10000);
    EXPECT_EQ(f.view->HzInfo.units, "s");
    // With a 600-second page the labels switch to minutes, dividing milliseconds by 60000.
    f.settings.SettimeExtent(600); // 10 minutes: beyond 5 x 60 s, minutes
    f.view->setTimeBase(10);
    EXPECT_EQ(f.view->HzInfo.units, "M");
    EXPECT_EQ(f.view->HzInfo.divisor, 60000);
    f.settings.SettimeExtent(0.01); // shorter than 3 points
    f.view->setTimeBase(10);
    // 0.01 s would hold only one point; the view raises the page to its minimum of 3 points and
    // writes the matching 0.03 s back to the settings.
    EXPECT_EQ(f.view->pointsDisplayed, 3);
    EXPECT_DOUBLE_EQ(f.settings.FTimeExtent, 0.03);

    f.settings.SettimeExtent(10);
    f.view->setTimeBase(10);
    // The page spans 10000 ms over 400 columns, 25 ms per column: 7000 ms is 5000 ms past the left
    // edge, column 200; 12000 is the right edge, column 400; times on either side of the page give
    // -1.
    f.view->left_ms = 2000;
    for (auto [ts, px] : std::vector<std::pair<uint32_t, int>>{
             {2000, 0}, {7000, 200}, {12000, 400}, {12001, -1}, {1999, -1}})
        EXPECT_EQ(f.view->PixelsForTime(ts), px) << ts;
}

TEST(GraphViewZoom, HorizontalPlusNeedsSixPoints) {
    ViewFixture f;
    f.settings.SettimeExtent(0.05);
    f.view->setTimeBase(10);
    ASSERT_EQ(f.view->pointsDisplayed, 5);
    // Halving 5 points would leave fewer than the 3-point minimum, so hPlus refuses and pushes no
    // undo entry.
    f.view->hPlus();
    EXPECT_EQ(f.view->pointsDisplayed, 5);
    EXPECT_FALSE(f.view->canUndoZoom());
    f.settings.SettimeExtent(0.06);
    f.view->setTimeBase(10);
    ASSERT_EQ(f.view->pointsDisplayed, 6);
    f.view->hPlus();
    // 6 points halve to 3, and the old page goes on the undo stack; undoZoom restores it and
    // empties the stack again.
    EXPECT_EQ(f.view->pointsDisplayed, 3);
    EXPECT_TRUE(f.view->canUndoZoom());
    EXPECT_TRUE(f.view->undoZoom());
    EXPECT_EQ(f.view->pointsDisplayed, 6);
    EXPECT_FALSE(f.view->canUndoZoom());
}

TEST(GraphViewZoom, VerticalButtonsKeepTheSmallestSpan) {
    ViewFixture f;
    f.settings.dispLow = 100;
    f.settings.dispHigh = 100.015;
    bool undoEnabled = false;
    f.view->onUndoEnabled = [&](bool on) { undoEnabled = on; };
    // A 0.015 span would halve to 0.0075, below the smallest span the buttons allow, so nothing
    // changes and onUndoEnabled is never called.
    f.view->vPlus(); // would go below 0.01
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 100.015);
    EXPECT_FALSE(undoEnabled);
    f.settings.dispLow = 0;
    f.settings.dispHigh = 400;
    f.view->vPlus();
    // vPlus keeps the middle half: a quarter of 400 comes off each end of 0..400, leaving
    // 100..300.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 100);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 300);
    EXPECT_TRUE(undoEnabled);
    f.view->vMinus();
    // vMinus doubles the span about its centre, 200 ± 200, which gives back 0..400.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 0);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 400);
    f.settings.dispLow = -60; // below the absolute limit
    f.view->applyValueLimits();
    // applyValueLimits clamps the displayed low to -50 and keeps the scroll range's low at or
    // below it.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, -50);
    EXPECT_LE(f.settings.FVerticalLow, -50);
}

TEST(GraphViewMouse, ShiftZoomsValuesCtrlZoomsBothPlainDragPans) {
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        ViewFixture f;
        f.addChannel(std::vector<float>(5000, 50.f));
        f.view->setTimeBase(10); // 1000 points on 400 pixels
        f.view->leftPoint = 1000;
        f.settings.dispLow = 0;
        f.settings.dispHigh = 200;
        f.view->applyValueLimits();
        const bool shift = mode == 0, ctrl = mode == 1;
        // A drag from (100, 50) to (200, 150) with 0..200 on 200 rows spans values 150 down to 50
        // and columns 100..200.
        f.view->mousePress(100, 50, true, shift, ctrl);
        f.view->mouseMove(200, 150);
        f.view->mouseRelease(200, 150);
        // Plain drags pan without pushing an undo entry: 100 columns at 2.5 points each move the
        // page 250 points back, and dragging 100 rows down lifts the range by 100.
        if (mode == 2) { // pan: 100 px left-to-right moves the page back 250 points, values up
            EXPECT_EQ(f.view->leftPoint, 750);
            EXPECT_EQ(f.view->pointsDisplayed, 1000);
            EXPECT_NEAR(f.settings.dispLow, 100, 1e-6);
            EXPECT_NEAR(f.settings.dispHigh, 300, 1e-6);
            EXPECT_FALSE(f.view->canUndoZoom());
            continue;
        }
        // Shift and Ctrl both zoom the values to the dragged 50..150, pushing one undo entry.
        EXPECT_NEAR(f.settings.dispLow, 50, 1.0);
        EXPECT_NEAR(f.settings.dispHigh, 150, 1.0);
        EXPECT_TRUE(f.view->canUndoZoom());
        if (shift) {
            EXPECT_EQ(f.view->leftPoint, 1000);
            EXPECT_EQ(f.view->pointsDisplayed, 1000);
        } else {
            // Ctrl also zooms time: columns 100..200 from point 1000 are points 1250..1500, a
            // 250-point page of 2.5 seconds.
            EXPECT_EQ(f.view->leftPoint, 1250);
            EXPECT_EQ(f.view->pointsDisplayed, 250);
            EXPECT_NEAR(f.settings.FTimeExtent, 2.5, 1e-9);
        }
    }
}

TEST(GraphViewMouse, LowestStripAsksForTheHorizontalZoomAndNothingWithoutPoints) {
    ViewFixture f;
    // Row 190 lies in the lowest strip of the 200-row plot, where a press asks for the horizontal
    // zoom instead of starting a drag.
    EXPECT_EQ(f.view->mousePress(10, 190, true, false, false),
              MouseResult::zoomHorizontalRequested);
    EXPECT_EQ(f.view->mousePress(10, 50, true, false, false), MouseResult::none);
    // With no channel there is nothing to drag, so the press does nothing and the cursor stays an
    // arrow.
    EXPECT_EQ(f.view->cursor(), CursorShape::arrow); // no points: no drag
}

TEST(GraphViewMouse, CursorReadOut) {
    ViewFixture f;
    f.view->setTimeBase(10);
    f.settings.dispLow = 0;
    f.settings.dispHigh = 200;
    f.view->left_ms = 1000.5;
    EXPECT_EQ(f.view->cursorText(200, 50), ""); // no channel, nothing to read
    f.addChannel({10, 20});
    // Column 200 is 200 × 25 ms = 5000 ms past left_ms, read as 6.000 s; row 50 of 0..200 reads
    // 150.
    EXPECT_EQ(f.view->cursorText(200, 50), "6.000 s, 150.000 C");
    // Currents are printed as a mantissa with only the digits it needs and a two-digit signed
    // exponent.
    EXPECT_EQ(formatCurrent(1.5e-6), "1.5E-06 A");
    EXPECT_EQ(formatCurrent(2e5), "2.0E05 A");
    EXPECT_EQ(formatCurrent(-1.234567e-9), "-1.234567E-09 A");
    f.view->changeGraphType(gtCurrent);
    f.settings.dispLow = -28;
    // Row 200 is the bottom of the plot, level -28, which the mirrored scale reads as a negative
    // current.
    f.settings.dispHigh = -2;
    // Levels below -17 stand for negative currents.
    EXPECT_EQ(f.view->cursorText(200, 200), "6.000 s, -1.0E-06 A");
}

TEST(GraphViewType, SwitchingToCurrentAndBackRestoresTheTemperatureView) {
    ViewFixture f;
    f.addChannel({10, 20});
    f.settings.dispLow = 300;
    f.settings.dispHigh = 700;
    // Switching to current stores the temperature range, moves the range into negative log levels,
    // turns on the log axis and passes the type on to every channel.
    f.view->changeGraphType(gtCurrent);
    EXPECT_EQ(f.settings.FGraphType, gtCurrent);
    EXPECT_LE(f.settings.dispLow, -3);
    EXPECT_TRUE(f.view->Scales.logDisplay);
    EXPECT_EQ(f.list.Get(0)->graphType, gtCurrent);
    f.view->changeGraphType(gtTemp);
    // Returning to temperature restores the range saved at the switch.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 300);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 700);
    // The electronics temperature has its own narrower range, within 0..90.
    f.view->changeGraphType(gtAmbient);
    EXPECT_GE(f.settings.dispLow, 0);
    EXPECT_LE(f.settings.dispHigh, 90);
}

TEST(GraphViewFind, FindDataIgnoresTheNoPeakMarkerAndTicksTracking) {
    ViewFixture f;
    f.addChannel({100, core::noPeakMarker, 200, 150, 120});
    f.view->setTimeBase(10);
    f.view->setTrackX(false);
    f.view->setTrackY(false);
    // The marker reading is skipped, so the data spans 100..200; a tenth of that span, 10, is
    // added at each end, giving 90..210.
    ASSERT_TRUE(f.view->findData());
    EXPECT_NEAR(f.settings.dispLow, 90, 1e-9);
    EXPECT_NEAR(f.settings.dispHigh, 210, 1e-9);
    // findData also turns both tracking flags back on and pushes an undo entry.
    EXPECT_TRUE(f.view->trackingX());
    EXPECT_TRUE(f.view->trackingY());
    EXPECT_TRUE(f.view->canUndoZoom());
}

TEST(GraphViewFind, HiddenChannelsAreLeftOut) {
    ViewFixture f;
    f.addChannel({100, 110});
    f.addChannel({1000, 1100});
    f.view->setTimeBase(10);
    f.view->toggleChannelShown(1);
    double lo = 0, hi = 0;
    // The extremes cover only the newest two records of shown channels; channel 1 is hidden, so
    // only 100..110 counts.
    ASSERT_TRUE(f.view->dataExtremes(2, lo, hi));
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 110); // the newest record is part of the newest two
}

TEST(GraphViewTrack, NewValuesAboveTheRangeMoveItUp) {
    ViewFixture f;
    f.addChannel({100, 100, 100, 100, 500});
    f.view->setTimeBase(10);
    f.settings.dispLow = 0;
    f.settings.dispHigh = 200;
    f.view->acquiring = true;
    // While acquiring, a newest value of 500 above 0..200 shifts the range: the top becomes 500 +
    // 200 / 10 = 520 and the low 320, keeping the 200 span.
    f.view->tick(true, true, true, false);
    // The newest point with a margin of a tenth of the span; the span is kept.
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 520);
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 320);
    f.settings.trackAllPoints = true; // the older points at 100 must come into view as well
    f.view->tick(true, true, true, false);
    // With trackAllPoints the older values at 100 must fit too, with their own margin below them.
    EXPECT_LE(f.settings.dispLow, 80);
    EXPECT_GE(f.settings.dispHigh, 520);
}

TEST(GraphViewScroll, BarsFollowThePageAndTheRange) {
    ViewFixture f;
    f.addChannel(std::vector<float>(3000, 1.f));
    f.view->setTimeBase(10); // 1000 points per page
    f.view->setTrackX(false);
    f.view->leftPoint = 500;
    ScrollModel h = f.view->hScroll();
    // The maximum is 3000 readings less a 1000-point page.
    EXPECT_EQ(h.maximum, 2000);
    EXPECT_EQ(h.pageStep, 1000);
    EXPECT_EQ(h.position, 500);
    EXPECT_EQ(h.singleStep, 50); // 1000 points on 400 pixels: 20 pixels' worth
    f.view->acquiring = true;
    // 1990 lies within 2 % of the 2000 end; while acquiring this turns x tracking on and snaps to
    // the end. Scrolling back to 100 turns it off again.
    f.view->hScrollTo(1990, true); // within 2 % of the end: tracking comes on
    EXPECT_TRUE(f.view->trackingX());
    EXPECT_EQ(f.view->hScroll().position, 2000);
    f.view->hScrollTo(100, true);
    EXPECT_FALSE(f.view->trackingX());
    EXPECT_EQ(f.view->leftPoint, 100);

    f.settings.FVerticalLow = 0;
    f.settings.FVerticalHigh = 2500;
    f.settings.dispLow = 1000;
    f.settings.dispHigh = 1500;
    ScrollModel v = f.view->vScroll();
    // Both figures fit four scroll units per degree: the 500 span gives 2000, and the inverted
    // position is (2500 − 1500) × 4 = 4000.
    EXPECT_EQ(v.pageStep, 2000);
    EXPECT_EQ(v.position, 4000); // upside down
    f.view->vScrollAction(VScrollAction::lineUp);
    // A line step moves the range by a tenth of its 500 span.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 1050);
    f.view->vScrollTo(0); // the top
    // Position 0 is the top, so the range moves to end at the scroll high of 2500 and keeps its
    // 500 span.
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 2500);
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 2000);
}

TEST(GraphViewPaint, RendersChannelsGridAndTimeLabels) {
    ViewFixture f;
    std::vector<float> a(1000), b(1000);
    for (size_t i = 0; i < a.size(); ++i) {
        // Channel a is a sawtooth between 40 and 49.9; channel b is flat at 140.
        a[i] = 40 + float(i % 100) / 10;
        b[i] = 140;
    }
    f.addChannel(a);
    f.addChannel(b);
    f.view->setTimeBase(10);
    f.settings.dispLow = 0;
    f.settings.dispHigh = 200;
    f.view->applyValueLimits();
    ASSERT_TRUE(f.view->render());
    const QImage& img = f.view->graphImage();
    ASSERT_EQ(img.size(), QSize(400, 200));
    auto count = [&](QRgb c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += (img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
        return n;
    };
    // Each channel's palette colour must cover a good share of pixels, and so must the grid and
    // the black label text.
    EXPECT_GT(count(toQColor(paletteColor(0)).rgb()), 300);
    EXPECT_GT(count(toQColor(paletteColor(1)).rgb()), 300);
    EXPECT_GT(count(qRgb(0xC0, 0xC0, 0xC0)), 400); // grid
    EXPECT_GT(count(qRgb(0, 0, 0)), 50);           // time labels
    // A 10-second page is labelled in whole seconds.
    EXPECT_EQ(f.view->HzInfo.fmt, "0");
    // The second channel's flat line lies on the row of 140.
    f.view->setSizes(400, 200, 60);
    int row = 0;
    rowOf(f.view->Scales, 140, row);
    int onRow = 0;
    for (int x = 0; x < img.width(); ++x)
        onRow += (img.pixel(x, row) & 0xFFFFFF) == (toQColor(paletteColor(1)).rgb() & 0xFFFFFF);
    // The flat line at 140 must cover almost all 400 columns of its row.
    EXPECT_GT(onRow, 350);
    // The legend strip carries the axis title and ticks.
    int dark = 0;
    const QImage& leg = f.view->legendImage();
    for (int y = 0; y < leg.height(); ++y)
        for (int x = 0; x < leg.width(); ++x)
            dark += qGray(leg.pixel(x, y)) < 100;
    // Dark pixels in the legend come from the axis title and tick text.
    EXPECT_GT(dark, 30);
}

TEST(GraphViewButtons, ColourButtonsAndHiddenLines) {
    ViewFixture f;
    auto& ch = f.addChannel({1, 2});
    ch.SetGraphFields({params::dtTemp, params::dtTemp2});
    // One button per graph field, in the order the fields were set.
    auto buttons = f.view->colorButtons(0);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1].field, params::dtTemp2);
    f.view->setValueColor(0, params::dtTemp2, 0x112233);
    // A field's colour is shared by its temperature slot and its current slot, so one call sets
    // both.
    EXPECT_EQ(ch.graphColors[lcTemp2], 0x112233u);
    EXPECT_EQ(ch.graphColors[lcCurrent2], 0x112233u);
    f.view->setValueColor(0, params::dtTemp, 0x445566);
    EXPECT_EQ(ch.graphColors[lcCurrent], 0x445566u);
    f.view->toggleLine(0, params::dtTemp2);
    // Hiding one line hides only that button's line; the channel itself stays shown.
    EXPECT_TRUE(f.view->colorButtons(0)[1].hidden);
    EXPECT_TRUE(f.view->channelShown(0));
    f.view->toggleChannelShown(0);
    EXPECT_FALSE(f.view->channelShown(0));
    ProbeMenu viewerMenu = f.view->probeMenu(0, true, false);
    // After the channel is hidden, the probe menu reports its display-on-graph entry unchecked.
    EXPECT_FALSE(viewerMenu.largeDisplay);
    EXPECT_FALSE(viewerMenu.displayOnGraphChecked);
}

TEST(GraphViewWheel, ZoomKeepsWhatIsUnderThePointer) {
    // 5000 records, 1000 on the 400-pixel page from record 1000; values 0..200 on 200 rows.
    const struct {
        bool time;
        int at, steps;
        int64_t points; // shown after the notches
    } cases[] = {{true, 100, 1, 800},
                 {true, 400, 2, 640},
                 {true, 0, -1, 1250},
                 {false, 50, 1, 1000},
                 {false, 180, -2, 1000}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " at " << c.at << " x" << c.steps);
        ViewFixture f;
        f.addChannel(std::vector<float>(5000, 50.f));
        f.view->setTimeBase(10);
        f.view->leftPoint = 1000;
        f.settings.dispLow = 0;
        f.settings.dispHigh = 200;
        f.view->applyValueLimits();
        if (c.time) {
            // The record under column at before the zoom, e.g. 1000 + 100 × 2.5 = 1250.
            const double record = 1000 + c.at * 1000.0 / 400;
            // Each notch scales the page by 0.8: 1000 → 800 for one notch, 640 for two, 1250 for
            // one notch back. The left point moves so the same record stays under the pointer,
            // e.g. 1250 − 100 × 800 / 400 = 1050.
            f.view->wheelZoomTime(c.at, c.steps, true);
            EXPECT_EQ(f.view->pointsDisplayed, c.points);
            EXPECT_NEAR(double(f.view->leftPoint) + c.at * double(c.points) / 400, record, 1);
            EXPECT_DOUBLE_EQ(f.settings.dispHigh - f.settings.dispLow, 200);
        } else {
            const double value = 200 - c.at;
            // The value span scales by 0.8 per notch around the value under row at, which stays on
            // that row; time is untouched.
            f.view->wheelZoomValues(c.at, c.steps, true);
            EXPECT_NEAR(f.settings.dispHigh - f.settings.dispLow, 200 * std::pow(0.8, c.steps),
                        1e-9);
            EXPECT_NEAR(f.settings.dispLow +
                            (200 - c.at) / 200.0 * (f.settings.dispHigh - f.settings.dispLow),
                        value, 1e-9);
            EXPECT_EQ(f.view->leftPoint, 1000);
        }
        // One entry for the gesture; Undo Zoom brings the view back.
        EXPECT_EQ(f.view->zoomList.Count(gtTemp), 1);
        ASSERT_TRUE(f.view->undoZoom());
        EXPECT_EQ(f.view->pointsDisplayed, 1000);
        EXPECT_EQ(f.view->leftPoint, 1000);
        EXPECT_DOUBLE_EQ(f.settings.dispLow, 0);
    }
}

TEST(GraphViewWheel, StopsAtTheSmallestPageAndSpan) {
    ViewFixture f;
    f.addChannel(std::vector<float>(100, 50.f));
    f.settings.SettimeExtent(0.03);
    f.view->setTimeBase(10);
    ASSERT_EQ(f.view->pointsDisplayed, 3);
    // A 3-point page is already the smallest, so the wheel leaves it alone.
    f.view->wheelZoomTime(200, 1, true);
    EXPECT_EQ(f.view->pointsDisplayed, 3);
    f.settings.dispLow = 100;
    f.settings.dispHigh = 100.1;
    f.view->wheelZoomValues(100, 1, true);
    EXPECT_NEAR(f.settings.dispHigh - f.settings.dispLow, 0.1, 1e-9);
    // Neither wheel call changed anything, so no undo entry was pushed.
    EXPECT_FALSE(f.view->canUndoZoom());
}

TEST(GraphViewCrosshair, ValuesOfEveryShownChannelAtThePointer) {
    ViewFixture f;
    std::vector<float> a(2000), b(1500);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = float(i);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = 1000.f + float(i);
    f.addChannel(a).probe_desc = "furnace";
    f.addChannel(b).probe_desc = "ladle";
    f.view->setTimeBase(10); // 1000 records on 400 pixels
    f.view->leftPoint = 600;
    // Column 200 lies over record 600 + 500.
    auto rows = f.view->valuesAt(200);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "furnace");
    EXPECT_EQ(rows[0].value, QString::fromUtf8("1100.00 \u00B0C"));
    EXPECT_EQ(rows[0].color, toQColor(f.list.Get(0)->graphColors[lcTemp]));
    EXPECT_EQ(rows[1].name, "ladle");
    EXPECT_EQ(rows[1].value, QString::fromUtf8("2100.00 \u00B0C"));
    // Beyond the shorter channel's end only the longer one answers; a hidden channel never.
    rows = f.view->valuesAt(390);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "furnace");
    f.view->setChannelShown(0, false);
    EXPECT_TRUE(f.view->valuesAt(390).empty());
    // Currents read in amperes.
    f.view->setChannelShown(0, true);
    f.view->changeGraphType(gtCurrent);
    rows = f.view->valuesAt(200);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].value, "1.0E-06 A");
}

TEST(GraphViewType, UnitSwitchOnAnotherTypeConvertsTheStoredTemperatureViews) {
    ViewFixture f;
    f.addChannel({10, 20});
    f.settings.dispLow = 100;
    f.settings.dispHigh = 500;
    f.view->vPlus(); // an Undo Zoom entry of 100..500, showing 200..400
    // The vPlus above stored 100..500 for undo and shows 200..400; the temperature views are saved
    // when the graph switches to current.
    f.view->changeGraphType(gtCurrent);
    core::globals().useFahrenheit = true;
    // The unit change converts the saved temperature views while another type is shown: 200 and
    // 400 °C become 392 and 752 °F.
    f.settings.displayUnitChanged(true);
    f.view->changeGraphType(gtTemp);
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 392);  // 200 °C
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 752); // 400 °C
    ASSERT_TRUE(f.view->undoZoom());
    // The undo entry is converted as well: 100..500 °C becomes 212..932 °F.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 212);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 932);
    // The flag is global, so it is put back for the tests that follow.
    core::globals().useFahrenheit = false;
}

TEST(GraphViewType, LeavingElectronicsTemperatureShowsTheNewTypesOwnRange) {
    ViewFixture f;
    f.addChannel({1150, 1160});
    f.view->changeGraphType(gtAmbient);
    EXPECT_LE(f.settings.dispHigh, 90);
    // No view of the peak graph yet: its own axis, not the electronics range.
    f.view->changeGraphType(gtPeakTemp);
    // The peak graph has no saved view yet, so it opens on its own axis range rather than
    // inheriting the electronics range.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, f.settings.tmpVertLow);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, f.settings.tmpVertHigh);
    // A type that has a view of its own gets it back.
    f.settings.dispLow = 1000;
    f.settings.dispHigh = 1200;
    f.view->changeGraphType(gtAmbient);
    f.view->changeGraphType(gtPeakTemp);
    // Once the peak graph has a saved view, returning to it restores 1000..1200.
    EXPECT_DOUBLE_EQ(f.settings.dispLow, 1000);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh, 1200);
}

TEST(GraphViewPaint, CurrentGridHasLighterMinorLinesOnlyWhereDecadesAreTall) {
    // Two decades on 200 rows: decade lines in the grid colour, the steps between lighter; 14
    // decades: decade lines only.
    for (const auto& [low, high, minorShown] :
         {std::tuple{-7.0, -5.0, true}, {-17.0, -3.0, false}}) {
        SCOPED_TRACE(low);
        ViewFixture f;
        // No vertical grid lines, so column 20 crosses only horizontal lines.
        f.settings.vgrid = false;
        TRtGraphBuffer& ch = f.addChannel(std::vector<float>(50, 100.f));
        // An inactive channel draws no trace, leaving only the grid.
        ch.active = false; // an empty plot but for the grid
        f.view->changeGraphType(gtCurrent);
        f.settings.dispLow = low;
        f.settings.dispHigh = high;
        f.view->setSizes(400, 200, 60);
        ASSERT_TRUE(f.view->render());
        const QImage& img = f.view->graphImage();
        int grid = 0, minor = 0, other = 0;
        // The bottom 30 rows hold the time labels and are skipped.
        for (int y = 0; y < img.height() - 30; ++y) { // above the time labels
            const QRgb c = img.pixel(20, y) & 0xFFFFFF;
            grid += c == 0xC0C0C0;
            minor += c == 0xE6E6E6; // 40 % grid colour over white
            other += c != 0xC0C0C0 && c != 0xE6E6E6 && c != 0xFFFFFF;
        }
        EXPECT_EQ(other, 0);
        EXPECT_GE(grid, 1);
        // Two decades on 200 rows give 100 rows each, room for lighter lines between them;
        // fourteen decades give about 14 rows each, so only the decade lines appear, at most one
        // per decade.
        EXPECT_LE(grid, int(high - low)); // one line per decade at most
        if (minorShown)
            EXPECT_GE(minor, 8);
        else
            EXPECT_EQ(minor, 0);
    }
}
