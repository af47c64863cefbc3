// The export settings window and the macro's setup and status windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include "support/tempDir.h"
#include "ui/exportDialog.h"
#include "ui/macroDialogs.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// Returns the first child of type W whose text matches exactly. Otherwise it records a non-fatal
// failure naming the text and returns nullptr.
template <class W> W* named(QWidget& parent, const QString& text) {
    for (W* w : parent.findChildren<W*>())
        if (w->text() == text) return w;
    ADD_FAILURE() << "no control " << text.toStdString();
    return nullptr;
}

TEST(ExportDialog, ShowsAndReturnsTheOptions) {
    data::TExportOptions in;
    in.P = true;
    in.FormatStyle = data::xfCommaSep;
    // The list gives the texts of the extra option and the two range buttons that are looked up
    // below.
    ui::ExportDialog d(in, {"Emissivity/Loss", "All Data (400 points)", "Graph Window (3 points)"});
    EXPECT_TRUE(named<QCheckBox>(d, "Peak/Valley Temperature")->isChecked());
    EXPECT_TRUE(named<QRadioButton>(d, "Comma Separated")->isChecked());
    named<QCheckBox>(d, "Emissivity/Loss")->setChecked(true);
    named<QCheckBox>(d, "Temperature")->setChecked(false);
    named<QCheckBox>(d, "Repeat Peak/Var Data")->setChecked(false);
    named<QRadioButton>(d, "Fixed Width")->setChecked(true);
    named<QRadioButton>(d, "Graph Window (3 points)")->setChecked(true);
    named<QRadioButton>(d, "Absolute (full stamp)")->setChecked(true);
    const data::TExportOptions out = d.options();
    EXPECT_TRUE(out.E);
    EXPECT_FALSE(out.T);
    EXPECT_TRUE(out.P);
    EXPECT_FALSE(out.repeatPeakVar);
    EXPECT_EQ(out.FormatStyle, data::xfFixedWidth);
    // The graph-window button is the second of the two range buttons, and it gives ExportRange 1.
    EXPECT_EQ(out.ExportRange, 1);
    EXPECT_TRUE(out.absoluteTime);
}

TEST(MacroDialogs, SetupRefusesAMissingFolderAndStatusClosingStopsTheMacro) {
    test::TempDir dir;
    app::TMacroSetupDlg setup;
    ui::MacroSetupDialog d(
        setup, [](data::TExportFormat f) { return f; }, QString::fromStdString(dir.file("gone")));
    QString text;
    test::answerNextMessageBox(QMessageBox::Ok, &text);
    d.accept();
    EXPECT_EQ(text, "The directory you have specified does not exist.");
    // The refused accept leaves the result at Rejected and the dialog unaccepted.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    d.folderBox()->setText(QString::fromStdString(dir.str()));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // An accepted setup copies the folder text into setup.directory.
    EXPECT_EQ(setup.directory, dir.str());

    app::TMacroStatusDlg status;
    status.record_sec = 120;
    status.startRecording();
    int stops = 0;
    ui::MacroStatusDialog s(status, [&] { ++stops; });
    EXPECT_EQ(s.captionText(), "Next Pause:");
    // The 120 s record time shows as hours, minutes and seconds.
    EXPECT_EQ(s.timeText(), "00:02:00");
    s.show();
    s.close();
    // Closing the shown status window calls the stop callback exactly once.
    EXPECT_EQ(stops, 1);
}

} // namespace
