// Probes that describe themselves alike (the same name and serial number) on the real window:
// the legend, the read-out box, Probe Statistics, All Probes and the export's column names keep
// them apart by their links; a probe with a name of its own keeps it.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>

#include "app/allProbes.h"
#include "app/probeStats.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "graph/graphKey.h"
#include "graph/graphView.h"
#include "probe/prbCommThread.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "standInWindow.h"
#include "ui/graphWidget.h"
#include "ui/mainWindow.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::spin;

namespace {

TEST(ProbeNames, ProbesThatDescribeThemselvesAlikeAreNamedApartEverywhere) {
    sim::TSimHost host;
    std::vector<sim::TSimDeviceOptions> probes(3);
    for (int i = 0; i < 3; ++i) {
        probes[size_t(i)].probe = sim::probeProfile("swl"); // all "Furnace 1", "SN12345"
        probes[size_t(i)].probe->waveform = "constant:" + std::to_string(900 + 100 * i);
    }
    probes[2].probe->params.strings[3] = "Kiln";
    auto window = test::windowOnStandIns(host, std::move(probes));
    app::MainWindowLogic& logic = window->logic();
    ASSERT_TRUE(test::allProbesOnline(logic, 3));
    window->startButton()->click();
    spin(20000, [&] { return logic.channels().Get(2)->pointCount() >= 20; });
    ASSERT_TRUE(core::globals().acquiring);

    const std::vector<std::string> byName = {"Furnace 1 (COM1)", "Furnace 1 (COM2)", "Kiln"};
    std::vector<std::string> legend;
    for (const auto& row : graph::keyEntries(logic.channels(), {}, graph::gtTemp, false))
        legend.push_back(row.name.toStdString());
    EXPECT_EQ(legend, byName);
    // The box of values under the pointer, somewhere over the readings.
    std::vector<std::string> readouts;
    for (int x = 0; x < window->graphWidget()->graphBox()->width() && readouts.empty(); ++x)
        for (const auto& row : logic.graphView().valuesAt(x))
            readouts.push_back(row.name.toStdString());
    EXPECT_EQ(readouts, byName);

    std::vector<std::string> stats;
    for (const auto& s : app::probeStatsSources(logic.session().probeRefs()))
        stats.push_back(s->name());
    EXPECT_EQ(stats, byName);

    // All Probes goes by serial number, which all three share.
    app::AllProbes all(logic.session().probeRefs());
    ASSERT_EQ(all.columns(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(all.header(c), "SN12345 (COM" + std::to_string(c + 1) + ")");

    std::vector<std::string> exported;
    for (const auto& ch : logic.channels().exportChannels())
        exported.push_back(ch.identity);
    EXPECT_EQ(exported, byName);

    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    window->grab().toImage().save(shots + "/probe-names.png");
    window->startButton()->click();
    spin(2000, [&] { return !core::globals().acquiring; });
    logic.confirmDataSave = false; // the run is not kept
    window->close();
}

} // namespace
