// The main window as a user runs it: four stand-in probes connected, a run started, stopped and
// saved, the recording opened again, a viewer process started on it, and a picture of the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <filesystem>
#include <fstream>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/recording.h"
#include "probe/prbCommThread.h"
#include "sim/simDevice.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "support/childProcess.h"
#include "support/tempDir.h"
#include "support/virtualProbeFiles.h"
#include "ui/graphWidget.h"
#include "ui/mainWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::spin;

namespace {

// Pixels of the graph's plot area (time labels left out) that are neither background nor grid:
// the curves and their markers.
int curvePixels(const QImage& img) {
    const QRgb background = img.pixel(img.width() - 3, 3);
    const QColor grid(0xC0, 0xC0, 0xC0);
    int n = 0;
    for (int y = img.height() / 10; y < img.height() * 85 / 100; ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (p != background && QColor(p) != grid) ++n;
        }
    return n;
}

TEST(MainWindow, ConnectRunStopSaveAndView) {
    sim::TSimHost host;
    auto& cfg = core::config();
    cfg.ClearPorts();
    // Four kinds of probe, each with its own serial number, name and curve.
    const struct {
        const char *profile, *name, *waveform;
    } probes[] = {{"swl", "Furnace", "sine"},
                  {"dwl", "Ladle", "cycle"},
                  {"peak", "Caster", "pulses"},
                  {"zrx-probe", "Kiln", "constant:1150"}};
    std::vector<sim::TSimDevice*> devices;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "COM" + std::to_string(i + 1);
        sim::TSimDeviceOptions o;
        const std::string profile = probes[i].profile;
        o.probe = sim::probeProfile(profile == "zrx-probe" ? "swl" : profile);
        o.probe->params.strings[2] = "SN1000" + std::to_string(i + 1);
        o.probe->params.strings[3] = probes[i].name;
        o.probe->waveform = probes[i].waveform;
        devices.push_back(&host.addProbe(profile, std::move(o)));
        cfg.setPortDevice(name, devices.back()->portPath());
        cfg.AddPort(name);
    }
    cfg.writeBool("Main", "AskUnits", false);
    cfg.writeBool("Main", "WarnOnReboot", false);
    cfg.WriteInteger("Main", "DontAskAboutRateChange", 1);
    core::globals().dontAskAboutRateChange = true;
    core::globals().modbusOnExit = false;

    auto window = std::make_unique<ui::MainWindow>();
    window->portSetupOverride = [] { return true; };
    window->show();
    app::MainWindowLogic& logic = window->logic();
    spin(30000, [&] {
        if (logic.session().probes().Count() != 4) return false;
        for (int i = 0; i < 4; ++i)
            if (!logic.session().probes().Get(i)->online()) return false;
        return true;
    });
    ASSERT_EQ(logic.session().probes().Count(), 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(logic.session().probes().Get(i)->online()) << i;
    spin(500);
    EXPECT_FALSE(window->readout(0)->text().isEmpty());
    EXPECT_FALSE(window->readout(0)->toolTip().contains(QLatin1Char('\r')))
        << window->readout(0)->toolTip().toStdString();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(window->probeButton(i)->text().toStdString(), "SN1000" + std::to_string(i + 1));
    EXPECT_TRUE(window->startButton()->isEnabled());

    window->startButton()->click();
    spin(20000, [&] { return core::globals().acquiring.load(); });
    ASSERT_TRUE(core::globals().acquiring) << window->statusPanel(3)->text().toStdString();
    EXPECT_EQ(window->statusPanel(1)->text(), "RUNNING");
    // Every probe follows the graph rate.
    const double rate = logic.graphParams().FuserRate;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(logic.graphParams().needRateChange(
            logic.session().probes().Get(i)->snapshot()->params->FuserRate))
            << i;
    spin(5000);
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    const QImage picture = window->grab().toImage();
    picture.save(shots + "/main-window-running.png");
    // The manual's picture of the window, when asked for (PYROLOG_DOC_IMAGES=docs/images).
    if (const QString docs = qEnvironmentVariable("PYROLOG_DOC_IMAGES"); !docs.isEmpty())
        picture.save(docs + "/main-window-running.png");
    EXPECT_GT(curvePixels(window->graphWidget()->graphBox()->grab().toImage()), 200)
        << "curves drawn";

    window->startButton()->click();
    spin(2000, [&] { return !core::globals().acquiring; });
    EXPECT_EQ(window->statusPanel(0)->text(), "NEW DATA");
    std::vector<uint32_t> counts;
    for (int i = 0; i < logic.channels().Count(); ++i) {
        counts.push_back(logic.channels().Get(i)->buffer->count);
        EXPECT_GT(counts.back(), rate * 3) << "channel " << i;
    }
    test::TempDir out;
    const std::string header = out.file("run.dat");
    ASSERT_TRUE(window->saveTo(QString::fromStdString(header)));
    EXPECT_EQ(window->statusPanel(0)->text(), "NEW DATA SAVED");

    // The recording as a viewer reads it holds every record of every channel.
    const data::OpenedRecording opened = data::openRecording(header);
    ASSERT_EQ(opened.channels.size(), counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(opened.channels[i].buffer->count, counts[i]) << i;

    // The computer sleeps: the links close, the graph keeps its data; on waking the user is asked
    // and the probes come back.
    logic.onPowerEvent(4);
    EXPECT_EQ(logic.session().probes().Count(), 0);
    ASSERT_EQ(logic.channels().Count(), 4);
    EXPECT_EQ(logic.channels().Get(0)->buffer->count, counts[0]);
    QString question;
    test::onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        question = box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&') == "Yes") b->click();
    });
    logic.onPowerEvent(7);
    EXPECT_TRUE(question.contains("Reconnect and reboot probes?")) << question.toStdString();
    EXPECT_EQ(logic.session().probes().Count(), 4);
    spin(20000, [&] {
        return logic.session().probes().Count() == 4 && logic.session().probes().Get(0)->online();
    });
    EXPECT_TRUE(logic.session().probes().Get(0)->online());
    EXPECT_EQ(logic.channels().Get(0)->buffer->count, counts[0]) << "the data is still there";

    // Run/Reset: the graph no longer shows the traces of the channels that went.
    const int drawn = curvePixels(window->graphWidget()->graphBox()->grab().toImage());
    ASSERT_GT(drawn, 200);
    logic.ResetProbes();
    spin(1000);
    EXPECT_LT(curvePixels(window->graphWidget()->graphBox()->grab().toImage()), drawn / 4);
    spin(20000, [&] {
        return logic.session().probes().Count() == 4 && logic.session().probes().Get(0)->online();
    });

    // Probe Statistics heads its columns with the probes it was opened for: a new connection
    // closes it.
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == "Probe Statistics") a->trigger();
    spin(200);
    QPointer<QDialog> stats;
    for (QDialog* d : window->findChildren<QDialog*>())
        if (d->windowTitle() == "Probe Statistics") stats = d;
    ASSERT_FALSE(stats.isNull());
    EXPECT_TRUE(stats->isVisible());
    logic.ChangeConnections(true);
    spin(500);
    EXPECT_TRUE(stats.isNull() || !stats->isVisible());
    spin(20000, [&] {
        return logic.session().probes().Count() == 4 && logic.session().probes().Get(0)->online();
    });

    // A probe that stops sending: its read-out and the status bar say which and since when.
    spin(1500); // readings first
    devices[0]->setFault({sim::TFaultKind::Silence, 0, -1, 0});
    spin(5000, [&] { return window->readout(0)->text().startsWith("Lost "); });
    EXPECT_TRUE(window->readout(0)->text().startsWith("Lost "))
        << window->readout(0)->text().toStdString();
    EXPECT_TRUE(window->statusPanel(3)->text().startsWith("SN10001 (COM1) lost since "))
        << window->statusPanel(3)->text().toStdString();
    window->grab().toImage().save(shots + "/main-window-lost-probe.png");
    // The panel's whole text also on hover, where a narrow panel cuts it.
    QLabel* panel = window->statusPanel(3);
    EXPECT_EQ(panel->toolTip(), panel->text());
    QToolTip::showText(panel->mapToGlobal(QPoint(4, 4)), panel->toolTip(), panel);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            w->grab().toImage().save(shots + "/status-panel-tooltip.png");
    QToolTip::hideText();
    devices[0]->clearFaults();
    spin(20000, [&] { return !window->readout(0)->text().startsWith("Lost"); });
    EXPECT_FALSE(window->statusPanel(3)->text().contains("lost since"))
        << window->statusPanel(3)->text().toStdString();

    // A viewer process comes up on it.
    test::ChildProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(PYROLOG_BIN, {QString::fromStdString(header)});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    EXPECT_FALSE(viewer.waitForFinished(3000)) << viewer.readAllStandardError().toStdString();
    viewer.terminate();
    EXPECT_TRUE(viewer.waitForFinished(10000));
    EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().toStdString();

    window->close();
    window.reset();
}

} // namespace

// At the smallest size the window allows, the tool bars wrap instead of folding buttons away.
TEST(MainWindow, ToolBarsWrapRatherThanHideButtons) {
    auto& cfg = core::config();
    cfg.ClearPorts();
    cfg.writeBool("Main", "AskUnits", false);
    auto window = std::make_unique<ui::MainWindow>();
    window->portSetupOverride = [] { return false; };
    window->show();
    window->resize(window->minimumSize());
    spin(500, [&] { return window->width() == window->minimumWidth(); });
    spin(200);
    int checked = 0;
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) continue;
            QWidget* w = bar->widgetForAction(a);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isVisible()) << a->text().toStdString();
            EXPECT_LE(w->mapTo(window.get(), QPoint(w->width(), 0)).x(), window->width())
                << a->text().toStdString();
            ++checked;
        }
    EXPECT_GT(checked, 10);
    window->close();
}

namespace {

// Virtual probes of vprobe.ini over two stand-in probes: a read-out, a probe button and a curve
// each, after the probes'; one whose formula has no value reads "VP ERR".
TEST(MainWindow, VirtualProbesShowAndDraw) {
    core::globals().shuttingDown = false; // a window closed before in this process set it
    sim::TSimHost host;
    auto& cfg = core::config();
    cfg.ClearPorts();
    for (int i = 0; i < 2; ++i) {
        const std::string name = "COM" + std::to_string(i + 1);
        sim::TSimDeviceOptions o;
        o.probe = sim::probeProfile("swl");
        o.probe->waveform = i == 0 ? "sine" : "constant:900";
        cfg.setPortDevice(name, host.addProbe("swl", std::move(o)).portPath());
        cfg.AddPort(name);
    }
    cfg.writeBool("Main", "AskUnits", false);
    cfg.writeBool("Main", "WarnOnReboot", false);
    core::globals().dontAskAboutRateChange = true;
    core::globals().modbusOnExit = false;
    const test::VirtualProbeFiles files(core::globals().exeDir, "Ratio", "(COM1D1 / COM2D1) * 10");

    auto window = std::make_unique<ui::MainWindow>();
    window->portSetupOverride = [] { return true; };
    window->show();
    app::MainWindowLogic& logic = window->logic();
    spin(30000, [&] {
        return logic.session().probes().Count() == 2 && logic.session().probes().Get(0)->online() &&
               logic.session().probes().Get(1)->online();
    });
    ASSERT_EQ(logic.channels().Count(), 4);
    EXPECT_EQ(window->probeButton(2)->text(), "Ratio");
    EXPECT_EQ(window->probeButton(3)->text(), "Broken");
    // Between runs the virtual probes follow their sources too (once both have a reading).
    bool number = false;
    spin(10000, [&] {
        window->readout(2)->text().toDouble(&number);
        return number;
    });
    EXPECT_TRUE(number) << window->readout(2)->text().toStdString();
    EXPECT_EQ(window->readout(3)->text(), "VP ERR");

    window->startButton()->click();
    spin(20000, [&] { return core::globals().acquiring.load(); });
    ASSERT_TRUE(core::globals().acquiring);
    spin(4000);
    EXPECT_EQ(window->readout(3)->text(), "VP ERR");
    // The virtual curve alone on the graph.
    for (int i : {0, 1, 3})
        logic.graphView().toggleChannelShown(i);
    spin(600);
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    window->grab().toImage().save(shots + "/main-window-virtual.png");
    EXPECT_GT(curvePixels(window->graphWidget()->graphBox()->grab().toImage()), 100)
        << "the virtual curve is drawn";
    window->startButton()->click();
    spin(2000, [&] { return !core::globals().acquiring; });
    EXPECT_NEAR(double(logic.channels().Get(2)->pointCount()),
                double(logic.channels().Get(0)->pointCount()), 3);
    logic.confirmDataSave = false; // the run is not kept
    window->close();
    window.reset();
}

} // namespace
