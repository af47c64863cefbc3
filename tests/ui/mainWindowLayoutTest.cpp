// The main window's layout as a user meets it: on the screen at its first showing, the probes'
// read-outs under their buttons and readable at any number of probes, the graph keeping its room.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>

#include "app/windowSettings.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "ui/channelPanel.h"
#include "ui/graphWidget.h"
#include "ui/mainWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// A window without probes (the port setup is cancelled): its channel controls are made by hand.
std::unique_ptr<ui::MainWindow> emptyWindow() {
    auto& cfg = core::config();
    cfg.ClearPorts();
    cfg.writeBool("Main", "AskUnits", false);
    cfg.writeBool("Main", "WarnOnReboot", false);
    core::globals().shuttingDown = false;
    auto window = std::make_unique<ui::MainWindow>();
    window->portSetupOverride = [] { return false; };
    window->show();
    test::spin(300);
    return window;
}

// Closing the window ends the program's probe threads for good (shuttingDown): the tests after
// these get a process that runs again.
void closeWindow(std::unique_ptr<ui::MainWindow>& window) {
    window->close();
    window.reset();
    core::globals().shuttingDown = false;
}

QRect rectIn(const QWidget* w, const QWidget* ancestor) {
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

TEST(MainWindowLayout, OpensWithinTheScreenAndNoSmallerThanItsToolBarsNeed) {
    auto window = emptyWindow();
    const QRect free = window->screen()->availableGeometry();
    // The default size (1100 x 720) is larger than the test screen: it is fitted to it.
    EXPECT_TRUE(free.contains(window->frameGeometry()))
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    EXPECT_LE(window->minimumWidth(), free.width());
    EXPECT_LE(window->minimumHeight(), free.height());
    EXPECT_GE(window->minimumWidth(), 600);
    EXPECT_GE(window->minimumHeight(), 400);
    closeWindow(window);
}

TEST(MainWindowLayout, KeptBoundsAreFittedIntoTheScreen) {
    const QRect screen(0, 0, 800, 500);
    const QSize frame(16, 40);
    struct Case {
        QRect kept, fitted;
    } cases[] = {
        {{100, 50, 400, 300}, {100, 50, 400, 300}},   // fits: kept as it was
        {{0, 0, 1100, 720}, {0, 0, 784, 460}},        // too large (a scale of 2): shrunk
        {{700, 400, 400, 300}, {384, 160, 400, 300}}, // hanging off: moved back on
        {{-300, -50, 400, 300}, {0, 0, 400, 300}},    // a screen that has gone on the left
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::fitIntoScreen(c.kept, screen, frame), c.fitted) << c.kept.x();
    // The free area need not start at the origin (a panel on the left or the top).
    EXPECT_EQ(app::fitIntoScreen({0, 0, 300, 200}, {60, 30, 800, 500}, frame),
              QRect(60, 30, 300, 200));
}

TEST(MainWindowLayout, ReadOutsSitUnderTheirButtonsAndStayReadableAtAnyCount) {
    auto window = emptyWindow();
    window->resize(1000, 560);
    ui::ChannelPanel* panel = window->channelPanel();
    const QString reading = QString::fromUtf8("-1234.5 \u00B0C");
    for (int count : {4, 16, 64}) {
        SCOPED_TRACE(count);
        window->rebuildChannelControls(count);
        for (int i = 0; i < count; ++i) {
            window->setProbeButton(i, "SN" + std::to_string(20000 + i), "", false);
            window->setReadout(i, reading.toStdString(), true, "");
        }
        test::spin(50);
        ASSERT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->compact(), count >= ui::ChannelPanel::compactFrom);
        const QWidget* cells = panel->cells();
        std::vector<QRect> boxes;
        for (int i = 0; i < count; ++i) {
            const QRect button = rectIn(window->probeButton(i), cells);
            const QRect readout = rectIn(window->readout(i), cells);
            EXPECT_TRUE(cells->rect().contains(readout)) << i;
            if (panel->compact()) {
                // One line: the read-out beside its button.
                EXPECT_GE(readout.left(), button.right()) << i;
                EXPECT_LT(std::abs(readout.center().y() - button.center().y()), 4) << i;
            } else {
                // The read-out under its button, in the same column.
                EXPECT_GT(readout.top(), button.bottom()) << i;
                EXPECT_LT(readout.left(), button.center().x()) << i;
                EXPECT_GT(readout.right(), button.center().x()) << i;
            }
            // The whole reading shows, in the box's own font.
            EXPECT_GE(window->readout(i)->contentsRect().width(),
                      window->readout(i)->fontMetrics().horizontalAdvance(reading))
                << i;
            // The probe's name is not cut either.
            EXPECT_GE(window->probeButton(i)->width(),
                      window->probeButton(i)->fontMetrics().horizontalAdvance(
                          window->probeButton(i)->text()))
                << i;
            boxes.push_back(rectIn(panel->cell(i), cells));
        }
        for (size_t a = 0; a < boxes.size(); ++a)
            for (size_t b = a + 1; b < boxes.size(); ++b)
                ASSERT_FALSE(boxes[a].intersects(boxes[b]))
                    << a << " and " << b << ": " << boxes[a].x() << "," << boxes[a].y() << " "
                    << boxes[a].width() << "x" << boxes[a].height() << " / " << boxes[b].x() << ","
                    << boxes[b].y();
        // The cells wrap into rows across the window; past a few rows the panel scrolls and the
        // graph keeps most of the window.
        EXPECT_GT(panel->columns(), 1);
        EXPECT_LE(panel->height(), window->height() * 3 / 10);
        EXPECT_GT(window->graphWidget()->height(), panel->height());
    }
    // Each probe's switch shows or hides its channel, and follows the probe button's state.
    window->setProbeButton(5, "SN20005", "", true);
    EXPECT_FALSE(panel->shownSwitch(5)->isChecked());
    EXPECT_TRUE(window->probeButton(5)->font().strikeOut());
    window->setProbeButton(5, "SN20005", "", false);
    EXPECT_TRUE(panel->shownSwitch(5)->isChecked());
    closeWindow(window);
}

} // namespace
