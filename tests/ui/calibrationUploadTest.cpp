// The calibration upload as the probe menu runs it: the operation window over a real probe
// thread on a stand-in probe, with the checks and texts that pyrolog-cli shares.
#include <gtest/gtest.h>

#include <QProgressBar>

#include "core/globals.h"
#include "operations/calibrationUpload.h"
#include "probe/prbCommThread.h"
#include "probe/probeThreadFixture.h"
#include "support/tempDir.h"
#include "ui/probeOperationDialog.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using Bytes = std::vector<uint8_t>;

namespace {

class CalibrationUploadTest : public probe::fixture::ProbeThreadTest {
protected:
    void SetUp() override {
        // A main window closed earlier in this process leaves the program shutting down.
        core::globals().shuttingDown = false;
        ProbeThreadTest::SetUp();
    }
};

// The upload file: its length, then room for the data header and the calibration image.
std::string calFile(const Bytes& eeprom, uint16_t magic) {
    const size_t calAddr = size_t(eeprom[0] << 8 | eeprom[1]);
    const size_t calSize = size_t(eeprom[2] << 8 | eeprom[3]);
    Bytes image(8, 0xEE);
    image.insert(image.end(), eeprom.begin() + long(calAddr),
                 eeprom.begin() + long(calAddr + calSize));
    image[8] = uint8_t(magic >> 8);
    image[9] = uint8_t(magic);
    return std::string{char(image.size() & 0xFF), char(image.size() >> 8)} +
           std::string(image.begin(), image.end());
}

TEST_F(CalibrationUploadTest, RefusedFilesLeaveTheProbeAsItWasAndAGoodOneIsStored) {
    sim::TSimDevice& dev = host.addProbe("swl");
    probe::TProbeComm& t = startThread("COM1", dev.portPath());
    ASSERT_TRUE(waitState(t, probe::csRunning, std::chrono::seconds(20))) << t.stateText();
    const Bytes original = dev.eeprom(1);
    test::TempDir dir;
    dir.write("good.cal", calFile(original, 0xCA1B));
    dir.write("dwl.cal", calFile(original, 0xDEAD));
    ui::ProbeOperationDialog dialog(nullptr, 15000);
    int highest = 0;
    QObject::connect(dialog.Progress, &QProgressBar::valueChanged,
                     [&highest](int v) { highest = std::max(highest, v); });

    // No such file: refused before the probe is asked anything, no window shown.
    const app::OperationResult missing =
        app::uploadCalibration(dialog.status(), t, dir.file("none.cal"));
    EXPECT_EQ(app::calibrationOutcomeText(missing), std::string(app::calibrationNotStoredMessage) +
                                                        "\nUnable to read " + dir.file("none.cal") +
                                                        ".");
    EXPECT_EQ(highest, 0);

    // A calibration for a dual-wavelength probe: the probe thread refuses it whole.
    const app::OperationResult wrong =
        app::uploadCalibration(dialog.status(), t, dir.file("dwl.cal"));
    EXPECT_FALSE(wrong.ok());
    const std::string said = app::calibrationOutcomeText(wrong);
    EXPECT_NE(said.find("The upload file is invalid"), std::string::npos) << said;
    EXPECT_NE(said.find("it is for a dual-wavelength probe."), std::string::npos) << said;
    EXPECT_EQ(dev.eeprom(1), original);
    ASSERT_TRUE(waitState(t, probe::csRunning, std::chrono::seconds(20))) << t.stateText();

    // The right file restores a damaged calibration; the window followed its progress.
    const size_t calAddr = size_t(original[0] << 8 | original[1]);
    const size_t calSize = size_t(original[2] << 8 | original[3]);
    dev.writeEeprom(1, uint16_t(calAddr), Bytes(calSize, 0));
    const app::OperationResult good =
        app::uploadCalibration(dialog.status(), t, dir.file("good.cal"));
    EXPECT_TRUE(good.ok()) << app::calibrationOutcomeText(good);
    EXPECT_EQ(app::calibrationOutcomeText(good), app::calibrationStoredMessage);
    EXPECT_GT(highest, 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dev.eeprom(1), original);
    EXPECT_TRUE(waitState(t, probe::csRunning, std::chrono::seconds(20))) << t.stateText();
}

TEST(CalibrationUpload, FailureLinesSayWhyAnOperationEndedBadly) {
    using app::ModalResult;
    EXPECT_TRUE(app::operationFailureLines({ModalResult::mrOk, {}}).empty());
    EXPECT_EQ(app::operationFailureLines({ModalResult::mrAbort, {}}),
              std::vector<std::string>{"the probe did not answer in time"});
    EXPECT_EQ(app::operationFailureLines({ModalResult::mrCancel, {}}),
              std::vector<std::string>{"the operation did not finish"});
    EXPECT_EQ(app::operationFailureLines({ModalResult::mrOk, {"COM1: x"}}),
              std::vector<std::string>{"COM1: x"});
}

} // namespace
