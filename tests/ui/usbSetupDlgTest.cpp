// "Port setup", serial page: the list as shown, OK with and without a ticked port.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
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
            // The whole device path in view, beside the check box.
            EXPECT_LT(dlg.comList->fontMetrics().horizontalAdvance(item->text()) + 20,
                      dlg.comList->viewport()->width())
                << item->text().toStdString();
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

namespace {

TEST(PortSetupDialog, MultiplexerPageListsAnnouncedAndUsbMultiplexersAndStoresTheTicked) {
    test::TempDir dir;
    core::TConfig cfg(dir.str());
    ui::TusbSetupDlg dlg(cfg);
    dlg.listDevices = [] { return std::vector<std::string>{}; };
    dlg.usbServerAnswers = [] { return true; };
    dlg.onAnnouncement("00-50-C2-00-00-02i", "127.0.0.2");
    dlg.onAnnouncement("00-50-C2-00-00-03", "127.0.0.3");
    QStringList shown;
    QString refusal;
    test::onNextModal([&](QWidget*) {
        EXPECT_TRUE(dlg.muxPageButton->isChecked());
        EXPECT_EQ(dlg.pageLabel->text(), "Please select a device:");
        for (int i = 0; i < dlg.muxList->count(); ++i) {
            shown << dlg.muxList->item(i)->text() +
                         (dlg.muxList->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]");
            dlg.muxList->item(i)->setCheckState(Qt::Unchecked);
        }
        EXPECT_FALSE(dlg.addressEdit->isVisible());
        dlg.muxList->setCurrentRow(1);
        EXPECT_EQ(dlg.macLabel->text(), "MAC: 00-50-C2-00-00-03");
        EXPECT_TRUE(dlg.nameButton->isEnabled());
        test::answerNextMessageBox(QMessageBox::Ok, &refusal);
        dlg.accept();
        QTimer::singleShot(50, &dlg, [&] {
            dlg.muxList->item(2)->setCheckState(Qt::Checked); // USB
            dlg.muxList->item(1)->setCheckState(Qt::Checked);
            dlg.accept();
        });
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(refusal, "Please select a Mux.");
    // With two heard and none remembered, none is ticked; the USB entry came with the showing.
    EXPECT_EQ(shown, (QStringList{"00-50-C2-00-00-02 at 127.0.0.2 [ ]",
                                  "00-50-C2-00-00-03 at 127.0.0.3 [ ]", "USB Mux [ ]"}));
    EXPECT_TRUE(dlg.use_mux);
    ASSERT_EQ(dlg.selectedMuxes().size(), 2u);
    EXPECT_EQ(dlg.selectedMuxes()[0].ip, "127.0.0.3");
    EXPECT_EQ(dlg.selectedMuxes()[1].flavor, core::muxUSB);
    EXPECT_EQ(cfg.ReadSectionValues("DefaultMuxes"),
              (std::vector<std::string>{"00-50-C2-00-00-03=127.0.0.3", "USB Mux=127.0.0.1"}));
    core::globals().muxMode = false;
}

} // namespace
