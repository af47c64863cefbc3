// "Operation In Progress" as the user sees it: the real window over real probe threads on
// stand-in probes, and the time-out message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <thread>

#include "core/globals.h"
#include "probe/prbCommThread.h"
#include "probe/serialPumps.h"
#include "sim/simHost.h"
#include "support/noProbeLink.h"
#include "ui/probeOperationDialog.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;
using namespace std::chrono_literals;
using app::ModalResult;

namespace {

// Polls every 20 ms. It returns the state as it stands at the end, so a thread that reaches
// csRunning just as the limit passes still counts.
bool waitRunning(probe::TProbeCommBase& t, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (t.getState() != probe::csRunning && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    return t.getState() == probe::csRunning;
}

TEST(ProbeOperationDialog, RateChangeOnTwoStandInProbesClosesWhenBothFinished) {
    core::globals().modbusOnExit = false;
    auto pump = probe::SerialPump::create();
    ASSERT_NE(pump, nullptr);
    probe::TThreadCounter counter;
    // One event object is shared by both probe threads.
    platform::TEvent baudEvent{true, false};
    sim::TSimHost host;
    {
        probe::TThreadList threads{counter};
        std::vector<probe::TProbeComm*> running;
        std::vector<sim::TSimDevice*> devices;
        for (const char* port : {"COM1", "COM2"}) {
            sim::TSimDevice& dev = host.addProbe("swl");
            devices.push_back(&dev);
            // The thread's index is the list count before it is added, so the two threads get 0
            // and 1.
            auto t = std::make_unique<probe::TProbeComm>(
                port, threads.Count(), probe::TUserCallback{}, &baudEvent,
                std::make_unique<probe::TSerialLink>(*pump, port, dev.portPath()),
                probe::ProbeEnvironment{}, &threads);
            running.push_back(t.get());
            threads.Add(std::move(t));
        }
        threads.Start();
        for (auto* t : running)
            ASSERT_TRUE(waitRunning(*t, 20s)) << t->stateText();

        ui::ProbeOperationDialog dialog;
        app::TProbeOperationStatus& status = dialog.status();
        // The multi-probe operation is set up first; each rate change is then queued, and
        // WaitMultipleComplete blocks until both threads report back.
        status.initMultiprobeOperation();
        for (auto* t : running)
            status.ChangeUserRateMulti(*t, 100);
        const app::OperationResult r = status.WaitMultipleComplete();
        EXPECT_EQ(r.modal, ModalResult::mrOk);
        // The message is streamed only when the check fails, which is when failures is not empty,
        // so front() has an element.
        EXPECT_TRUE(r.failures.empty()) << r.failures.front();
        EXPECT_EQ(dialog.operationLabel->text(), "Setting probe rate");
        EXPECT_FALSE(dialog.isVisible());
        for (size_t i = 0; i < running.size(); ++i) {
            EXPECT_DOUBLE_EQ(running[i]->snapshot()->params->FuserRate, 100);
            EXPECT_DOUBLE_EQ(devices[i]->params().userRate, 100);
            EXPECT_EQ(running[i]->getState(), probe::csRunning);
        }
        EXPECT_EQ(status.pendingRecords(), 0);
        threads.Clear();
    }
    pump.reset();
}

TEST(ProbeOperationDialog, SilentProbeThreadShowsTheTimeOutAndClosesTheWindow) {
    // The thread is never started and its link never answers, so every operation can only time
    // out.
    probe::TProbeCommBase t("COM7", nullptr, 0, std::make_unique<test::NoProbeLink>(), {});
    ui::ProbeOperationDialog dialog(nullptr, 100);
    QString shown;
    // Set up before the blocking call, because the time-out message box opens while
    // SaveParamsToROM is still waiting; its text is captured in shown.
    test::answerNextMessageBox(QMessageBox::Ok, &shown);
    params::TProbeParams p("test");
    const app::OperationResult r = dialog.status().SaveParamsToROM(t, p);
    EXPECT_EQ(r.modal, ModalResult::mrAbort);
    EXPECT_EQ(shown, "Operation timed out, aborting");
    EXPECT_EQ(dialog.operationLabel->text(), "Saving parameters");
    EXPECT_EQ(dialog.operationLabel->font().pointSize(), 21);
    EXPECT_FALSE(dialog.isVisible());
    // After an abort the request stays queued on the thread, so one record remains.
    EXPECT_EQ(dialog.status().pendingRecords(), 1) << "the thread still owns its record";
    EXPECT_EQ(ui::ProbeOperationDialog().status().firstTimeoutMs(), 5000);
}

TEST(ProbeOperationDialog, ClosingTheWindowMarksItClosedByTheUser) {
    probe::TProbeCommBase t("COM7", nullptr, 0, std::make_unique<test::NoProbeLink>(), {});
    ui::ProbeOperationDialog dialog;
    // The timer fires inside the wait of dump_eeprom, so closing the window ends that wait with
    // mrCancel.
    QTimer::singleShot(20, &dialog, [&] { dialog.close(); });
    std::vector<uint8_t> buffer(16);
    const app::OperationResult r = dialog.status().dump_eeprom(t, 1, buffer.data(), buffer.size());
    EXPECT_EQ(r.modal, ModalResult::mrCancel);
    EXPECT_TRUE(dialog.status().GetClosed());
}

} // namespace
