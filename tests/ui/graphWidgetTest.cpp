/*
 * Tests the graph widget that wraps an app::GraphView: its scroll bars follow the view, mouse and
 * wheel gestures zoom, the crosshair readout follows the data, and the channel key sits beside the
 * plot. It also tests the vertical zoom dialog's labels and the big reading window's font scaling.
 * WidgetFixture builds one temperature channel of 3000 readings and shows it in the view before
 * any widget exists. The helpers deliver synthetic mouse and wheel events straight to a child
 * widget. The checks then read state from both the widget and the view's settings.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "graph/graphTestSupport.h"
#include "ui/bigReadingWindow.h"
#include "ui/graphWidget.h"
#include "ui/zoomDialogs.h"
#include "uiTestApp.h"

using namespace pyrolog;

namespace {

// One channel shown in a GraphView over the fixture's settings; every test here builds its widget
// on this view.
struct WidgetFixture : pyrolog::test::GraphFixture {
    graph::TChannelList list;
    app::GraphView view{list, settings};

    WidgetFixture() {
        // Together these give the window that the crosshair test treats as 10 s across the graph
        // box.
        settings.SettimeUnits(2);
        settings.SettimeExtent(10);
        auto ch = std::make_unique<graph::TRtGraphBuffer>(
            data::makeRecording(graph::channelRecording(nullptr, false, 0, settings, dir.str())),
            nullptr, false, graph::gtTemp, view.Scales, 0, settings, config.get());
        // Readings are 10 apart in time, with values 100 + i % 50, so 100 to 149; the find-data
        // checks depend on these extremes.
        std::vector<core::TDataPointV3> recs;
        for (uint32_t i = 0; i < 3000; ++i)
            recs.push_back(pyrolog::test::reading(i * 10, 100 + float(i % 50)));
        pyrolog::test::fill(*ch, recs);
        list.Add(std::move(ch));
        view.showRecording(3000, 10);
    }
};

void mouse(QWidget* w, QEvent::Type t, QPoint pos, Qt::KeyboardModifiers mods) {
    // A move carries no button. A press and a move report the left button held, and a release
    // reports none, as a real drag would.
    const Qt::MouseButton b = t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(t, QPointF(pos), w->mapToGlobal(QPointF(pos)), b,
                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                  mods);
    // sendEvent delivers the event at once, so the widget's handler has already run when this
    // returns.
    QApplication::sendEvent(w, &e);
}

void showAndSettle(QWidget& w) {
    w.resize(600, 300);
    w.show();
    // Processing events lets the show and the resize be handled, so the graph box has its final
    // size before any check.
    QApplication::processEvents();
}

} // namespace

TEST(GraphWidget, ShowsTheViewAndMirrorsItsScrollBars) {
    WidgetFixture f;
    ui::GraphWidget w(f.view);
    showAndSettle(w);
    w.refresh();
    EXPECT_EQ(f.view.graphImage().size(), w.graphBox()->size());
    // 3000 points with 1000 on a page (10 s at 10 ms apart) give a page step of 1000 and a maximum
    // of 3000 − 1000 = 2000.
    EXPECT_EQ(w.horizontalBar()->maximum(), 2000);
    EXPECT_EQ(w.horizontalBar()->pageStep(), 1000);
    QStringList items;
    for (QAction* a : w.popupMenu()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Find Data", "Zoom Vertical...", "Zoom Horizontal...",
                                  "Undo Zoom", "Vertical Units", "Grid Lines", "Data Display"}));
    QStringList units;
    // Entry 4 of the popup menu is "Vertical Units", as the list above shows.
    for (QAction* a : w.popupMenu()->actions().at(4)->menu()->actions())
        units << a->text();
    EXPECT_EQ(units, (QStringList{"Temperature", "Current", "Electronics Temperature",
                                  "Peak/Valley Temperature"}));
    EXPECT_FALSE(w.undoZoomAction()->isEnabled());
    w.horizontalBar()->setValue(700);
    // Moving the bar sets the view's leftPoint directly.
    EXPECT_EQ(f.view.leftPoint, 700);
    w.findDataAction()->trigger();
    EXPECT_TRUE(w.undoZoomAction()->isEnabled());
    // Find Data fits the range to the data: the low of 100 less a margin of 4.9, which is 10 % of
    // the 49 span.
    EXPECT_NEAR(f.settings.dispLow, 100 - 4.9, 1e-3);
}

TEST(GraphWidget, ShiftDragZoomsTheValues) {
    WidgetFixture f;
    ui::GraphWidget w(f.view);
    showAndSettle(w);
    const double span = f.settings.dispHigh - f.settings.dispLow;
    QWidget* g = w.graphBox();
    // A shift drag from (50,50) to (150,120) selects a band of values. leftPoint staying 0 shows
    // that the time axis was left alone.
    mouse(g, QEvent::MouseButtonPress, QPoint(50, 50), Qt::ShiftModifier);
    mouse(g, QEvent::MouseMove, QPoint(150, 120), Qt::ShiftModifier);
    mouse(g, QEvent::MouseButtonRelease, QPoint(150, 120), Qt::ShiftModifier);
    EXPECT_LT(f.settings.dispHigh - f.settings.dispLow, span / 2);
    EXPECT_EQ(f.view.leftPoint, 0);
    EXPECT_TRUE(w.undoZoomAction()->isEnabled());
}

TEST(GraphWidget, LegendClickOpensTheVerticalZoom) {
    WidgetFixture f;
    ui::GraphWidget w(f.view);
    showAndSettle(w);
    bool opened = false;
    // The handler records which dialog opened and rejects it, so the modal loop returns and the
    // test goes on.
    pyrolog::test::onNextModal([&](QWidget* d) {
        opened = dynamic_cast<ui::VerticalZoomDialog*>(d) != nullptr;
        static_cast<QDialog*>(d)->reject();
    });
    mouse(w.legendBox(), QEvent::MouseButtonPress, QPoint(20, 50), {});
    EXPECT_TRUE(opened);
}

void wheel(QWidget* w, QPoint pos, int notches, Qt::KeyboardModifiers mods) {
    // Each notch is a vertical angle delta of 120, the standard step for one wheel notch.
    QWheelEvent e(QPointF(pos), w->mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, 120 * notches),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

TEST(GraphWidget, WheelZoomsTimeWithoutKeyValuesWithCtrlAndDoubleClickFindsData) {
    WidgetFixture f;
    ui::GraphWidget w(f.view);
    showAndSettle(w);
    QWidget* g = w.graphBox();
    const int64_t points = f.view.pointsDisplayed;
    const double span = f.settings.dispHigh - f.settings.dispLow;
    wheel(g, QPoint(100, 100), 1, Qt::NoModifier);
    // A plain wheel zooms time only, so the value span must be unchanged.
    EXPECT_LT(f.view.pointsDisplayed, points);
    EXPECT_DOUBLE_EQ(f.settings.dispHigh - f.settings.dispLow, span);
    wheel(g, QPoint(100, 100), 1, Qt::ControlModifier);
    EXPECT_LT(f.settings.dispHigh - f.settings.dispLow, span);
    wheel(g, QPoint(100, 100), 1, Qt::ControlModifier); // the same gesture: no second entry
    EXPECT_EQ(f.view.zoomList.Count(graph::gtTemp), 2);

    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(50, 50), g->mapToGlobal(QPointF(50, 50)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &dbl);
    EXPECT_NEAR(f.settings.dispLow, 100 - 4.9, 1e-3); // the data's extremes with 10 % margins
    EXPECT_NEAR(f.settings.dispHigh, 149 + 4.9, 1e-3);
}

TEST(GraphWidget, CrosshairShowsTheValuesAndTheReadOutFollowsTheData) {
    WidgetFixture f;
    ui::GraphWidget w(f.view);
    showAndSettle(w);
    w.redraw();
    QString readout = "unset";
    QObject::connect(&w, &ui::GraphWidget::cursorTextChanged,
                     [&](const QString& t) { readout = t; });
    QWidget* g = w.graphBox();
    const QPoint at(200, 60);
    mouse(g, QEvent::MouseMove, at, {});
    // 10 s on the box's width, the left edge taken half a millisecond earlier.
    auto timeAt = [&](double leftMs) {
        // The expected time is (leftMs − 0.5 + x × 10000 / width) ms, printed in seconds with
        // three decimals and followed by ", ".
        return QString::number((leftMs - 0.5 + at.x() * 10000.0 / g->width()) / 1000, 'f', 3) +
               " s, ";
    };
    ASSERT_TRUE(readout.startsWith(timeAt(0))) << readout.toStdString();
    const QString before = readout;

    // Crosshair lines through the pointer and a box beside it carrying the channel's colour.
    const QImage shot = g->grab().toImage();
    const QImage plain = f.view.graphImage();
    int changedInColumn = 0;
    for (int y = 0; y < shot.height(); ++y)
        changedInColumn += shot.pixel(at.x(), y) != plain.pixel(at.x(), y);
    EXPECT_GT(changedInColumn, shot.height() / 4);
    const QRgb swatch = graph::toQColor(f.list.Get(0)->graphColors[graph::lcTemp]).rgb();
    bool swatchFound = false;
    // Search a strip from 12 to 40 px right of the pointer and up to 80 px below it for an exact
    // pixel of the channel's colour.
    for (int y = at.y(); y < std::min(shot.height(), at.y() + 80) && !swatchFound; ++y)
        for (int x = at.x() + 12; x < at.x() + 40 && x < shot.width(); ++x)
            swatchFound = swatchFound || shot.pixel(x, y) == swatch;
    EXPECT_TRUE(swatchFound);

    // The page moves under the still pointer: the tick's cursor step follows it.
    f.view.hScrollTo(1500, false);
    w.redraw();
    // No mouse event is sent, so the text changes only because the view scrolled: 1500 points × 10
    // ms puts the left edge at 15000 ms.
    w.updateCursorReadout();
    EXPECT_NE(readout, before);
    EXPECT_TRUE(readout.startsWith(timeAt(15000))) << readout.toStdString();

    // After a reset there is nothing to read; away from the graph the panel is empty.
    f.list.Clear();
    // pointsPresent is cleared along with the list so the view reports no data.
    f.view.pointsPresent = 0;
    w.updateCursorReadout();
    EXPECT_EQ(readout, "");
    // The sentinel is set again so that an empty string after Leave proves the leave itself
    // emitted it.
    readout = "unset";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(g, &leave);
    EXPECT_EQ(readout, "");
}

// The key lies beside the plot: one row per channel with its colour, the names whole, scrolling
// when there are more rows than its height shows.
TEST(GraphWidget, KeyBesideThePlotListsEveryChannelAndScrolls) {
    WidgetFixture f;
    // Channels 1 to 63 are added to the fixture's channel 0, 64 in all, each with two readings and
    // a long name.
    for (int c = 1; c < 64; ++c) {
        auto ch = std::make_unique<graph::TRtGraphBuffer>(
            data::makeRecording(
                graph::channelRecording(nullptr, false, c, f.settings, f.dir.str())),
            nullptr, false, graph::gtTemp, f.view.Scales, c, f.settings, f.config.get());
        pyrolog::test::fill(*ch, {pyrolog::test::reading(0, 100), pyrolog::test::reading(10, 110)});
        ch->probe_desc = "Furnace zone " + std::to_string(c);
        f.list.Add(std::move(ch));
    }
    // Shown again so the view picks up the added channels.
    f.view.showRecording(3000, 10);
    ui::GraphWidget w(f.view);
    showAndSettle(w);
    w.redraw();
    QApplication::processEvents();
    QListWidget* key = w.keyList();
    ASSERT_TRUE(key->isVisible());
    ASSERT_EQ(key->count(), 64);
    // The row text is the channel name, two spaces, then the unit.
    EXPECT_EQ(key->item(63)->text(), QString::fromUtf8("Furnace zone 63  °C"));
    EXPECT_FALSE(key->geometry().intersects(w.graphBox()->geometry()));
    EXPECT_GT(key->verticalScrollBar()->maximum(), 0);
    for (int i = 0; i < key->count(); ++i)
        EXPECT_GE(key->visualItemRect(key->item(i)).width(),
                  key->fontMetrics().horizontalAdvance(key->item(i)->text()))
            << i;
    // The plot itself carries no key: the top right corner is background and grid only.
    const QImage plot = f.view.graphImage();
    // Background is sampled near the top right corner. The loop then counts dark pixels unlike it
    // in a 160 × 60 region; fewer than 20 leaves room for grid marks.
    const QRgb background = plot.pixel(plot.width() - 2, 2);
    int marked = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = plot.width() - 160; x < plot.width(); ++x)
            marked += qGray(plot.pixel(x, y)) < 100 && plot.pixel(x, y) != background;
    EXPECT_LT(marked, 20);
    // A channel hidden from the graph leaves the key.
    f.view.setChannelShown(5, false);
    w.redraw();
    // Hiding channel 5 drops exactly one row.
    EXPECT_EQ(key->count(), 63);
}

TEST(GraphWidget, VerticalZoomWindowShowsUnitAxisRangeAndLimits) {
    WidgetFixture f;
    f.settings.dispLow = 100;
    f.settings.dispHigh = 200;
    ui::VerticalZoomDialog d(f.view.verticalZoom());
    auto* low = d.findChild<QDoubleSpinBox*>();
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->suffix(), QString::fromUtf8(" \u00B0C"));
    auto text = [&](const char* name) { return d.findChild<QLabel*>(name)->text(); };
    EXPECT_EQ(text("axisRange"), QString::fromUtf8("0.0 to 2500.0 \u00B0C"));
    EXPECT_EQ(text("absoluteLimits"), QString::fromUtf8("-50.0 to 8000.0 \u00B0C"));
    // The dialog takes its unit and limits from the graph type, so current shows amperes.
    f.view.changeGraphType(graph::gtCurrent);
    ui::VerticalZoomDialog c(f.view.verticalZoom());
    EXPECT_EQ(c.findChild<QLabel*>("absoluteLimits")->text(), "1e-17 to 0.01 A");
}

TEST(BigReadingWindow, TextGrowsWithTheWindow) {
    ui::TBigReadingForm small(QStringLiteral("COM3"));
    small.resize(200, 80);
    small.setReading("1234.56");
    ui::TBigReadingForm large(QStringLiteral("COM3"));
    large.resize(800, 320);
    large.setReading("1234.56");
    EXPECT_EQ(large.windowTitle(), "COM3");
    EXPECT_GT(small.fontSize(), 12);
    // Four times the width and height must more than double the font size.
    EXPECT_GT(large.fontSize(), small.fontSize() * 2);
}
