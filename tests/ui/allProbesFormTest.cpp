// "All Probes" against four stand-in probes: differences are highlighted, one setting is copied
// from the first probe to the other three and stored in their RAM with one progress window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include "app/allProbes.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "standInWindow.h"
#include "ui/allProbesForm.h"
#include "ui/mainWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::spin;

namespace {

// Finds a setting's grid row by its caption in app::allProbesSettings, so the test does not depend
// on the order of rows; gives -1 when no caption matches.
int row(const std::string& caption) {
    const auto& s = app::allProbesSettings();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].caption == caption) return int(i);
    return -1;
}

TEST(AllProbes, CopiesOneSettingToThreeProbesAndStoresItInEach) {
    sim::TSimHost host;
    std::vector<sim::TSimDeviceOptions> probes(4);
    for (int i = 0; i < 4; ++i) {
        probes[size_t(i)].probe = sim::probeProfile("swl");
        probes[size_t(i)].probe->waveform = "constant:900";
        probes[size_t(i)].probe->params.strings[2] = "SN2000" + std::to_string(i + 1);
    }
    probes[0].probe->params.radiance = 0.5;
    probes[0].probe->params.calFactor = 2;
    auto window = test::windowOnStandIns(host, std::move(probes));
    app::MainWindowLogic& logic = window->logic();
    ASSERT_TRUE(test::allProbesOnline(logic, 4));

    ui::AllProbesForm* form =
        ui::showAllProbes(window.get(), logic.session(), window->operations());
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->grid->columnCount(), 4);
    EXPECT_EQ(form->grid->horizontalHeaderItem(0)->text(), "SN20001");
    // It opens showing every probe's column whole, within the screen.
    test::spin(50);
    EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
    for (int c = 0; c < 4; ++c) {
        const int left = form->grid->columnViewportPosition(c);
        EXPECT_GE(left, 0) << c;
        EXPECT_LE(left + form->grid->columnWidth(c), form->grid->viewport()->width()) << c;
    }
    const int transmission = row("Transmission Factor"), calibration = row("Calibration Factor"),
              rate = row("Rate (Hz)");
    // Transmission reads 0.5 on probe 0 and 1 on the others, so that row is marked as differing
    // and drawn in another background than the equal Rate row.
    EXPECT_EQ(form->grid->item(transmission, 0)->text(), "0.5");
    EXPECT_EQ(form->grid->item(transmission, 3)->text(), "1");
    EXPECT_TRUE(form->probes().differs(transmission));
    EXPECT_FALSE(form->probes().differs(rate));
    EXPECT_NE(form->grid->item(transmission, 1)->background(),
              form->grid->item(rate, 1)->background());

    // Only the selected setting goes across.
    form->grid->selectRow(transmission);
    // Probe 0 is the source and probes 1 to 3 the targets; the calibration row must still read 1
    // on the targets, though probe 0 has 2, which shows that only the selected row was copied.
    form->sourceCombo->setCurrentIndex(0);
    form->setTargets({1, 2, 3});
    form->copyClicked();
    for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(form->grid->item(transmission, c)->text(), "0.5") << c;
        // Bold marks a copied value that is not yet stored; the store below clears it.
        EXPECT_TRUE(form->grid->item(transmission, c)->font().bold()) << c;
        EXPECT_EQ(form->grid->item(calibration, c)->text(), "1") << c;
    }
    // The source probe itself has nothing pending.
    EXPECT_FALSE(form->probes().pending(0));
    EXPECT_FALSE(form->probes().differs(transmission));

    form->storeClicked(false);
    for (int i = 1; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(logic.session().snapshot(i)->params->Fradiance, 0.5) << i;
        EXPECT_DOUBLE_EQ(logic.session().snapshot(i)->params->FcalFactor, 1.0) << i;
        EXPECT_DOUBLE_EQ(host.devices()[size_t(i)]->params().radiance, 0.5) << i;
        EXPECT_DOUBLE_EQ(host.devices()[size_t(i)]->params().calFactor, 1.0) << i;
    }
    EXPECT_FALSE(form->probes().anyPending());
    EXPECT_FALSE(form->grid->item(transmission, 1)->font().bold());

    // The picture goes to test-output under the working directory.
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    form->grab().toImage().save(shots + "/all-probes.png");

    // The window's item opens another one over the same probes.
    test::optionsItem(*window, "All Probes")->trigger();
    ui::AllProbesForm* second = nullptr;
    // The new form is told apart from the first by pointer, since both are AllProbesForm dialogs
    // of the same window.
    for (QDialog* d : window->findChildren<QDialog*>())
        if (auto* f = dynamic_cast<ui::AllProbesForm*>(d); f && f != form) second = f;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->grid->columnCount(), 4);
    second->close();

    // The probes go away under the window: it says so and stores nothing more.
    ASSERT_TRUE(logic.closePorts(true, true));
    spin(2000, [&] { return !form->ramButton->isEnabled(); });
    EXPECT_FALSE(form->ramButton->isEnabled());
    EXPECT_FALSE(form->eepromButton->isEnabled());
    EXPECT_FALSE(form->statusLabel->text().isEmpty());
    form->close();
    window->close();
}

} // namespace
