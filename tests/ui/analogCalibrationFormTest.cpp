// The analog output module window: the end-point correction, and forcing, calibrating and
// storing against a stand-in probe that drives a stand-in module.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include "app/analogCalibration.h"
#include "core/globals.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "standInWindow.h"
#include "ui/analogCalibrationForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

TEST(AnalogCalibration, EndPointCorrectionRescalesTheOutputs) {
    const std::vector<params::TLookupEntry> rows = {{600, 1, 0}, {1000, 5, 0}, {2000, 9, 0}};
    const struct {
        double low, high;
        std::vector<double> want; // corrected outputs; empty: refused
    } cases[] = {
        {1, 9, {1, 5, 9}},                 // exact module: unchanged
        {1.1, 9.1, {0.9, 4.9, 8.9}},       // offset
        {1, 9.8, {1, 4.636364, 8.272727}}, // gain 1.1
        {9, 1, {}},                        // falling: wiring or wrong order
        {1, 1, {}},                        // no span
        {1, 8, {}},                        // would need more than the full scale at the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " .. " << c.high);
        if (c.want.empty()) {
            EXPECT_THROW(app::correctOutputTable(rows, c.low, c.high, 10, "V"),
                         std::invalid_argument);
            continue;
        }
        const auto out = app::correctOutputTable(rows, c.low, c.high, 10, "V");
        ASSERT_EQ(out.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_DOUBLE_EQ(out[i].X, rows[i].X);
            EXPECT_NEAR(out[i].Y, c.want[i], 1e-6);
        }
    }
    EXPECT_THROW(app::correctOutputTable({{600, 1, 0}}, 1, 9, 10, "V"), std::invalid_argument);
}

TEST(AnalogCalibration, ForcesCalibratesAndStoresThroughTheProbe) {
    sim::TSimHost host;
    std::vector<sim::TSimDeviceOptions> lines(2);
    lines[0].probe = sim::probeProfile("swl");
    lines[0].probe->params.flagC |= 0x01; // analog output, voltage
    lines[0].probe->params.analogVoltage = {{600, 0.5}, {1300, 5}, {2000, 9.5}};
    lines[0].analogModule = true;
    lines[1].probe = sim::probeProfile("swl"); // no analog output
    auto window = test::windowOnStandIns(host, std::move(lines));
    app::MainWindowLogic& logic = window->logic();
    ASSERT_TRUE(test::allProbesOnline(logic, 2));
    sim::TSimDevice& device = *host.devices().front();
    const std::vector<acquisition::ProbeRef> analog =
        app::analogOutputProbes(logic.session().probeRefs());
    ASSERT_EQ(analog.size(), 1u);
    ASSERT_EQ(analog[0].index(), 0);
    // Shown without multiplexers and interface devices; enabled in advanced mode.
    for (bool advanced : {false, true}) {
        core::globals().advancedMode = advanced;
        QAction* item = test::optionsItem(*window, "Analog Calibration");
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isVisible());
        EXPECT_EQ(item->isEnabled(), advanced);
    }
    // The window's item offers the probes that drive an output, and only those.
    int offered = -1;
    test::onNextModal([&](QWidget* w) {
        if (auto* f = dynamic_cast<ui::AnalogCalibrationForm*>(w)) offered = f->probeBox->count();
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    });
    test::optionsItem(*window, "Analog Calibration")->trigger();
    EXPECT_EQ(offered, 1);
    core::globals().advancedMode = false;

    ui::AnalogCalibrationForm form(analog, window->operations(), window.get());
    form.show();
    auto outputs = [&] {
        std::vector<double> y;
        for (const sim::TRow& r : device.params().analogVoltage)
            y.push_back(r.y);
        return y;
    };

    // Forced to each end point: the probe's output table is flat at it.
    form.forceLow();
    EXPECT_EQ(outputs(), (std::vector<double>{0.5, 0.5})) << form.statusLabel->text().toStdString();
    form.forceHigh();
    EXPECT_EQ(outputs(), (std::vector<double>{9.5, 9.5}));
    form.forceEdit->setText("11");
    form.forceEntered();
    EXPECT_EQ(form.statusLabel->text(),
              "The value you have entered for Forced Output is not in the allowable range of 0 to "
              "10.");
    EXPECT_EQ(outputs(), (std::vector<double>{9.5, 9.5})) << "a refused value forces nothing";

    // The module gave 0.6 V and 9.7 V: the table is corrected and stored, which releases the
    // output.
    form.measuredLowEdit->setText("0.6");
    form.measuredHighEdit->setText("9.7");
    form.calibrate();
    EXPECT_TRUE(form.calibration().changed());
    form.watchdogBox->setChecked(true);
    form.watchdogEdit->setText("2");
    form.store(false);
    EXPECT_EQ(form.statusLabel->text(), "Stored in RAM.");
    const double gain = 9.1 / 9.0;
    const std::vector<double> corrected = outputs();
    ASSERT_EQ(corrected.size(), 3u);
    EXPECT_NEAR(corrected[0], 0.5 + (0.5 - 0.6) / gain, 1e-9);
    EXPECT_NEAR(corrected[1], 0.5 + (5 - 0.6) / gain, 1e-9);
    EXPECT_NEAR(corrected[2], 0.5 + (9.5 - 0.6) / gain, 1e-9);
    EXPECT_FALSE(form.calibration().forcedValue());
    // The module gets the new watchdog time-out (2.0 s = 0x14) when the stream resumes.
    EXPECT_TRUE(device.log().waitFor(sim::hostSent("~013114"), std::chrono::milliseconds(3000)));
    EXPECT_TRUE(logic.session().snapshot(0)->params->FAnalogWatchdogEnabled);

    // Refused entries leave the record as it is.
    const struct {
        const char *low, *high;
        const char* message;
    } bad[] = {{"x", "9",
                "The value you have entered for Measured Minimum Volts is not a valid "
                "number."},
               {"9", "0.5", "The measured outputs do not follow"}};
    for (const auto& b : bad) {
        form.measuredLowEdit->setText(b.low);
        form.measuredHighEdit->setText(b.high);
        form.calibrate();
        EXPECT_TRUE(form.statusLabel->text().startsWith(b.message))
            << form.statusLabel->text().toStdString();
    }
    form.watchdogEdit->setText("0.1");
    form.store(false);
    EXPECT_TRUE(form.statusLabel->text().startsWith(
        "The value you have entered for Analog Watchdog Timeout is not in the allowable range"));
    form.calculateWatchdog();
    EXPECT_EQ(form.watchdogEdit->text(), "0.3"); // 10 readings per second

    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    form.forceEdit->setText("5");
    form.forceEntered();
    EXPECT_EQ(outputs(), (std::vector<double>{5, 5}));
    form.grab().toImage().save(shots + "/analog-calibration.png");
    // Closing never leaves the output forced: the stored table comes back.
    form.done(QDialog::Rejected);
    EXPECT_EQ(outputs(), corrected);

    // Gone: nothing is forced or stored.
    ASSERT_TRUE(logic.closePorts(true, true));
    EXPECT_EQ(form.calibration().forceLow(),
              "The probe is not currently online. The output was not forced.");
    EXPECT_EQ(form.calibration().store(true),
              "The probe is not currently online. Nothing was stored.");
    window->close();
}

} // namespace
