// The window logic with a stand-in multiplexer on loopback: the probes behind it become channels
// and record, the recording carries the multiplexer's lines, and a dropped connection is reported
// once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/mainWindowLogic.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "probe/prbCommThread.h"
#include "sim/simMux.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace std::chrono_literals;

namespace {

class TOperationView : public app::ProbeOperationView {
public:
    void setCaption(const std::string&) override {}
    void setProgress(int) override {}
    app::ModalResult showModal() override { return app::ModalResult::mrOk; }
    void closeWindow(app::ModalResult) override {}
    void showMessage(const std::string&) override {}
};

// Answers Yes, keeps the status panels and messages, and hands posted messages back on the test's
// thread. The port setup answers from `setups` (Cancel once they are used up).
class TMuxView : public app::MainView, app::QuestionAsker, app::UnitAsker {
public:
    void setStatusPanel(int panel, const std::string& text) override { panels[panel] = text; }
    void rebuildChannelControls(int) override {}
    void setProbeButton(int, const std::string&, const std::string&, bool) override {}
    void setReadout(int, const std::string&, bool, const std::string&) override {}
    void setStartButton(app::StartButton) override {}
    void setCommands(const app::CommandState&) override {}
    void showRate(int) override {}
    void refreshGraph() override {}
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool minimised() const override { return false; }
    void setTaskbarCaption(const std::string&) override {}
    void setBusy(bool) override {}
    bool runPortSetup() override {
        ++setupsShown;
        if (setups.empty()) return false;
        m_choice = setups.front();
        setups.pop_front();
        return true;
    }
    std::optional<app::MuxChoice> muxChoice() const override { return m_choice; }
    void postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard g(m_lock);
        m_posted.push_back({message, wParam, lParam});
    }
    void keepAwake(bool) override {}
    app::QuestionAsker& questions() override { return *this; }
    app::UnitAsker& units() override { return *this; }
    app::TProbeOperationStatus& operations() override { return m_operations; }
    app::QuestionReply ask(const app::Question&) override {
        ++asked;
        return {app::QuestionButton::Yes, false};
    }
    app::UnitChoice askUnits(bool fahrenheit) override { return {fahrenheit, true}; }

    void deliver(app::MainWindowLogic& logic) {
        std::deque<std::tuple<uint32_t, uintptr_t, intptr_t>> posted;
        {
            std::lock_guard g(m_lock);
            posted.swap(m_posted);
        }
        for (auto [m, w, l] : posted)
            logic.onMessage(m, w, l);
    }
    int count(const std::string& text) const {
        return int(std::count(messages.begin(), messages.end(), text));
    }

    std::map<int, std::string> panels;
    std::vector<std::string> messages;
    std::deque<std::optional<app::MuxChoice>> setups;
    int setupsShown = 0;
    int asked = 0;

private:
    std::optional<app::MuxChoice> m_choice;
    std::mutex m_lock;
    std::deque<std::tuple<uint32_t, uintptr_t, intptr_t>> m_posted;
    TOperationView m_operationView;
    app::TProbeOperationStatus m_operations{m_operationView};
};

class WindowMuxesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test::TempDir home;
        setenv("PYROLOG_HOME", home.str().c_str(), 1);
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) s_app = std::make_unique<QCoreApplication>(argc, argv);
        auto& g = core::globals();
        g.modbusOnExit = false;
        g.dontAskAboutRateChange = true;
        g.warnOnReboot = false;
    }
    static void TearDownTestSuite() { s_app.reset(); }

    void SetUp() override {
        auto& cfg = core::config();
        cfg.ClearPorts();
        cfg.EraseSection("DefaultMuxes");
        cfg.writeBool("Main", "AskUnits", false);
        cfg.writeBool("Global", "muxIndustrial", false);
        cfg.writeBool("Main", "StartupPortSetup", true);
    }
    void TearDown() override {
        core::config().EraseSection("DefaultMuxes");
        auto& g = core::globals();
        g.muxMode = false;
        g.muxConnected = false;
        g.acquiring = false;
    }

    sim::TSimMux& addMux(sim::TSimMuxOptions o) {
        mux = std::make_unique<sim::TSimMux>(host, std::move(o));
        auto& cfg = core::config();
        cfg.writeString("Global", "MuxPort", std::to_string(mux->port()));
        cfg.writeString("Global", "MuxConsolePort", std::to_string(mux->consolePort()));
        return *mux;
    }

    bool waitFor(app::MainWindowLogic& logic, const std::function<bool()>& done,
                 std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            view.deliver(logic);
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    static bool allOnline(app::MainWindowLogic& logic, int n) {
        if (logic.session().probes().Count() != n) return false;
        for (int i = 0; i < n; ++i)
            if (!logic.session().probes().Get(i)->online()) return false;
        return true;
    }

    static inline std::unique_ptr<QCoreApplication> s_app;
    sim::TSimHost host;
    std::unique_ptr<sim::TSimMux> mux; // before the host goes
    TMuxView view;
};

} // namespace

// [DefaultMuxes] with an address: at first showing the window connects the multiplexer, its probes
// appear as channels and record, the recording carries the multiplexer's banner and configuration,
// and a dropped connection is reported once, after which the port setup is offered.
TEST_F(WindowMuxesTest, StartupMultiplexerRecordsAndReportsALostConnectionOnce) {
    sim::TSimMuxOptions o;
    o.address = "127.0.0.2";
    o.probeRate = 100;
    auto& m = addMux(o);
    core::config().writeString("DefaultMuxes", "00-50-C2-00-00-02", m.address());

    auto logic = std::make_unique<app::MainWindowLogic>(view, core::config());
    logic->firstShowing();
    EXPECT_TRUE(core::globals().muxMode);
    EXPECT_TRUE(core::globals().muxConnected);
    ASSERT_TRUE(waitFor(
        *logic, [&] { return allOnline(*logic, 4); }, 30s))
        << "probe threads: " << logic->session().probes().Count();
    ASSERT_EQ(logic->channels().Count(), 4);
    EXPECT_EQ(logic->session().probes().Get(2)->PortName, "COM2");
    EXPECT_EQ(m.probeBaud(), 115200) << "the probe side is back at the normal rate";
    view.deliver(*logic);
    EXPECT_EQ(view.panels[3].rfind("Connected to ", 0), 0u) << view.panels[3];
    EXPECT_EQ(view.setupsShown, 0) << "a connected start-up multiplexer needs no port setup";

    ASSERT_TRUE(logic->startAcquisition());
    ASSERT_TRUE(waitFor(
        *logic,
        [&] {
            for (int i = 0; i < 4; ++i)
                if (logic->channels().Get(i)->pointCount() < 50) return false;
            return true;
        },
        15s));
    logic->stop();
    // The banner was read from the console meanwhile.
    test::TempDir out;
    ASSERT_TRUE(logic->writeRecording(out.file("run.dat")));
    std::ifstream header(out.file("run.dat"));
    std::stringstream text;
    text << header.rdbuf();
    EXPECT_NE(text.str().find("muxHeader1=ZRM8-x multiplexer"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("muxCfg_PRODUCT=ZRM8 MUX"), std::string::npos) << text.str();
    EXPECT_EQ(data::openRecording(out.file("run.dat")).channels.size(), 4u);

    // Run/Reset: the probes are power-cycled with the analog outputs off, and come back.
    m.log().clear();
    logic->ResetProbes();
    const auto analogOrPower = [](const sim::TSimRecord& r) {
        return r.kind == "command" &&
               (r.decoded.rfind("A", 0) == 0 || r.decoded.rfind("PC", 0) == 0);
    };
    EXPECT_TRUE(waitFor(
        *logic, [&] { return m.log().count(analogOrPower) >= 4; }, 2s));
    std::vector<std::string> sequence;
    for (const auto& r : m.log().find(analogOrPower))
        sequence.push_back(r.decoded);
    EXPECT_EQ(sequence, (std::vector<std::string>{"A.", "PC0", "PC1", "A."}))
        << "analog outputs, power off, power on, analog outputs";
    EXPECT_TRUE(m.analog()) << "the analog outputs are on again";
    ASSERT_TRUE(waitFor(
        *logic, [&] { return allOnline(*logic, 4); }, 30s));

    // The multiplexer drops the connection during a run: one report, the run stops with its
    // readings kept, and the same probes come back on the same channels without a question.
    ASSERT_TRUE(logic->startAcquisition());
    ASSERT_TRUE(waitFor(
        *logic, [&] { return logic->channels().Get(0)->pointCount() >= 50; }, 15s));
    view.messages.clear();
    m.inject(sim::TMuxFault::Drop, 1);
    ASSERT_TRUE(waitFor(
        *logic, [&] { return view.count(app::muxLostText) > 0; }, 10s));
    EXPECT_FALSE(core::globals().acquiring);
    EXPECT_EQ(logic->dataState, app::tdsNewData);
    std::vector<int64_t> kept;
    for (int i = 0; i < 4; ++i)
        kept.push_back(logic->channels().Get(i)->pointCount());
    ASSERT_TRUE(waitFor(
        *logic, [&] { return allOnline(*logic, 4); }, 30s));
    std::this_thread::sleep_for(300ms);
    view.deliver(*logic);
    EXPECT_EQ(view.count(app::muxLostText), 1);
    EXPECT_EQ(view.setupsShown, 0);
    EXPECT_TRUE(core::globals().muxConnected);
    ASSERT_EQ(logic->channels().Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(logic->channels().Get(i)->pointCount(), kept[size_t(i)]) << i;
        EXPECT_GE(kept[size_t(i)], 50) << i;
        EXPECT_EQ(logic->channels().Get(i)->probe(), logic->session().probe(i)) << i;
    }
    // What was received before the loss is saved whole.
    ASSERT_TRUE(logic->writeRecording(out.file("lost.dat")));
    const auto saved = data::openRecording(out.file("lost.dat"));
    ASSERT_EQ(saved.channels.size(), 4u);
    logic.reset();
}

// Multiplexers chosen in the port setup that do not connect are reported, and the port setup is
// shown again; the second choice connects and opens its probes.
TEST_F(WindowMuxesTest, UnconnectedChoiceIsReportedAndTheSetupShownAgain) {
    sim::TSimMuxOptions o;
    o.address = "127.0.0.3";
    o.probes = {"swl", ""};
    o.reportNumChan = false;
    auto& m = addMux(o);
    app::TMuxID absent{"127.0.0.4", "00-50-C2-00-00-04", "", 0, core::muxEther};
    app::TMuxID present{m.address(), m.mac(), "", 0, core::muxEther};
    view.setups = {app::MuxChoice{{absent}, false}, app::MuxChoice{{present}, true}};

    app::MainWindowLogic logic(view, core::config());
    logic.ChangeConnections(false);
    ASSERT_GE(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("127.0.0.4"), std::string::npos) << view.messages[0];
    EXPECT_EQ(view.setupsShown, 2);
    // "Port 1 only": one probe thread.
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 1); }, 30s));
    EXPECT_TRUE(core::globals().muxConnected);
}

// Industrial multiplexers are reconnected after the computer slept without asking; the channels
// keep what they held.
TEST_F(WindowMuxesTest, IndustrialMultiplexersComeBackAfterSleepWithoutAQuestion) {
    sim::TSimMuxOptions o;
    o.address = "127.0.0.5";
    o.probes = {"swl", "swl"};
    auto& m = addMux(o);
    core::config().writeString("DefaultMuxes", m.mac(), m.address());
    core::config().writeBool("Global", "muxIndustrial", true);
    app::MainWindowLogic logic(view, core::config());
    logic.firstShowing();
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 2); }, 30s));
    logic.onPowerEvent(4);
    EXPECT_EQ(logic.session().probes().Count(), 0);
    EXPECT_EQ(logic.channels().Count(), 2);
    EXPECT_FALSE(logic.channels().Get(1)->probe()) << "the channel holds no probe that went";
    const int asked = view.asked;
    logic.onPowerEvent(7);
    EXPECT_EQ(view.asked, asked);
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 2); }, 30s));
    EXPECT_EQ(logic.channels().Get(1)->probe(), logic.session().probe(1));
}

// [Main] StartupPortSetup=0 opens the listed ports without the dialog; with none listed the
// start-up says that nothing is connected and offers the dialog; a later Options/Connection...
// always shows it.
TEST_F(WindowMuxesTest, AQuietStartUpStillLeadsToThePortSetup) {
    core::config().writeBool("Main", "StartupPortSetup", false);
    {
        app::MainWindowLogic logic(view, core::config());
        logic.firstShowing();
        view.deliver(logic);
        EXPECT_EQ(view.setupsShown, 1);
        EXPECT_EQ(view.panels[3], app::noConnectionText);
    }
    core::config().setPortDevice("COM1", host.addProbe("swl").portPath());
    core::config().AddPort("COM1");
    app::MainWindowLogic logic(view, core::config());
    logic.firstShowing();
    view.deliver(logic);
    EXPECT_EQ(view.setupsShown, 1) << "the listed port is opened without asking";
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 1); }, 30s));
    logic.ConnectionItemClick();
    EXPECT_EQ(view.setupsShown, 2);
}
