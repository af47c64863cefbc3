// The virtual probe windows on screen: the builder, the formula test, OK, and the list.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/iniFileEx.h"
#include "probe/prbCommThread.h"
#include "support/tempDir.h"
#include "ui/uiTestApp.h"
#include "ui/vprobeSettingsDlg.h"

using namespace pyrolog;

// The file already holds one virtual probe, and its settings are edited here.
TEST(VProbeSettingsDlg, BuildTestAndStoreAFormula) {
    test::TempDir dir;
    dir.write("vprobe.ini", "[setup]\nNumberOfVProbes=1\n[vprobe1]\nDescription=V\n");
    app::VProbeSettings settings(dir.file("vprobe.ini"), 1, nullptr);
    ui::TVProbeSettingsForm2 form(settings, {"COM3D1", "COM4D2"}, nullptr);

    form.probeCombo->setCurrentIndex(0);
    form.findChild<QPushButton*>("op(")->click();
    // Add Probe is found by its text, while the operator buttons are found by object name.
    auto* addProbe = [&] {
        for (auto* b : form.findChildren<QPushButton*>())
            if (b->text() == "Add Probe") return b;
        return static_cast<QPushButton*>(nullptr);
    }();
    addProbe->click();
    form.findChild<QPushButton*>("op-")->click();
    form.probeCombo->setCurrentIndex(1);
    addProbe->click();
    form.findChild<QPushButton*>("op)")->click();
    form.findChild<QPushButton*>("op*")->click();
    form.formulaEdit->setText(form.formulaEdit->text() + " 2");
    // Each button puts a blank before its token, hence the leading blank; the typed " 2" follows
    // the same pattern.
    EXPECT_EQ(form.formulaEdit->text(), " ( COM3D1 - COM4D2 ) * 2");

    form.testButton->click();
    EXPECT_EQ(form.parsedLabel->text(), "((COM3D1 - COM4D2) * 2)");
    // No readings exist, so the test reports the first probe as having none.
    EXPECT_TRUE(form.resultLabel->text().contains("No reading from probe COM3D1"));
    // The window says beside the formula what every probe name stands for; saved for a look.
    form.show();
    test::spin(50);
    EXPECT_TRUE(form.helpLabel->isVisible());
    QDir().mkpath(QDir::currentPath() + "/test-output");
    form.grab().toImage().save(QDir::currentPath() + "/test-output/vprobe-settings.png");

    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // What the file keeps is the text above without the leading blank.
    EXPECT_EQ(platform::TIniFileEx(dir.file("vprobe.ini")).ReadString("vprobe1", "Output", ""),
              "( COM3D1 - COM4D2 ) * 2"); // the file keeps no outer blanks
}

TEST(VProbeSettingsDlg, ListAddsAndDeletes) {
    test::TempDir dir;
    ui::VProbeListDlg dlg(dir.file("vprobe.ini"), {});
    // Accepts the settings dialog that addClicked() opens, so one entry is added.
    test::onNextModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    dlg.addClicked();
    ASSERT_EQ(dlg.list->count(), 1);
    EXPECT_EQ(dlg.list->item(0)->text(), "Virtual 1");
    dlg.list->setCurrentRow(0);
    // Answers Yes to the delete confirmation before deleteClicked() blocks on it.
    test::answerNextMessageBox(QMessageBox::Yes);
    dlg.deleteClicked();
    EXPECT_EQ(dlg.list->count(), 0);
}
