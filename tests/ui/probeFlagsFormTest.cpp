// The service flags: their items, the photodiode switch kept in step, and a store into a
// stand-in probe's RAM through the probe thread.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListWidget>

#include "app/probeFlags.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "params/prbParams.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "standInWindow.h"
#include "ui/mainWindow.h"
#include "ui/probeFlagsForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::spin;

namespace {

// Item texts carry their index as a prefix; item 10 has an empty label after the "10: ".
TEST(ProbeFlags, ItemsMapToBothFlagBytesAndItemFourMovesTheDiodeSwitch) {
    EXPECT_EQ(app::ProbeFlags::itemText(0), "0: Send Range Information");
    EXPECT_EQ(app::ProbeFlags::itemText(10), "10: ");
    EXPECT_EQ(app::ProbeFlags::itemText(14), "14: Ramp Temperature 512 -> 1024");

    params::TProbeParams p("test");
    p.FDebugFlags1 = 0x01;
    p.FDebugFlags2 = 0x80;
    // Items 0 to 7 are the bits of FDebugFlags1 and items 8 to 15 are the bits of FDebugFlags2, so
    // 0x01 ticks item 0 and 0x80 ticks item 15.
    app::ProbeFlags flags(p);
    EXPECT_TRUE(flags.flag(0));
    EXPECT_TRUE(flags.flag(15));
    // Built from p and not yet touched, the flags match p exactly.
    EXPECT_FALSE(flags.changedFrom(p));
    const struct {
        int item;
        bool on;
        uint8_t flags1, flags2;
        bool diodeOff;
    } cases[] = {{4, true, 0x11, 0x80, true},
                 {9, true, 0x11, 0x82, true},
                 {4, false, 0x01, 0x82, false},
                 {0, false, 0x00, 0x82, false}};
    // The cases run in order on one ProbeFlags and one p, each starting from the state the last
    // one left. From 0x01/0x80: item 4 on gives 0x11 and turns the diode correction off; item 9
    // adds bit 1 of the second byte (0x82); item 4 off returns the diode correction; item 0 off
    // empties the first byte.
    for (const auto& c : cases) {
        flags.setFlag(c.item, c.on);
        flags.applyTo(p);
        EXPECT_EQ(p.FDebugFlags1, c.flags1) << c.item;
        EXPECT_EQ(p.FDebugFlags2, c.flags2) << c.item;
        EXPECT_EQ(p.FdisableDiodeCorrection, c.diodeOff) << c.item;
    }
}

TEST(ProbeFlags, StoresTheTickedFlagsInTheProbe) {
    sim::TSimHost host;
    std::vector<sim::TSimDeviceOptions> probes(1);
    probes[0].probe = sim::probeProfile("swl");
    auto window = test::windowOnStandIns(host, std::move(probes));
    app::MainWindowLogic& logic = window->logic();
    ASSERT_TRUE(test::allProbesOnline(logic, 1));
    const acquisition::ProbeRef prb = logic.session().probe(0);
    const double radiance = prb.snapshot()->params->Fradiance;

    ui::ProbeFlagsForm form(prb, window->operations(), window.get());
    // Sixteen items, one per bit of the two flag bytes.
    ASSERT_EQ(form.list->count(), 16);
    form.list->item(4)->setCheckState(Qt::Checked);
    form.list->item(12)->setCheckState(Qt::Checked);
    form.storeClicked(false);
    EXPECT_EQ(form.statusLabel->text(), "Stored in RAM.");
    // Item 4 is bit 0x10 of the first byte and item 12 is bit 0x10 of the second; ticking item 4
    // also sets the diode switch.
    EXPECT_EQ(prb.snapshot()->params->FDebugFlags1 & 0x10, 0x10);
    EXPECT_EQ(prb.snapshot()->params->FDebugFlags2 & 0x10, 0x10);
    EXPECT_TRUE(prb.snapshot()->params->FdisableDiodeCorrection);
    EXPECT_DOUBLE_EQ(prb.snapshot()->params->Fradiance, radiance)
        << "the rest of the record is kept";

    form.show();
    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    form.grab().toImage().save(shots + "/probe-flags.png");
    form.close();

    // Gone: nothing is stored and the window says so.
    ASSERT_TRUE(logic.closePorts(true, true));
    form.storeClicked(true);
    EXPECT_TRUE(form.statusLabel->text().startsWith("The probe is not currently online"));
    window->close();
}

} // namespace
