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
#include "platform/netSocket.h"
#include "support/tempDir.h"
#include "ui/uiTestApp.h"
#include "ui/usbSetupDlg.h"

using namespace pyrolog;

namespace {

TEST(PortSetupDialog, SerialPageRefusesNoPortThenStoresTheTickedOnes) {
    test::TempDir dir;
    // COM4 needs a device path that exists, so an empty file stands in for it.
    dir.write("pty-standin", "");
    core::TConfig cfg(dir.str());
    cfg.setPortDevice("COM4", dir.file("pty-standin"));
    // COM9 has no device but is a remembered port, so it is listed ticked (the "COM9 [x]" entry
    // below).
    cfg.AddPort("COM9");
    core::globals().warnOnReboot = true;

    ui::TusbSetupDlg dlg(cfg);
    // The list is kept independent of the machine's serial devices. This one device is given the
    // name COM1.
    dlg.listDevices = [] { return std::vector<std::string>{"/dev/ttyUSB3"}; };
    QStringList shown;
    QString refusal;
    // exec() runs its own loop, so every check on the shown dialog runs inside it, started by
    // onNextModal.
    test::onNextModal([&](QWidget*) {
        for (int i = 0; i < dlg.comList->count(); ++i) {
            QListWidgetItem* item = dlg.comList->item(i);
            shown << item->text() + (item->checkState() == Qt::Checked ? " [x]" : " [ ]");
            // The whole device path in view, beside the check box.
            EXPECT_LT(dlg.comList->fontMetrics().horizontalAdvance(item->text()) + 20,
                      dlg.comList->viewport()->width())
                << item->text().toStdString();
            // Every item is unticked, so the first accept finds nothing chosen.
            item->setCheckState(Qt::Unchecked);
        }
        EXPECT_EQ(dlg.pageLabel->text(), "Please select COM ports:");
        // Armed before accept(), because the refusal box is modal and accept() does not return
        // until it closes.
        test::answerNextMessageBox(QMessageBox::Ok, &refusal);
        dlg.accept(); // nothing ticked: refused, the dialog stays
        // The 50 ms delay lets the refusal box close and the first accept() return before the
        // second try.
        QTimer::singleShot(50, &dlg, [&] {
            EXPECT_TRUE(dlg.isVisible());
            dlg.comList->item(1)->setCheckState(Qt::Checked); // COM4, the stand-in
            dlg.warnCheck->setChecked(false);
            dlg.accept();
        });
    });
    // Only the ticked COM4 is stored, and warnOnReboot follows the unticked box. The flag is set
    // back at the end because globals are shared by every test.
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
    // Because the USB server answers, a "USB Mux" entry joins the list as the dialog is shown,
    // after the two announced ones.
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
        // Selecting row 1 shows its MAC and enables naming it.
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
    // muxMode is reset because the global outlives this test.
    core::globals().muxMode = false;
}

} // namespace

namespace {

// Binding port 0 lets the system pick a free port. The receiver closes on return, so the dialog
// can bind that port.
uint16_t freeUdpPort() {
    platform::TUdpReceiver probe;
    probe.bind(0);
    return probe.localPort();
}

std::vector<uint8_t> announcement(int n, char flavor = 0) {
    // `n` fills the last two bytes, high byte first. 0xFFFF gives FF, FF, the end of the key the
    // test names "Kiln".
    std::vector<uint8_t> d = {0x02, 0x00, 0x00, 0x00, uint8_t(n >> 8), uint8_t(n)};
    if (flavor) d.push_back(uint8_t(flavor));
    return d;
}

// The window hears announcements only while they are of use: not in serial-only use, while the
// port setup is shown, and while multiplexers are the connection. A flood of announcements from
// thousands of senders neither grows the list beyond its bound nor keeps a configured
// multiplexer out of it, and the dialog goes on answering.
TEST(PortSetupDialog, HearsAnnouncementsOnlyWhenOfUseAndSurvivesAFlood) {
    test::TempDir dir;
    const uint16_t port = freeUdpPort();
    // The dialog finds its discovery port through MuxDiscoveryPort in prb.ini.
    dir.write("prb.ini", "[Global]\nMuxDiscoveryPort=" + std::to_string(port) + "\n");
    core::TConfig cfg(dir.str());
    core::globals().muxMode = false;
    ui::TusbSetupDlg dlg(cfg);
    dlg.listDevices = [] { return std::vector<std::string>{}; };
    dlg.usbServerAnswers = [] { return false; };
    dlg.updateDiscovery();
    EXPECT_FALSE(dlg.listening()) << "serial-only use";
    platform::sendDatagram("127.0.0.1", port, announcement(1));
    // This gives an announcement time to arrive if the dialog were listening, so an empty list
    // means it was not heard.
    test::spin(300);
    EXPECT_TRUE(dlg.muxSetup().entries().empty());

    // A single remembered default multiplexer turns listening on; erasing the section turns it off
    // again.
    cfg.writeString("DefaultMuxes", "02-00-00-00-FF-FF", "");
    dlg.updateDiscovery();
    EXPECT_TRUE(dlg.listening()) << "multiplexers ticked at the last OK";
    cfg.EraseSection("DefaultMuxes");
    dlg.updateDiscovery();
    EXPECT_FALSE(dlg.listening());

    cfg.writeString("MuxNames", "02-00-00-00-FF-FF", "Kiln");
    bool listed = false;
    size_t flooded = 0;
    test::onNextModal([&](QWidget*) {
        EXPECT_TRUE(dlg.listening()) << "while the port setup is shown";
        for (int n = 0; n < 20000; ++n)
            platform::sendDatagram("127.0.0.1", port, announcement(n % 0xFF00, n % 2 ? 'i' : 0));
        test::spin(500);
        flooded = dlg.muxSetup().entries().size();
        // Up to 30 retries, because datagrams can be lost right after a flood.
        for (int i = 0; i < 30 && !listed; ++i) {
            platform::sendDatagram("127.0.0.1", port, announcement(0xFFFF, 'a'));
            test::spin(100,
                       [&] { return !dlg.muxList->findItems("Kiln", Qt::MatchExactly).isEmpty(); });
            listed = !dlg.muxList->findItems("Kiln", Qt::MatchExactly).isEmpty();
        }
        // reject() ends exec() so the checks after it run.
        dlg.reject();
    });
    dlg.exec();
    EXPECT_GT(flooded, 0u);
    EXPECT_LE(flooded, app::MuxSetup::kMaxListed);
    EXPECT_TRUE(listed) << "a named multiplexer gets in after a flood";
    EXPECT_FALSE(dlg.listening()) << "closed again, serial-only";
}

} // namespace
