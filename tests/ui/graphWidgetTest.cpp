#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include "graph/graphTestSupport.h"
#include "ui/bigReadingWindow.h"
#include "ui/graphWidget.h"
#include "ui/zoomDialogs.h"
#include "uiTestApp.h"

using namespace pyrolog;

namespace {

struct WidgetFixture : pyrolog::test::GraphFixture {
    graph::TChannelList list;
    app::TGraphView view{list, settings};

    WidgetFixture() {
        settings.SettimeUnits(2);
        settings.SettimeExtent(10);
        auto ch = std::make_unique<graph::TRtGraphBuffer>(
            nullptr, false, graph::gtTemp, view.Scales, 0, settings, dir.str(), config.get());
        std::vector<core::TDataPointV3> recs;
        for (uint32_t i = 0; i < 3000; ++i)
            recs.push_back(pyrolog::test::reading(i * 10, 100 + float(i % 50)));
        pyrolog::test::fill(*ch, recs);
        list.Add(std::move(ch));
        view.showRecording(3000, 10);
    }
};

void mouse(QWidget* w, QEvent::Type t, QPoint pos, Qt::KeyboardModifiers mods) {
    const Qt::MouseButton b = t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(t, QPointF(pos), w->mapToGlobal(QPointF(pos)), b,
                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                  mods);
    QApplication::sendEvent(w, &e);
}

void showAndSettle(QWidget& w) {
    w.resize(600, 300);
    w.show();
    QApplication::processEvents();
}

} // namespace

TEST(GraphWidget, ShowsTheViewAndMirrorsItsScrollBars) {
    WidgetFixture f;
    ui::TGraphWidget w(f.view);
    showAndSettle(w);
    w.refresh();
    EXPECT_EQ(f.view.graphImage().size(), w.graphBox()->size());
    EXPECT_EQ(w.horizontalBar()->maximum(), 2000);
    EXPECT_EQ(w.horizontalBar()->pageStep(), 1000);
    QStringList items;
    for (QAction* a : w.popupMenu()->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Find Data", "Zoom Vertical...", "Zoom Horizontal...",
                                  "Undo Zoom", "Vertical Units", "Grid Lines", "Data Display"}));
    QStringList units;
    for (QAction* a : w.popupMenu()->actions().at(4)->menu()->actions())
        units << a->text();
    EXPECT_EQ(units, (QStringList{"Temperature", "Current", "Electronics Temperature",
                                  "Peak/Valley Temperature"}));
    EXPECT_FALSE(w.undoZoomAction()->isEnabled());
    w.horizontalBar()->setValue(700);
    EXPECT_EQ(f.view.leftPoint, 700);
    w.findDataAction()->trigger();
    EXPECT_TRUE(w.undoZoomAction()->isEnabled());
    EXPECT_NEAR(f.settings.dispLow, 100 - 4.9, 1e-3);
}

TEST(GraphWidget, ShiftDragZoomsTheValues) {
    WidgetFixture f;
    ui::TGraphWidget w(f.view);
    showAndSettle(w);
    const double span = f.settings.dispHigh - f.settings.dispLow;
    QWidget* g = w.graphBox();
    mouse(g, QEvent::MouseButtonPress, QPoint(50, 50), Qt::ShiftModifier);
    mouse(g, QEvent::MouseMove, QPoint(150, 120), Qt::ShiftModifier);
    mouse(g, QEvent::MouseButtonRelease, QPoint(150, 120), Qt::ShiftModifier);
    EXPECT_LT(f.settings.dispHigh - f.settings.dispLow, span / 2);
    EXPECT_EQ(f.view.leftPoint, 0);
    EXPECT_TRUE(w.undoZoomAction()->isEnabled());
}

TEST(GraphWidget, LegendClickOpensTheVerticalZoom) {
    WidgetFixture f;
    ui::TGraphWidget w(f.view);
    showAndSettle(w);
    bool opened = false;
    pyrolog::test::onNextModal([&](QWidget* d) {
        opened = dynamic_cast<ui::TVerticalZoomDialog*>(d) != nullptr;
        static_cast<QDialog*>(d)->reject();
    });
    mouse(w.legendBox(), QEvent::MouseButtonPress, QPoint(20, 50), {});
    EXPECT_TRUE(opened);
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
    EXPECT_GT(large.fontSize(), small.fontSize() * 2);
}
