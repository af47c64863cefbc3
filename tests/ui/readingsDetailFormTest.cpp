// The readings detail window: it refuses probes that are missing or offline, follows a stand-in
// probe's readings and packet counts, and stops once the probe is gone.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <cmath>

#include "app/readingsDetail.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "probe/threadList.h"
#include "sim/simHost.h"
#include "sim/simImages.h"
#include "standInWindow.h"
#include "support/noProbeLink.h"
#include "ui/mainWindow.h"
#include "ui/readingsDetailForm.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using test::spin;

namespace {

// A missing index, an empty reference, and a probe whose thread is not running each give a refusal
// message. A reference also stays empty after the thread list is rebuilt.
TEST(ReadingsDetail, RefusesAMissingOrOfflineProbe) {
    probe::TThreadCounter counter;
    probe::TThreadList threads(counter);
    // The thread is built on a link with no probe and is never started, so its state is not
    // running and it counts as not online.
    threads.Add(std::make_unique<probe::TProbeComm>("COM7", 0, nullptr, nullptr,
                                                    std::make_unique<test::NoProbeLink>(),
                                                    probe::ProbeEnvironment{}, &threads));
    const acquisition::ProbeRef ref(threads, 0);
    // With one thread, index -1 and index 1 are both outside the list, and so is a default
    // reference.
    EXPECT_EQ(app::readingsDetailRefusal(acquisition::ProbeRef(threads, -1)),
              app::probeNotPresentMessage);
    EXPECT_EQ(app::readingsDetailRefusal(acquisition::ProbeRef(threads, 1)),
              app::probeNotPresentMessage);
    EXPECT_EQ(app::readingsDetailRefusal(acquisition::ProbeRef()), app::probeNotPresentMessage);
    EXPECT_EQ(app::readingsDetailRefusal(ref), app::probeNotOnlineMessage);

    // The window is not opened; the user reads why.
    QString message;
    test::answerNextMessageBox(QMessageBox::Ok, &message);
    EXPECT_EQ(ui::showReadingsDetail(nullptr, ref), nullptr);
    EXPECT_EQ(message, "The selected probe is not currently online.");

    // Forcing the state to running is enough for the refusal to become empty.
    threads.Get(0)->changeState(probe::csRunning);
    EXPECT_EQ(app::readingsDetailRefusal(ref), "");

    // A connection change leaves the reference empty for good.
    threads.Clear();
    threads.Add(std::make_unique<probe::TProbeComm>("COM8", 0, nullptr, nullptr,
                                                    std::make_unique<test::NoProbeLink>(),
                                                    probe::ProbeEnvironment{}, &threads));
    threads.Get(0)->changeState(probe::csRunning);
    // The new thread sits at the same index and is running, yet the old reference no longer
    // resolves and converts to false.
    EXPECT_EQ(app::readingsDetailRefusal(ref), app::probeNotPresentMessage);
    EXPECT_FALSE(ref);
}

// The number at the head of a cell ("1149.74 °C").
double leadingNumber(const QString& text) {
    // For "1149.74 °C", the first space-separated section is "1149.74", giving 1149.74. Text that
    // is not a number gives 0.
    return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

// Index of the caption in the detail captions. An unknown caption gives the list's size, one past
// the last row.
int row(const std::string& caption) {
    const auto& c = app::ReadingsDetail::captions();
    return int(std::find(c.begin(), c.end(), caption) - c.begin());
}

// A simulated probe held at a constant 1150 in Celsius. The form's readings approach it, its
// packet counts grow, and once the ports close it reports the probe gone and freezes.
TEST(ReadingsDetail, FollowsAStandInProbeAndStopsWhenItGoes) {
    sim::TSimHost host;
    std::vector<sim::TSimDeviceOptions> probes(1);
    probes[0].probe = sim::probeProfile("swl");
    probes[0].probe->waveform = "constant:1150";
    // Celsius is forced so the temperature cell ends in "°C".
    core::globals().useFahrenheit = false;
    auto window = test::windowOnStandIns(host, std::move(probes));
    app::MainWindowLogic& logic = window->logic();
    ASSERT_TRUE(test::allProbesOnline(logic, 1));

    ui::ReadingsDetailForm* form = ui::showReadingsDetail(window.get(), logic.session().probe(0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Readings Detail - COM1");
    auto cell = [&](const std::string& caption) {
        return form->grid->item(row(caption), 0)->text();
    };
    // The window's own tick brings the stand-in's readings in.
    auto near1150 = [&] { return std::abs(leadingNumber(cell("Temperature")) - 1150) < 3; };
    // Waits up to 10 s for the temperature to come within 3 degrees of 1150.
    spin(10000, near1150);
    EXPECT_TRUE(near1150()) << cell("Temperature").toStdString();
    EXPECT_TRUE(cell("Temperature").endsWith("°C"));
    EXPECT_TRUE(cell("Current").endsWith(" A"));
    EXPECT_EQ(form->statusLabel->text(), "Running");
    const long long packets = cell("Application packets").toLongLong();
    EXPECT_GT(packets, 0);
    // More than five bytes received per application packet counted.
    EXPECT_GT(cell("Bytes received").toLongLong(), packets * 5);
    // Up to 3 s for the packet count to grow past the first reading, showing the timer keeps
    // refreshing.
    spin(3000, [&] { return cell("Application packets").toLongLong() > packets; });
    EXPECT_GT(cell("Application packets").toLongLong(), packets);

    const QString shots = QDir::currentPath() + "/test-output";
    QDir().mkpath(shots);
    form->grab().toImage().save(shots + "/readings-detail.png");

    // The probe goes away (a connection change): the window says so and keeps its last values.
    ASSERT_TRUE(logic.closePorts(true, true));
    // Up to 2 s for the status line to report the probe gone.
    spin(2000, [&] { return form->statusLabel->text() == app::probeGoneText; });
    EXPECT_EQ(form->statusLabel->text(), app::probeGoneText);
    EXPECT_FALSE(form->refreshTimer->isActive());
    const QString last = cell("Temperature");
    EXPECT_TRUE(near1150()) << last.toStdString();
    // After 600 ms with the timer stopped, the temperature cell is unchanged.
    spin(600);
    EXPECT_EQ(cell("Temperature"), last);
    form->grab().toImage().save(shots + "/readings-detail-gone.png");
    form->close();
    window->close();
}

} // namespace
