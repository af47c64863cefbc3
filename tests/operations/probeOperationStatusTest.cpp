// The operation window's logic against probe threads that are never started: the test plays the
// probe thread, taking the posted request from its queue and answering on the record's target.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>

#include "core/globals.h"
#include "operations/probeOperationStatus.h"
#include "platform/mainThread.h"
#include "probe/prbCommThread.h"
#include "support/noProbeLink.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::app;
using probe::TCallbackData;
using probe::TProbeCommBase;

namespace {

// Records what the logic asked of the window; the modal loop is a real event loop.
class TScriptedView : public ProbeOperationView {
public:
    void setCaption(const std::string& text) override { caption = text; }
    void setProgress(int percent) override { progress.push_back(percent); }
    // Counts each showing and lets onShow play the probe thread first. The event loop is entered
    // only if onShow did not already close the window, so a close during onShow returns at once.
    ModalResult showModal() override {
        ++shown;
        closedWith = ModalResult::mrNone;
        if (onShow) onShow();
        if (closedWith == ModalResult::mrNone) m_loop.exec();
        return closedWith;
    }
    // Quitting the loop ends a running showModal. When this is called from onShow the loop has not
    // started yet, and showModal's result check skips it.
    void closeWindow(ModalResult result) override {
        closedWith = result;
        m_loop.quit();
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }

    std::function<void()> onShow;
    std::string caption;
    std::vector<int> progress;
    std::vector<std::string> messages;
    int shown = 0;
    ModalResult closedWith = ModalResult::mrNone;

private:
    QEventLoop m_loop;
};

class ProbeOperationStatusTest : public ::testing::Test {
protected:
    // Sets one temporary program folder and one QCoreApplication for the whole suite. argc and
    // argv are static because the application keeps using them, and the application is dropped
    // after the last test.
    static void SetUpTestSuite() {
        static test::TempDir home;
        setenv("PYROLOG_HOME", home.str().c_str(), 1);
        static int argc = 1;
        static char name[] = "operations_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app.reset(); }

    // Creates a probe with a NoProbeLink and an index equal to its position, and puts it in the
    // given state without starting a thread. The probes vector owns it, so the returned reference
    // stays valid for the test.
    TProbeCommBase& probe(const std::string& port, probe::TCommStatusCode state) {
        auto p = std::make_unique<TProbeCommBase>(port, nullptr, int(probes.size()),
                                                  std::make_unique<test::NoProbeLink>(),
                                                  probe::ProbeEnvironment{});
        p->changeState(state);
        probes.push_back(std::move(p));
        return *probes.back();
    }

    // The request posted to a probe thread, as that thread would take it.
    static TCallbackData* request(TProbeCommBase& p, uint32_t expectedMsg) {
        auto m = p.queue().peek();
        if (!m) return nullptr;
        EXPECT_EQ(m->message, expectedMsg);
        return reinterpret_cast<TCallbackData*>(m->lParam);
    }
    // Posts progress to the record's notify target with the probe as the last argument, as the
    // probe thread would. It takes effect only when posted events are delivered.
    static void progress(TCallbackData& cbd, TProbeCommBase& p, int percent) {
        cbd.notify->post(probe::WM_PROBE_PROGRESS, uintptr_t(percent),
                         reinterpret_cast<intptr_t>(&p));
    }
    // An empty failure leaves the record successful. Either way, setting evt tells the waiting
    // logic that the thread is done with the record.
    static void finish(TCallbackData& cbd, const std::string& failure = {}) {
        if (!failure.empty()) {
            cbd.except = true;
            cbd.result = failure;
        }
        cbd.evt->Set();
    }

    static inline std::unique_ptr<QCoreApplication> app;
    std::vector<std::unique_ptr<TProbeCommBase>> probes;
    TScriptedView view;
};

// Probes that are not running get no request, so nothing is posted and WaitMultipleComplete
// returns mrOk without showing the window.
TEST_F(ProbeOperationStatusTest, MultiProbeStoreWithoutRunningProbesShowsNoWindow) {
    TProbeOperationStatus status(view);
    TProbeCommBase& a = probe("COM1", probe::csNoProbe);
    TProbeCommBase& b = probe("COM2", probe::csConnecting);
    params::TProbeParams p("test");
    status.initMultiprobeOperation();
    status.SaveMulti(a, p);
    status.ChangeUserRateMulti(b, 10);
    EXPECT_EQ(status.WaitMultipleComplete().modal, ModalResult::mrOk);
    EXPECT_EQ(view.shown, 0);
    EXPECT_FALSE(a.queue().peek());
    EXPECT_FALSE(b.queue().peek());
}

// Three running probes and one paused one; only the running probes are sent TM_CHANGE_RATE.
TEST_F(ProbeOperationStatusTest, ThreeRunningProbesCloseAfterTheThirdHundred) {
    TProbeOperationStatus status(view);
    TProbeCommBase* p[3] = {&probe("COM1", probe::csRunning), &probe("COM2", probe::csRunning),
                            &probe("COM3", probe::csRunning)};
    TProbeCommBase& idle = probe("COM4", probe::csPaused);
    status.initMultiprobeOperation();
    for (TProbeCommBase* t : p)
        status.ChangeUserRateMulti(*t, 100);
    status.ChangeUserRateMulti(idle, 100);

    bool openAfterTwo = false;
    view.onShow = [&] {
        TCallbackData* c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = request(*p[i], probe::TM_CHANGE_RATE);
            ASSERT_NE(c[i], nullptr);
            EXPECT_FLOAT_EQ(c[i]->rate, 100);
        }
        // Each probe thread has a record of its own.
        EXPECT_NE(c[0], c[1]);
        progress(*c[0], *p[0], 40);
        progress(*c[0], *p[0], 100);
        finish(*c[0]);
        progress(*c[1], *p[1], 98);
        progress(*c[1], *p[1], 100);
        finish(*c[1]);
        progress(*c[2], *p[2], 50);
        // Delivers the events posted so far, with two probes at 100 and one at 50. The window must
        // still be open, since it waits for every probe to reach 100.
        QCoreApplication::sendPostedEvents();
        openAfterTwo = view.closedWith == ModalResult::mrNone;
        progress(*c[2], *p[2], 100);
        finish(*c[2]);
    };
    const OperationResult r = status.WaitMultipleComplete();
    EXPECT_TRUE(openAfterTwo);
    EXPECT_EQ(r.modal, ModalResult::mrOk);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(view.caption, "Setting probe rate");
    // In a multi-probe operation only the initial 0 reaches the bar.
    EXPECT_EQ(view.progress, std::vector<int>{0}) << "a multi-probe operation leaves the bar";
    EXPECT_FALSE(idle.queue().peek());
    EXPECT_EQ(status.pendingRecords(), 0);
}

TEST_F(ProbeOperationStatusTest, SingleOperationMovesTheBarThenClosesAtHundred) {
    TProbeOperationStatus status(view);
    TProbeCommBase& t = probe("COM1", probe::csRunning);
    params::TProbeParams p("test");
    p.FuserRate = 20;
    view.onShow = [&] {
        TCallbackData* c = request(t, probe::TM_SAVE_PARAMS_RAM);
        ASSERT_NE(c, nullptr);
        for (int pc : {10, 20, 50, 80, 90, 98, 100})
            progress(*c, t, pc);
        finish(*c);
    };
    const OperationResult r = status.SaveParamsToRAM(t, p);
    EXPECT_EQ(r.modal, ModalResult::mrOk);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(view.caption, "Applying parameters");
    // The bar gets every value below 100; the final 100 closes the window instead of moving the
    // bar.
    EXPECT_EQ(view.progress, (std::vector<int>{0, 10, 20, 50, 80, 90, 98}));
    // SaveParamsToRAM leaves the parameters with the probe as its deferred parameters, FuserRate
    // 20 included.
    ASSERT_NE(t.getDeferredParams(), nullptr);
    EXPECT_FLOAT_EQ(t.getDeferredParams()->FuserRate, 20);
    EXPECT_FALSE(status.GetClosed());
}

TEST_F(ProbeOperationStatusTest, SilentProbeTimesOutAndItsLateAnswerFindsTheWindowClosed) {
    // The second argument is the first timeout in ms: 50 here against the default 5000, so a probe
    // that never answers aborts quickly with the timeout message.
    TProbeOperationStatus status(view, 50);
    EXPECT_EQ(TProbeOperationStatus(view).firstTimeoutMs(), 5000);
    TProbeCommBase& t = probe("COM1", probe::csRunning);
    status.initMultiprobeOperation();
    status.ChangeUserRateMulti(t, 5);
    const OperationResult r = status.WaitMultipleComplete();
    EXPECT_EQ(r.modal, ModalResult::mrAbort);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Operation timed out, aborting"});
    EXPECT_FALSE(status.isShowing());

    // The probe thread still holds the first record while the next operation runs; its late 100
    // must neither close the new window nor let the record go before the thread is done with it.
    TCallbackData* late = request(t, probe::TM_CHANGE_RATE);
    ASSERT_NE(late, nullptr);
    // The record is still counted after the abort, because the thread has not finished with it.
    EXPECT_EQ(status.pendingRecords(), 1);
    bool openAfterLate = false;
    view.onShow = [&] {
        progress(*late, t, 100);
        late->rate = 1; // the thread may still write to it: the record must be alive
        QCoreApplication::sendPostedEvents();
        openAfterLate = view.closedWith == ModalResult::mrNone;
        finish(*late);
        // The late 100 on the old record must not close the new window. The new record carries the
        // calibration file name.
        TCallbackData* c = request(t, probe::TM_UPLOAD_CALIBRATION);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->filename, "probe.cal");
        progress(*c, t, 100);
        finish(*c, "This operation is not available in this version of Pyrolog.");
    };
    const OperationResult second = status.saveCalToROM(t, "probe.cal");
    EXPECT_TRUE(openAfterLate);
    EXPECT_EQ(second.modal, ModalResult::mrOk);
    // A failure set through finish comes back prefixed with the port, while the window still
    // closes with mrOk.
    EXPECT_EQ(second.failures,
              std::vector<std::string>{
                  "COM1: This operation is not available in this version of Pyrolog."});
    // Both records are released once their threads have set evt.
    EXPECT_EQ(status.pendingRecords(), 0);
}

TEST_F(ProbeOperationStatusTest, UserCloseSetsFormClosedAndLeavesTheDumpBufferAlone) {
    TProbeOperationStatus status(view);
    TProbeCommBase& t = probe("COM1", probe::csRunning);
    t.EEPROM_SIZE = 64;
    std::vector<uint8_t> out(64, 0xEE);
    TCallbackData* held = nullptr;
    view.onShow = [&] {
        held = request(t, probe::TM_DUMP_EEPROM);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->eep_num, 2);
        progress(*held, t, 5);
        QCoreApplication::sendPostedEvents();
        // Closing the window mid-operation makes dump_eeprom return mrCancel and sets GetClosed.
        view.closeWindow(ModalResult::mrCancel); // the user closes the window
    };
    EXPECT_EQ(status.dump_eeprom(t, 2, out.data(), out.size()).modal, ModalResult::mrCancel);
    EXPECT_TRUE(status.GetClosed());
    EXPECT_EQ(view.caption, "Downloading EEPROM");
    // The thread hands over its own image later; the caller's buffer stays untouched.
    ASSERT_NE(held, nullptr);
    // An image the thread fills in after the close does not reach the caller's buffer.
    held->image.assign(64, 0x11);
    finish(*held);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
    // The closed flag stays set until it is cleared here.
    status.SetClosed(false);

    // A dump that completes hands over the bytes.
    view.onShow = [&] {
        TCallbackData* c = request(t, probe::TM_DUMP_EEPROM);
        ASSERT_NE(c, nullptr);
        c->image.assign(64, 0x5A);
        progress(*c, t, 50);
        progress(*c, t, 100);
        finish(*c);
    };
    // A completed dump copies the record's 64-byte image into out.
    EXPECT_TRUE(status.dump_eeprom(t, 1, out.data(), out.size()).ok());
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x5A));
    EXPECT_FALSE(status.GetClosed());
}

} // namespace
