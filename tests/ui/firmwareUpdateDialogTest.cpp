// The firmware update as the window runs it: the operation window over a real probe thread on a
// stand-in probe whose loader goes silent part-way, then the retry on the same thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <thread>

#include "core/globals.h"
#include "firmware/firmwareFiles.h"
#include "firmware/flashImage.h"
#include "operations/firmwareChoice.h"
#include "probe/prbCommThread.h"
#include "probe/serialPumps.h"
#include "sim/simHost.h"
#include "support/tempDir.h"
#include "ui/probeOperationDialog.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    return done();
}

TEST(FirmwareUpdateDialog, SilentLoaderKeepsTheProbeReadyForARetryFromTheWindow) {
    core::globals().modbusOnExit = false;
    core::globals().shuttingDown = false; // a window closed before in this process set it
    auto pump = probe::SerialPump::create();
    ASSERT_NE(pump, nullptr);
    probe::TThreadCounter counter;
    platform::TEvent baudEvent{true, false};
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl"); // a V9 probe with a secure loader
    test::TempDir dir;
    const auto words = fwtest::ramp(200, 5);
    dir.write("fw.xx0", fwtest::encSection(0x300000, words));
    {
        probe::TThreadList threads{counter};
        probe::ProbeEnvironment env;
        env.loaderTimings.programAck = 300ms;
        env.loaderTimings.exitPause = 300ms;
        threads.Add(std::make_unique<probe::TProbeComm>(
            "COM1", 0, probe::TUserCallback{}, &baudEvent,
            std::make_unique<probe::TSerialLink>(*pump, "COM1", dev.portPath()), env, &threads));
        probe::TProbeComm& t = *threads.Get(0);
        threads.Start();
        ASSERT_TRUE(waitFor([&] { return t.online(); }, 20s)) << t.stateText();
        ui::ProbeOperationDialog dialog;

        // The loader stops answering program commands: the window reports the stopped update,
        // and the thread keeps the probe, waiting in its loader.
        dev.setFault({sim::TFaultKind::Silence, 'C', -1, 0});
        const app::OperationResult failed = dialog.status().saveAppToROM(t, dir.file("fw.xx0"));
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_EQ(failed.failures.size(), 1u);
        EXPECT_NE(failed.failures[0].find("Max retries exceeded on program command"),
                  std::string::npos)
            << failed.failures[0];
        EXPECT_TRUE(t.inFlashLoader());
        EXPECT_FALSE(t.IsTerminated());
        EXPECT_TRUE(app::firmwareUpdateOffered(t));
        const std::string shown = app::firmwareFailureText(failed.failures, t.inFlashLoader());
        EXPECT_NE(shown.find("stays in its flash loader"), std::string::npos) << shown;
        EXPECT_NE(shown.find(app::firmwareRetryHint), std::string::npos) << shown;
        EXPECT_EQ(dev.state(), sim::TSimState::Loader);

        // The retry from the same window, on the same thread, finishes the job.
        dev.clearFaults();
        const app::OperationResult retried = dialog.status().saveAppToROM(t, dir.file("fw.xx0"));
        EXPECT_TRUE(retried.ok()) << (retried.failures.empty() ? "" : retried.failures[0]);
        EXPECT_EQ(fwtest::flashOf(dev.loaderRecord()),
                  fwtest::wordsOf(firmware::TEncryptedFile(dir.file("fw.xx0"))));
        EXPECT_TRUE(dev.loaderRecord().exited);
        EXPECT_TRUE(waitFor([&] { return t.online(); }, 30s)) << t.stateText();
        EXPECT_FALSE(t.inFlashLoader());
        EXPECT_EQ(app::firmwareFailureText({"COM1: x"}, false), "COM1: x\n");
        threads.Clear();
    }
}

} // namespace
