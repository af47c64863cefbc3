// File/Export (ASCII), File/Save and Run/Macro... of the main window on stand-in probes: the files
// a user gets, read back as other programs read them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "support/pythonCsv.h"
#include "support/tempDir.h"
#include "ui/exportDialog.h"
#include "ui/mainWindow.h"
#include "ui/splashScreen.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::spin;
namespace fs = std::filesystem;

namespace {

// Clicks the message box button whose text, with the & mnemonic markers removed, equals text. It
// fails if w is not a QMessageBox or has no such button.
void clickButton(QWidget* w, const QString& text) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString() << " on " << box->text().toStdString();
}

// Lists only the top level of dir; ext must include the dot, as in ".txt".
std::vector<fs::path> filesIn(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ext) out.push_back(e.path());
    return out;
}

std::string readFile(const fs::path& p) {
    // Binary mode reads the bytes without newline translation.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A saved recording documents the settings of every probe that made it.
void expectProbeSettings(const fs::path& header, int channels) {
    const std::string text = readFile(header);
    // Looks for one "[Settings i]" section for each probe index from 0 to channels − 1.
    for (int i = 0; i < channels; ++i)
        EXPECT_NE(text.find("[Settings " + std::to_string(i) + "]"), std::string::npos)
            << header << " lacks the settings of probe " << i;
}

TEST(MainWindowExport, ExportSaveAndMacroOnStandInProbes) {
    sim::TSimHost host;
    auto& cfg = core::config();
    cfg.ClearPorts();
    const char* profiles[] = {"swl", "dwl"};
    const char* names[] = {"Furnace", "Ladle"};
    for (int i = 0; i < 2; ++i) {
        sim::TSimDeviceOptions o;
        o.probe = sim::probeProfile(profiles[i]);
        // The name in strings[3] is what reaches the export's column header, Furnace_T(C) below.
        o.probe->params.userRate = 100;
        o.probe->params.strings[2] = "SN2000" + std::to_string(i + 1);
        o.probe->params.strings[3] = names[i];
        const std::string port = "COM" + std::to_string(i + 1);
        cfg.setPortDevice(port, host.addProbe(profiles[i], std::move(o)).portPath());
        cfg.AddPort(port);
    }
    // Prompts that would block are switched off. confirmDataSave stays on so that a second run
    // asks to save first.
    cfg.writeBool("Main", "AskUnits", false);
    cfg.writeBool("Main", "WarnOnReboot", false);
    cfg.writeBool("Main", "confirmStopProbe", false);
    cfg.writeBool("Main", "confirmDataSave", true);
    cfg.WriteInteger("Main", "DontAskAboutRateChange", 1);
    core::globals().dontAskAboutRateChange = true;
    core::globals().modbusOnExit = false;
    core::globals().shuttingDown = false; // a window closed before in this process set it

    test::TempDir out;
    auto window = std::make_unique<ui::MainWindow>();
    window->portSetupOverride = [] { return true; };
    window->show();
    app::MainWindowLogic& logic = window->logic();
    // spin returns when the predicate holds or when its limit runs out, so the assertion after it
    // checks that both probes really came online.
    spin(30000, [&] {
        return logic.session().probes().Count() == 2 && logic.session().probes().Get(0)->online() &&
               logic.session().probes().Get(1)->online();
    });
    ASSERT_TRUE(logic.session().probes().Count() == 2 && logic.session().probes().Get(1)->online());
    window->startButton()->click();
    spin(20000, [&] { return logic.channels().Get(0)->pointCount() >= 100; });
    ASSERT_TRUE(core::globals().acquiring);

    // File/Export during a run: the run stops, the settings window, the file, the message.
    std::string suggested, message;
    // Records the suggested name and sends the export to live.csv in the temporary folder.
    window->exports().chooseFileOverride = [&](const std::string&, const std::string& s) {
        suggested = s;
        return out.file("live.csv");
    };
    test::onNextModal([&](QWidget* w) {
        auto* dialog = dynamic_cast<ui::ExportDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
            if (r->text() == "Comma Separated" || r->text().startsWith("All Data"))
                r->setChecked(true);
        // Registered inside the first handler, so it catches the message box that follows the
        // dialog's acceptance, not the dialog itself.
        test::onNextModal([&](QWidget* box) {
            message = qobject_cast<QMessageBox*>(box)->text().toStdString();
            clickButton(box, "OK");
        });
        dialog->accept();
    });
    window->exports().exportAscii();
    EXPECT_FALSE(core::globals().acquiring);
    // rfind with position 0 returning 0 is a prefix test.
    EXPECT_EQ(message.rfind("The data has been exported to the file: \n", 0), 0u) << message;
    EXPECT_EQ(suggested.rfind("x-", 0), 0u) << suggested;
    graph::TRtGraphBuffer& furnace = *logic.channels().Get(0);
    // Comma-separated text that every reader parses, also where "," is the decimal separator.
    const char decimal = data::TExportEnvironment::current().decimalSeparator;
    // With a decimal comma, for instance, the field separator is ';' so numbers such as 1,5 stay
    // in one field.
    const char separator = decimal == ',' ? ';' : ',';
    const QJsonObject csv = test::readCsvWithPython(out.file("live.csv"), separator, decimal);
    // Rows match the channel with the most points.
    EXPECT_EQ(csv["csvRows"].toInt(),
              std::max(furnace.pointCount(), logic.channels().Get(1)->pointCount()));
    EXPECT_EQ(csv["columns"].toArray()[1].toString(), "Furnace_T(C)");
    core::TDataPointV3 first{};
    ASSERT_EQ(furnace.Buffer().GetPoints(0, 1, &first), 1u);
    // The tolerance allows for rounding in the written text.
    EXPECT_NEAR(csv["values"].toArray()[1].toArray()[0].toDouble(), first.TemperatureValue, 6e-4);
    // The chosen format was stored in the configuration.
    EXPECT_EQ(data::loadExportOptions(cfg).FormatStyle, data::xfCommaSep) << "[export] written";

    // A new run with unsaved data: "Save new data first?", Yes runs File/Save.
    window->saveFileOverride = [&](const QString&) {
        return QString::fromStdString(out.file("asked.dat"));
    };
    // Answering Yes to the save prompt makes File/Save run, and it writes to asked.dat through the
    // override.
    test::onNextModal([](QWidget* w) { clickButton(w, "Yes"); });
    ASSERT_TRUE(logic.startAcquisition());
    expectProbeSettings(out.file("asked.dat"), 2);
    spin(3000, [&] { return furnace.pointCount() >= 50; });
    // Stopped before File/Save so that it saves a finished run.
    logic.stop();
    // File/Save from the menu.
    QString suggestedSave;
    window->saveFileOverride = [&](const QString& s) {
        suggestedSave = QFileInfo(s).fileName();
        return QString::fromStdString(out.file("menu.dat"));
    };
    window->fileSave();
    EXPECT_EQ(window->statusPanel(0)->text(), "NEW DATA SAVED");
    // The suggested name is the date and time, with spaces between hours, minutes and seconds.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d \d\d \d\d\.dat$)")
                    .match(suggestedSave)
                    .hasMatch())
        << suggestedSave.toStdString();
    expectProbeSettings(out.file("menu.dat"), 2);

    // Run/Macro...: two cycles of 2 s recording and 1 s pause, separate files, recordings kept.
    const fs::path macroDir = out.path() / "macro";
    fs::create_directory(macroDir);
    ui::WindowMacro& macro = window->macroRunner();
    // Stands in for the setup window: start gets 2 s recording and 1 s pause, and the override
    // reports success when start returns an empty result.
    macro.setupOverride = [&](app::TMacroSetupDlg& s) {
        return s
            .start(macroDir.string(), 2, app::MacroUnit::seconds, 1, app::MacroUnit::seconds, false,
                   true)
            .empty();
    };
    macro.runMacro();
    ASSERT_TRUE(macro.macro().running());
    ASSERT_NE(macro.statusWindow(), nullptr);
    EXPECT_TRUE(macro.statusWindow()->isVisible());
    // Two exports and two recordings mean at least two full cycles have run.
    spin(30000, [&] {
        return filesIn(macroDir, ".txt").size() >= 2 && filesIn(macroDir, ".dat").size() >= 2;
    });
    macro.statusWindow()->reject(); // "Cancel"
    EXPECT_FALSE(macro.macro().running());
    EXPECT_FALSE(macro.timer().isActive());
    EXPECT_FALSE(core::globals().acquiring);
    const auto exports = filesIn(macroDir, ".txt");
    ASSERT_GE(exports.size(), 2u);
    for (const fs::path& p : exports) {
        EXPECT_EQ(p.filename().string().rfind("x-", 0), 0u) << p;
        // The macro's exports are in the format of its setup: tab separated here.
        const QJsonObject t = test::readCsvWithPython(p.string(), '\t', decimal);
        EXPECT_GT(t["csvRows"].toInt(), 50) << p;
        EXPECT_EQ(t["columns"].toArray()[1].toString(), "Furnace_T(C)") << p;
    }
    for (const fs::path& p : filesIn(macroDir, ".dat")) {
        expectProbeSettings(p, 2);
        EXPECT_EQ(data::openRecording(p.string()).channels.size(), 2u) << p;
    }
    // The next macro gets a status window of its own, counting down again.
    macro.runMacro();
    ASSERT_NE(macro.statusWindow(), nullptr);
    const QString before = macro.statusWindow()->timeText();
    // Wait until the displayed time changes, which shows that the new window's countdown is
    // ticking.
    spin(2500, [&] { return macro.statusWindow()->timeText() != before; });
    EXPECT_NE(macro.statusWindow()->timeText(), before) << "the count-down runs";
    macro.statusWindow()->close();
    EXPECT_FALSE(macro.macro().running());

    // PYROLOG_KEEP_EXPORTS=DIR keeps the files for a look by eye.
    if (const char* keep = getenv("PYROLOG_KEEP_EXPORTS"))
        fs::copy(out.path(), keep,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    window->close();
    window.reset();
}

TEST(MainWindowExport, WithoutDataAndInServiceMode) {
    auto& cfg = core::config();
    cfg.ClearPorts();
    cfg.writeBool("Main", "AskUnits", false);
    auto window = std::make_unique<ui::MainWindow>();
    window->portSetupOverride = [] { return false; };
    window->show();
    // Lets the window finish starting up with no ports.
    spin(300);

    // Nothing recorded: File/Save says so before a file name is asked for.
    bool asked = false;
    window->saveFileOverride = [&](const QString&) {
        asked = true;
        return QString();
    };
    QString text;
    test::answerNextMessageBox(QMessageBox::Ok, &text);
    window->fileSave();
    // The message comes before any file name is asked for, so the override must not run.
    EXPECT_EQ(text.toStdString(), app::noSaveDataText);
    EXPECT_FALSE(asked);

    // Ctrl+G steps through the graph types in service mode only.
    QAction* step = nullptr;
    for (QAction* a : window->actions())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_G)) step = a;
    ASSERT_NE(step, nullptr);
    app::GraphView& view = window->logic().graphView();
    view.changeGraphType(graph::gtTemp);
    step->trigger();
    EXPECT_EQ(view.graphType(), graph::gtTemp) << "not in service mode";
    core::globals().serviceMode = true;
    // In service mode each press moves to the next type in this order and wraps back to
    // temperature.
    for (graph::TGraphType next :
         {graph::gtCurrent, graph::gtAmbient, graph::gtPeakTemp, graph::gtTemp}) {
        step->trigger();
        EXPECT_EQ(view.graphType(), next);
    }
    core::globals().serviceMode = false;
    window->close();
}

// A viewer exports the recording it shows: the name follows the recording's, every record is a row.
TEST(MainWindowExport, ViewerExportsTheRecording) {
    test::TempDir dir;
    {
        data::TDiskDataBuffer b(dir.file("scratch.bin"), false, 1000, 50);
        b.Clear();
        // 40 points 100 apart in time, with temperatures from 700 to 739.
        for (uint32_t i = 0; i < 40; ++i) {
            core::TDataPointV3 p{};
            p.TimeStamp = i * 100;
            p.TemperatureValue = 700.0f + float(i);
            p.CurrentValue = 1e-6f;
            b.AddPoint(&p);
        }
        // The run is ended before saving.
        b.EndRun();
        std::vector<data::SaveChannel> save(1);
        save[0].buffer = &b;
        save[0].probeDesc = "Kiln";
        ASSERT_TRUE(data::saveRecording(dir.file("kiln run.dat"), save, {}));
    }
    auto& g = core::globals();
    // View mode is set before the window is built so that it opens the file; it is cleared after
    // the export.
    g.viewFileMode = true;
    g.viewFileName = dir.file("kiln run.dat");
    auto window = std::make_unique<ui::MainWindow>();
    window->show();
    spin(10000, [&] { return window->logic().channels().Count() == 1; });
    std::string suggested;
    window->exports().chooseFileOverride = [&](const std::string&, const std::string& s) {
        suggested = s;
        return dir.file(s);
    };
    test::onNextModal([](QWidget* w) {
        for (QRadioButton* r : w->findChildren<QRadioButton*>())
            if (r->text() == "Tab Separated" || r->text() == "All Data (40 points)")
                r->setChecked(true);
        test::answerNextMessageBox(QMessageBox::Ok);
        static_cast<QDialog*>(w)->accept();
    });
    window->exports().exportAscii();
    g.viewFileMode = false;
    g.viewFileName.clear();
    // The suggestion is the recording's name with an "x-" prefix and .dat replaced by .txt.
    EXPECT_EQ(suggested, "x-kiln run.txt");
    const char decimal = data::TExportEnvironment::current().decimalSeparator;
    const QJsonObject t = test::readCsvWithPython(dir.file(suggested), '\t', decimal);
    EXPECT_EQ(t["csvRows"].toInt(), 40);
    EXPECT_EQ(t["columns"].toArray()[1].toString(), "Kiln_T(C)");
    // Row 39 holds 700 + 39 = 739, and its time of 3900 becomes 3.9 s.
    EXPECT_DOUBLE_EQ(t["values"].toArray()[1].toArray()[39].toDouble(), 739.0);
    EXPECT_DOUBLE_EQ(t["values"].toArray()[0].toArray()[39].toDouble(), 3.9) << "seconds";
    window->close();
}

// The always-on-top start-up picture gives way to the first dialog (the port setup).
TEST(SplashScreen, HidesWhenADialogOpens) {
    ui::SplashScreen splash(QStringLiteral("1.0"));
    splash.show();
    ASSERT_TRUE(splash.isVisible());
    // Answering the box lets the blocking information call return.
    test::answerNextMessageBox(QMessageBox::Ok);
    QMessageBox::information(nullptr, QStringLiteral("Pyrolog"), QStringLiteral("port setup"));
    EXPECT_FALSE(splash.isVisible());
}

} // namespace
