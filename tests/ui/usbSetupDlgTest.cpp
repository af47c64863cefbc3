// "Port setup", serial page: the list as shown, OK with and without a ticked port.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"
#include "ui/uiTestApp.h"
#include "ui/usbSetupDlg.h"

using namespace pyrolog;

namespace {

TEST(PortSetupDialog, SerialPageRefusesNoPortThenStoresTheTickedOnes) {
    test::TempDir dir;
    dir.write("pty-standin", "");
    core::TConfig cfg(dir.str());
    cfg.setPortDevice("COM4", dir.file("pty-standin"));
    cfg.AddPort("COM9");
    core::globals().warnOnReboot = true;

    ui::TusbSetupDlg dlg(cfg);
    dlg.listDevices = [] { return std::vector<std::string>{"/dev/ttyUSB3"}; };
    QStringList shown;
    QString refusal;
    test::onNextModal([&](QWidget*) {
        for (int i = 0; i < dlg.comList->count(); ++i) {
            QListWidgetItem* item = dlg.comList->item(i);
            shown << item->text() + (item->checkState() == Qt::Checked ? " [x]" : " [ ]");
            item->setCheckState(Qt::Unchecked);
        }
        EXPECT_EQ(dlg.pageLabel->text(), "Please select COM ports:");
        test::answerNextMessageBox(QMessageBox::Ok, &refusal);
        dlg.accept(); // nothing ticked: refused, the dialog stays
        QTimer::singleShot(50, &dlg, [&] {
            EXPECT_TRUE(dlg.isVisible());
            dlg.comList->item(1)->setCheckState(Qt::Checked); // COM4, the stand-in
            dlg.warnCheck->setChecked(false);
            dlg.accept();
        });
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(refusal, "Please select one or more COM ports.");
    EXPECT_EQ(shown,
              (QStringList{"COM1  (/dev/ttyUSB3) [ ]",
                           "COM4  (" + QString::fromStdString(dir.file("pty-standin")) + ") [ ]",
                           "COM9 [x]"}));
    EXPECT_FALSE(dlg.use_mux);
    EXPECT_EQ(cfg.ports(), std::vector<std::string>{"COM4"});
    EXPECT_FALSE(core::globals().warnOnReboot);
    EXPECT_FALSE(dlg.Port1Check->isVisible());
    core::globals().warnOnReboot = true;
}

} // namespace
