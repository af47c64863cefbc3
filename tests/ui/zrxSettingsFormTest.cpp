// The interface device's configuration window against a stand-in interface device in front of a
// stand-in probe: reading, changing and storing its settings, a forced output, and a device that
// stops answering while the window stays responsive.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/zrxSettings.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "standInWindow.h"
#include "ui/uiTestApp.h"
#include "ui/zrxSettingsForm.h"

using namespace pyrolog;
using test::spin;

namespace {

QString valueOf(const ui::ZrxSettingsForm& form, const QString& key) {
    for (int r = 0; r < form.grid->rowCount(); ++r)
        if (form.grid->item(r, 0)->text() == key) return form.grid->item(r, 1)->text();
    return QStringLiteral("<missing>");
}

void setValue(ui::ZrxSettingsForm& form, const QString& key, const QString& value) {
    for (int r = 0; r < form.grid->rowCount(); ++r)
        if (form.grid->item(r, 0)->text() == key) form.grid->item(r, 1)->setText(value);
}

bool settle(ui::ZrxSettingsForm& form) {
    spin(15000, [&] { return !form.busy(); });
    return !form.busy();
}

struct ZrxFixture : ::testing::Test {
    sim::TSimHost host;
    std::unique_ptr<ui::MainWindow> window;
    sim::TSimDevice* device = nullptr;

    void SetUp() override {
        std::vector<sim::TSimDeviceOptions> lines(1);
        lines[0].probe = sim::probeProfile("swl");
        lines[0].zrx = sim::TZrxOptions{};
        lines[0].zrx->keys["span_ma"] = "20";
        lines[0].zrx->keys["unit"] = "C";
        window = test::windowOnStandIns(host, std::move(lines));
        ASSERT_TRUE(test::allProbesOnline(window->logic(), 1));
        ASSERT_TRUE(app::InterfaceDevice(window->logic().session().probe(0)).present());
        device = host.devices().front();
    }
    void TearDown() override {
        if (window) window->close();
    }
    std::unique_ptr<ui::ZrxSettingsForm> form(std::vector<std::string> keys) {
        return std::make_unique<ui::ZrxSettingsForm>(
            std::make_unique<app::ZrxSettings>(window->logic().session().probe(0), std::move(keys)),
            window.get());
    }
};

void screenshot(QWidget& w, const QString& name) {
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    w.grab().toImage().save(shots + "/" + name);
}

TEST_F(ZrxFixture, ReadsChangesStoresAndRevertsTheDeviceSettings) {
    auto f = form({"model", "span_ma", "unit"});
    EXPECT_EQ(f->windowTitle(), "ZX-200 Configuration");
    f->show();
    ASSERT_TRUE(settle(*f));
    EXPECT_EQ(valueOf(*f, "model"), "ZX-200");
    EXPECT_EQ(valueOf(*f, "span_ma"), "20");
    EXPECT_FALSE(f->errorList->isVisible()) << f->errorList->toPlainText().toStdString();
    EXPECT_FALSE(f->grid->item(0, 1)->flags() & Qt::ItemIsEditable) << "the model is read-only";

    // Written and stored: the device keeps it over a revert.
    setValue(*f, "span_ma", "10");
    EXPECT_TRUE(f->settings().anyChanged());
    f->writeChanged(true);
    ASSERT_TRUE(settle(*f));
    EXPECT_EQ(device->zrxValue("span_ma"), "10");
    EXPECT_TRUE(f->settings().saved());
    EXPECT_FALSE(f->settings().anyChanged());

    // Written, not stored: a revert brings the stored value back, in the device and the list.
    setValue(*f, "unit", "F");
    f->writeChanged(false);
    ASSERT_TRUE(settle(*f));
    EXPECT_EQ(device->zrxValue("unit"), "F");
    f->revertButton->click();
    ASSERT_TRUE(settle(*f));
    EXPECT_EQ(device->zrxValue("unit"), "C");
    EXPECT_EQ(valueOf(*f, "unit"), "C");
    EXPECT_EQ(valueOf(*f, "span_ma"), "10");

    // The device's temperatures come with the main window's ambient requests.
    spin(15000, [&] { return f->temperatureLabel->text().contains("25.0"); });
    EXPECT_TRUE(f->temperatureLabel->text().startsWith("1: 25.0 C"))
        << f->temperatureLabel->text().toStdString();
    screenshot(*f, "zrx-settings.png");

    // Settings were stored: the window answers Yes.
    f->done(QDialog::Rejected);
    EXPECT_EQ(f->result(), QDialog::Accepted);
}

TEST_F(ZrxFixture, TheAnalogModuleItemIsHiddenWithAnInterfaceDevice) {
    QAction* item = test::optionsItem(*window, "Analog Calibration");
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isVisible());
}

TEST_F(ZrxFixture, ForcesTheOutputAndNamesKeysTheDeviceRefuses) {
    auto f = form({"model"});
    f->show();
    ASSERT_TRUE(settle(*f));

    f->outputEdit->setText("12.5");
    f->forceOutput();
    ASSERT_TRUE(settle(*f));
    EXPECT_TRUE(device->log().waitFor(
        [](const sim::TSimRecord& r) { return r.decoded == "analog output 12.500000 mA"; },
        std::chrono::milliseconds(2000)));
    for (const char* bad : {"21", "-1", "lots"}) {
        f->outputEdit->setText(bad);
        f->forceOutput();
        EXPECT_FALSE(f->busy()) << bad;
        EXPECT_TRUE(f->statusLabel->text().startsWith(
            "The value you have entered for Analog Output (mA) is not"))
            << bad;
    }

    // A key the device does not know: the error names device and key, the rest is read.
    f->newKeyEdit->setText("no_such_key");
    f->addKey();
    ASSERT_TRUE(settle(*f));
    EXPECT_TRUE(f->errorList->toPlainText().contains("ZX-200 on COM1, key \"no_such_key\""))
        << f->errorList->toPlainText().toStdString();
    EXPECT_EQ(valueOf(*f, "model"), "ZX-200");
    EXPECT_EQ(app::configuredZrxKeys().back(), "no_such_key") << "added keys are remembered";
    app::storeZrxKeys(app::defaultZrxKeys());
    f->newKeyEdit->setText("bad key=1");
    f->addKey();
    EXPECT_FALSE(f->busy());
    EXPECT_TRUE(f->statusLabel->text().contains("is not a key name"));
    f->done(QDialog::Rejected);
    EXPECT_EQ(f->result(), QDialog::Rejected) << "nothing was stored";
}

TEST_F(ZrxFixture, ASilentDeviceGivesMessagesAndTheWindowKeepsResponding) {
    auto f = form({"model", "span_ma", "unit"});
    f->show();
    ASSERT_TRUE(settle(*f));
    // The device stops answering reads and the output command; the probe streams on.
    device->setFault({sim::TFaultKind::Silence, 'R', -1, 0});
    device->setFault({sim::TFaultKind::Silence, 'C', -1, 0});

    f->readAll();
    ASSERT_TRUE(f->busy());
    EXPECT_FALSE(f->readButton->isEnabled());
    // The window's own thread keeps running while the device is waited for.
    bool ticked = false;
    QTimer::singleShot(50, f.get(), [&] { ticked = true; });
    spin(1000, [&] { return ticked; });
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(f->busy());
    // Closing now waits for the device's answer, then closes.
    f->done(QDialog::Rejected);
    EXPECT_TRUE(f->isVisible());
    ASSERT_TRUE(settle(*f));
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(f->errorList->toPlainText().contains("ZX-200 on COM1, key \"model\": "))
        << f->errorList->toPlainText().toStdString();
    EXPECT_EQ(valueOf(*f, "model"), "ZX-200") << "the last good values are kept";
    screenshot(*f, "zrx-settings-silent.png");

    // A forced output on a silent device ends in the read time-out.
    f->show();
    f->outputEdit->setText("4");
    f->forceOutput();
    ASSERT_TRUE(settle(*f));
    EXPECT_TRUE(f->errorList->toPlainText().contains("Time-out on read"))
        << f->errorList->toPlainText().toStdString();
    device->clearFaults();
    f->done(QDialog::Rejected);
}

} // namespace
