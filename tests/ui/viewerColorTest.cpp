// The viewer's colour buttons: a colour chosen is drawn and kept in the recording; Shift-click
// hides a line. The zoom buttons draw at once with no run going.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "core/globals.h"
#include "data/recording.h"
#include "probe/prbCommThread.h"
#include "support/tempDir.h"
#include "ui/mainWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

TEST(ViewerColors, ChosenColourIsStoredAndShiftHidesTheLine) {
    test::TempDir dir;
    {
        data::TDiskDataBuffer b(dir.file("scratch.bin"), false, 1000, 50);
        b.Clear();
        b.SetvalidDataFields({params::dtTemp, params::dtTemp1, params::dtCurrent});
        for (uint32_t i = 0; i < 100; ++i) {
            core::TDataPointV3 p{};
            p.TimeStamp = i * 10;
            p.TemperatureValue = 500.0f + float(i);
            p.CurrentValue = 1e-6f;
            b.AddPoint(&p);
        }
        b.EndRun();
        std::vector<data::SaveChannel> save(1);
        save[0].index = 3;
        save[0].buffer = &b;
        ASSERT_TRUE(data::saveRecording(dir.file("rec.dat"), save, {}));
    }
    auto& g = core::globals();
    g.viewFileMode = true;
    g.viewFileName = dir.file("rec.dat");
    auto window = std::make_unique<ui::MainWindow>();
    window->show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && window->colorButtons(0).empty())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(window->colorButtons(0).empty());

    test::onNextModal([](QWidget* w) {
        auto* d = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(d, nullptr);
        d->setCurrentColor(QColor(0x12, 0x34, 0x56));
        d->accept();
    });
    window->colorButtonClicked(0, 0, false);
    data::OpenedRecording again = data::openRecording(dir.file("rec.dat"));
    ASSERT_EQ(again.channels.size(), 1u);
    EXPECT_EQ(again.channels[0].colors[0], 0x563412) << "Temp";
    EXPECT_EQ(again.channels[0].colors[3], 0x563412) << "Current follows the temperature";

    // The Help menu: the manual, and what the program is and what it is built with.
    QStringList help;
    for (QAction* a : window->menuBar()->actions().last()->menu()->actions())
        if (!a->isSeparator()) help << a->text();
    EXPECT_EQ(help, (QStringList{"Contents", "&About Pyrolog...", "About &Qt..."}));

    // With no run going, a zoom button draws the graph anew at once (the 200 ms tick does not).
    const QImage before = window->logic().graphView().graphImage().copy();
    auto* vplus = window->findChild<QAction*>(QStringLiteral("vplus"));
    ASSERT_NE(vplus, nullptr);
    vplus->trigger();
    EXPECT_NE(window->logic().graphView().graphImage(), before);

    window->colorButtonClicked(0, 0, true);
    EXPECT_TRUE(window->logic().graphView().colorButtons(0)[0].hidden);
    window->colorButtonClicked(0, 0, true);
    EXPECT_FALSE(window->logic().graphView().colorButtons(0)[0].hidden);

    window->close();
    window.reset();
    g.viewFileMode = false;
    g.viewFileName.clear();
}

} // namespace
