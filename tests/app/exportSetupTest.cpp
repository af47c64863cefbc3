/*
 * Checks the export setup by driving runInteractiveExport through a scripted view that records
 * what it is shown and answers with preset choices. The graph-window test fills a 400-point
 * recording and exports it several ways. It checks the dialog texts, the suggested file name, the
 * busy toggling, the file's contents, the settings kept in the config and the message shown when a
 * write fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/exportSetup.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::app;

namespace {

// Plays the user: whatever the export code shows is recorded, and each question is answered with
// acceptDialog, range or chosen.
class ScriptedView : public ExportView {
public:
    bool runExportDialog(data::TExportOptions& options, const ExportDialogTexts& t) override {
        texts = t;
        // A cancelled dialog returns before options is touched, so the caller's options stay as
        // they were.
        if (!acceptDialog) return false;
        options.ExportRange = range;
        options.I = false;
        return true;
    }
    std::string chooseExportFile(const std::string& folder, const std::string& suggested) override {
        shownFolder = folder;
        shownName = suggested;
        return chosen;
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void setBusy(bool b) override { busy.push_back(b); }

    bool acceptDialog = true;
    int range = 0;
    std::string chosen;
    ExportDialogTexts texts;
    std::string shownFolder, shownName;
    std::vector<std::string> messages;
    std::vector<bool> busy;
};

} // namespace

// A mixed pair gives both names joined by a slash.
TEST(ExportSetup, EmissivityEntry) {
    EXPECT_EQ(emissivityText({false, false}), "Emissivity");
    EXPECT_EQ(emissivityText({true, true}), "Loss");
    EXPECT_EQ(emissivityText({true, false}), "Emissivity/Loss");
}

TEST(ExportSetup, InteractiveExportOfTheGraphWindow) {
    test::TempDir dir;
    setenv("PYROLOG_HOME", dir.str().c_str(), 1);
    core::TConfig config(dir.str());
    data::TDiskDataBuffer b(dir.file("scratch.bin"), false, 1000, 50);
    b.Clear();
    for (uint32_t i = 0; i < 400; ++i) {
        core::TDataPointV3 p{};
        // Time stamps run 1000, 1010, ..., 4990 and temperatures 0 to 399, so each row of the
        // export can be traced back to its point.
        p.TimeStamp = 1000 + i * 10;
        p.TemperatureValue = float(i);
        b.AddPoint(&p);
    }
    b.EndRun();
    ExportSource src;
    src.channels = {{"P", &b}};
    src.startTimeStamp = 1000;
    src.pointsPresent = 400;
    src.leftPoint = 100;
    // Only 400 points are present, so a window starting at point 100 holds 300 of them, not 500.
    src.pointsDisplayed = 500;
    src.dualWavelength = {true};
    src.recordingPath = "/data/run 7.dat";
    data::TExportOptions options;
    ScriptedView view;

    // No data, and a cancelled dialog: nothing happens but the message.
    EXPECT_FALSE(runInteractiveExport(view, config, options, {}, {}, 0));
    EXPECT_EQ(view.messages.back(), noExportDataText);
    view.acceptDialog = false;
    EXPECT_FALSE(runInteractiveExport(view, config, options, src, {}, 0));
    EXPECT_EQ(view.texts.allData, "All Data (400 points)");
    EXPECT_EQ(view.texts.graphWindow, "Graph Window (300 points)");
    EXPECT_EQ(view.texts.emissivity, "Loss");

    view.acceptDialog = true;
    view.range = 1;
    std::filesystem::create_directory(dir.file("out"));
    view.chosen = dir.file("out/win.txt");
    ASSERT_TRUE(runInteractiveExport(view, config, options, src, {}, 0));
    EXPECT_EQ(view.shownFolder, std::filesystem::current_path().string()) << "no ExportDir yet";
    EXPECT_EQ(view.shownName, "x-run 7.txt");
    EXPECT_EQ(view.messages.back(),
              "The data has been exported to the file: \n\r" + dir.file("out/win.txt"));
    EXPECT_EQ(view.busy, (std::vector<bool>{true, false}));
    const std::string text = dir.read("out/win.txt");
    // Point 100 has stamp 2000, which is 1000 after startTimeStamp and so is written as 1.000,
    // with temperature 100.
    EXPECT_EQ(text.substr(0, 33), "Timestamp\tP_T(C)\r\n1.000\t100.000\r\n");
    // One header line plus the window's 300 rows.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 301);
    // The choices are kept: [export] and the folder.
    EXPECT_EQ(config.readInteger("export", "ExportRange", 0), 1);
    EXPECT_EQ(exportFolder(config), dir.file("out"));

    // A failed write shows the reason and reports nothing as exported.
    view.chosen = dir.file("missing/x.txt");
    EXPECT_FALSE(runInteractiveExport(view, config, options, src, {}, 0));
    EXPECT_NE(view.messages.back().find("missing/x.txt"), std::string::npos);
}
