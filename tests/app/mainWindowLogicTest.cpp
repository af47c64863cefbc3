// The window logic without widgets, on stand-in probes: a scripted view answers every question,
// window messages are handed back on the test's thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/mainWindowLogic.h"
#include "app/windowExport.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/fileUtils.h"
#include "probe/prbCommThread.h"
#include "sim/simDevice.h"
#include "sim/simHost.h"
#include "support/smallDisk.h"
#include "support/tempDir.h"
#include "support/virtualProbeFiles.h"

using namespace pyrolog;
using namespace std::chrono_literals;

namespace {

class TScriptedOperationView : public app::ProbeOperationView {
public:
    void setCaption(const std::string&) override {}
    void setProgress(int) override {}
    app::ModalResult showModal() override { return app::ModalResult::mrOk; }
    void closeWindow(app::ModalResult) override {}
    void showMessage(const std::string&) override {}
};

class TScriptedView : public app::MainView, app::QuestionAsker, app::UnitAsker {
public:
    void setStatusPanel(int panel, const std::string& text) override { panels[panel] = text; }
    void rebuildChannelControls(int) override {}
    void setProbeButton(int i, const std::string& caption, const std::string&, bool) override {
        captions[i] = caption;
    }
    void setReadout(int i, const std::string& text, bool, const std::string&) override {
        if (failReadouts) throw std::runtime_error("read-out failed");
        readouts[i] = text;
    }
    void setStartButton(app::StartButton) override {}
    void setCommands(const app::CommandState&) override {}
    void showRate(int index) override { rate = index; }
    void refreshGraph() override {}
    void showMessage(const std::string& text) override {
        messages.push_back(text);
        events.push_back("message");
    }
    void stopTimer() override { events.push_back("stopTimer"); }
    void endProgram() override { events.push_back("endProgram"); }
    bool minimised() const override { return false; }
    void setTaskbarCaption(const std::string&) override {}
    void setBusy(bool) override {}
    bool runPortSetup() override { return true; }
    void postToSelf(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard g(m_lock);
        m_posted.push_back({message, wParam, lParam});
    }
    void keepAwake(bool) override {}
    app::QuestionAsker& questions() override { return *this; }
    app::UnitAsker& units() override { return *this; }
    app::TProbeOperationStatus& operations() override { return m_operations; }

    app::QuestionReply ask(const app::Question& q) override {
        asked.push_back(q.text);
        return {app::QuestionButton::Yes, false};
    }
    app::UnitChoice askUnits(bool fahrenheit) override { return {fahrenheit, true}; }

    // Hands the posted window messages to the logic, on this thread.
    void deliver(app::MainWindowLogic& logic) {
        std::deque<std::tuple<uint32_t, uintptr_t, intptr_t>> posted;
        {
            std::lock_guard g(m_lock);
            posted.swap(m_posted);
        }
        for (auto [m, w, l] : posted)
            logic.onMessage(m, w, l);
    }

    std::vector<std::string> messages;
    std::vector<std::string> asked;      // the questions' texts
    std::vector<std::string> events;     // timer stops, messages and the end, in order
    std::map<int, std::string> captions; // of the probe buttons
    std::map<int, std::string> readouts, panels;
    bool failReadouts = false;
    int rate = -1; // the rate box's list index

private:
    std::mutex m_lock;
    std::deque<std::tuple<uint32_t, uintptr_t, intptr_t>> m_posted;
    TScriptedOperationView m_operationView;
    app::TProbeOperationStatus m_operations{m_operationView};
};

class MainWindowLogicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test::TempDir home;
        setenv("PYROLOG_HOME", home.str().c_str(), 1);
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        // The window's tick draws the graph: fonts need the GUI application.
        if (!QCoreApplication::instance()) s_app = std::make_unique<QGuiApplication>(argc, argv);
        auto& g = core::globals();
        g.modbusOnExit = false;
        g.dontAskAboutRateChange = true;
        g.warnOnReboot = false;
    }
    static void TearDownTestSuite() { s_app.reset(); }

    // Probes at 1000 readings per second on links COM1.., named in the configuration.
    void addFastProbes(int n, const std::string& waveform = "cycle") {
        auto& cfg = core::config();
        cfg.ClearPorts();
        cfg.writeBool("Main", "AskUnits", false);
        for (int i = 0; i < n; ++i) {
            sim::TSimDeviceOptions o;
            o.probe = sim::probeProfile("swl");
            o.probe->params.userRate = 1000;
            o.probe->waveform = waveform;
            const std::string name = "COM" + std::to_string(i + 1);
            cfg.setPortDevice(name, host.addProbe("swl", o).portPath());
            cfg.AddPort(name);
        }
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
    TScriptedView view;
};

} // namespace

// The window goes while four probes deliver a thousand readings a second each: delivery stops and
// the threads end before the channels they write go.
TEST_F(MainWindowLogicTest, ShutdownDuringARun) {
    constexpr int probes = 4;
    addFastProbes(probes);
    auto logic = std::make_unique<app::MainWindowLogic>(view, core::config());
    logic->firstShowing();
    ASSERT_TRUE(waitFor(
        *logic, [&] { return allOnline(*logic, probes); }, 30s));
    ASSERT_TRUE(logic->startAcquisition());
    ASSERT_TRUE(core::globals().acquiring);
    ASSERT_TRUE(waitFor(
        *logic,
        [&] {
            for (int i = 0; i < probes; ++i)
                if (logic->channels().Get(i)->pointCount() < 200) return false;
            return true;
        },
        10s));
    logic.reset();
    core::globals().acquiring = false;
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
}

// The viewer opens a recording whose channel file was cut short: it shows what it could read and
// says what it could not, with the recording's own rate in the rate box.
TEST_F(MainWindowLogicTest, ViewerReportsATruncatedChannelFile) {
    test::TempDir dir;
    std::string records;
    for (uint32_t i = 0; i < 5; ++i) {
        core::TDataPointV3 p{};
        p.TimeStamp = i * 100;
        p.TemperatureValue = 1000.0f + float(i);
        records.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    {
        std::ofstream header(dir.file("cut.dat"));
        header << "[global]\ndataVersion=3\nmsPerPoint=100\n[file 0]\nname=cut 0.bin\nsize=100\n"
                  "head=5\ncount=5\n";
        std::ofstream data(dir.file("cut 0.bin"), std::ios::binary);
        data << records.substr(0, sizeof(core::TDataPointV3) * 3 + 10);
    }
    app::MainWindowLogic logic(view, core::config());
    ASSERT_TRUE(logic.loadRecording(dir.file("cut.dat")));
    EXPECT_EQ(logic.channels().Get(0)->pointCount(), 3);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("3 of 5 records"), std::string::npos) << view.messages[0];
    EXPECT_EQ(view.rate, app::rateListIndex(10)) << "the recording's 10 readings/s";
}

// Virtual probes of vprobe.ini get channels after the probes': a working one is shown, drawn and
// recorded with every reading of its source; one whose formula has no value reads "VP ERR" and
// takes nothing from its sources.
TEST_F(MainWindowLogicTest, VirtualProbesAreShownAndRecorded) {
    const test::VirtualProbeFiles files(core::globals().exeDir, "Sum",
                                        "COM1D1*1000000000 + COM2D1*1000000000");
    // Steady sources: the sum stays inside the virtual probe's table, so every reading of the
    // source gives one virtual reading.
    addFastProbes(2, "constant:1000");
    auto logic = std::make_unique<app::MainWindowLogic>(view, core::config());
    logic->firstShowing();
    ASSERT_TRUE(waitFor(
        *logic, [&] { return allOnline(*logic, 2); }, 30s));
    ASSERT_EQ(logic->channels().Count(), 4) << (view.messages.empty() ? "" : view.messages[0]);
    const graph::TRtGraphBuffer* sum = logic->channels().Get(2);
    EXPECT_TRUE(sum->isVirtual());
    EXPECT_EQ(sum->virtualID, 1);
    EXPECT_EQ(sum->probe_desc, "Sum");
    EXPECT_EQ(logic->channels().Get(3)->virtualID, 2);

    ASSERT_TRUE(logic->startAcquisition());
    ASSERT_TRUE(waitFor(
        *logic, [&] { return logic->channels().Get(2)->pointCount() >= 300; }, 10s));
    // The read-outs of the 200 ms tick.
    const auto readout = [&](int i) {
        return logic->virtualProbes().readoutText(i, graph::gtTemp, false);
    };
    EXPECT_EQ(readout(3), "VP ERR");
    EXPECT_GT(std::stod(readout(2)), 0.0) << readout(2);
    logic->stop();
    // Every reading of the source gave one virtual reading; the failing one took none, and its
    // sources lost none.
    const int64_t source = logic->channels().Get(0)->pointCount();
    EXPECT_NEAR(double(logic->channels().Get(2)->pointCount()), double(source), 3);
    EXPECT_EQ(logic->channels().Get(3)->pointCount(), 0);

    test::TempDir out;
    ASSERT_TRUE(logic->writeRecording(out.file("run.dat")));
    data::OpenedRecording rec = data::openRecording(out.file("run.dat"));
    ASSERT_EQ(rec.channels.size(), 3u);
    EXPECT_TRUE(rec.channels[2].isVirtual);
    EXPECT_EQ(rec.channels[2].probeDesc, "Sum");
    EXPECT_FALSE(rec.channels[0].isVirtual);
    EXPECT_EQ(int64_t(rec.channels[0].buffer->count), source);
    logic.reset();
}

// The session holds the channels' recordings: a channel added while a run goes on (virtual probes
// loaded over the running probes) gets its recording from the session at once and records, and
// the channels already there record on through the change, losing no reading told for them.
TEST_F(MainWindowLogicTest, RecordingsStayWithTheSessionThroughAChannelChange) {
    struct Counter : acquisition::ReadingObserver {
        std::map<int, int64_t> stored;
        void readingsRecorded(const acquisition::RecordedReadings& b) override {
            for (const acquisition::QueuedReading& r : b.readings)
                stored[b.channel] += r.stored ? 1 : 0;
        }
    };
    addFastProbes(2, "constant:1000");
    auto logic = std::make_unique<app::MainWindowLogic>(view, core::config());
    logic->firstShowing();
    ASSERT_TRUE(waitFor(
        *logic, [&] { return allOnline(*logic, 2); }, 30s));
    ASSERT_EQ(logic->channels().Count(), 2);
    auto counter = std::make_shared<Counter>();
    logic->session().addObserver(counter);
    ASSERT_TRUE(logic->startAcquisition());
    ASSERT_TRUE(waitFor(
        *logic, [&] { return logic->channels().Get(0)->pointCount() >= 200; }, 10s));

    const test::VirtualProbeFiles files(core::globals().exeDir, "Sum",
                                        "COM1D1*1000000000 + COM2D1*1000000000");
    logic->virtualProbes().connect(logic->session(), logic->channels(),
                                   {graph::gtTemp, logic->graphView().Scales, logic->graphParams(),
                                    core::globals().exeDir, &core::config()},
                                   files.file(), core::config());
    ASSERT_EQ(logic->channels().Count(), 4);
    const int64_t atChange = logic->channels().Get(0)->pointCount();
    ASSERT_TRUE(waitFor(
        *logic,
        [&] {
            return logic->channels().Get(2)->pointCount() >= 200 &&
                   logic->channels().Get(0)->pointCount() >= atChange + 200;
        },
        10s));
    logic->stop();
    logic->session().removeObserver(counter);

    for (int i = 0; i < logic->channels().Count(); ++i)
        EXPECT_EQ(&logic->channels().Get(i)->Buffer(), logic->session().recording(i).get()) << i;
    // Every reading told for a probe channel, before and after the change, is in its recording.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(int64_t(logic->channels().Get(i)->Buffer().StoredCount()), counter->stored[i])
            << i;
    // The new channel records from the moment its recording is made.
    EXPECT_GE(logic->channels().Get(2)->Buffer().StoredCount(), 200u);
    logic.reset();
}

// An unexpected error in the 200 ms tick stops the timer before its one report is shown: a
// report shown with the timer running would be followed by another at every tick.
TEST_F(MainWindowLogicTest, TickErrorStopsTheTimerBeforeTheReport) {
    test::TempDir dir;
    core::TDataPointV3 p{};
    p.TemperatureValue = 1000.0f;
    dir.write("one.dat", "[global]\ndataVersion=3\nmsPerPoint=100\n[file 0]\nname=one 0.bin\n"
                         "size=10\nhead=1\ncount=1\n");
    dir.write("one 0.bin", std::string(reinterpret_cast<const char*>(&p), sizeof p));
    app::MainWindowLogic logic(view, core::config());
    ASSERT_TRUE(logic.loadRecording(dir.file("one.dat")));
    view.events.clear();
    view.failReadouts = true;
    logic.onTimer();
    EXPECT_EQ(view.events, (std::vector<std::string>{"stopTimer", "message"}));
    EXPECT_NE(view.messages.back().find("read-out failed"), std::string::npos);
}

// A recording-buffer size changed in the graph settings takes effect at the next start: the
// channels are made anew with it and keep the lines the user chose.
TEST_F(MainWindowLogicTest, NewBufferSizeAppliesAtTheNextStart) {
    addFastProbes(1);
    app::MainWindowLogic logic(view, core::config());
    logic.firstShowing();
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 1); }, 30s));
    const graph::TDataFieldSet lines{params::dtTemp, params::dtCurrent};
    logic.channels().Get(0)->SetGraphFields(lines);
    logic.graphParams().FmaxBufferSize = 5000;
    ASSERT_TRUE(logic.startAcquisition());
    logic.stop();
    ASSERT_EQ(logic.channels().Count(), 1);
    EXPECT_EQ(logic.channels().Get(0)->GetSize(), 5000u);
    EXPECT_EQ(logic.channels().Get(0)->graphFields(), lines);
    EXPECT_EQ(logic.channels().Get(0)->probe(), logic.session().probe(0));
    EXPECT_EQ(view.captions[0], logic.session().probes().Get(0)->ID())
        << "the button keeps its name";
}

// A run is described beside its scratch files as it starts. A save that fails (a full disk) loses
// nothing: the readings stay in the scratch file, which the message names, and a save elsewhere
// takes them all.
TEST_F(MainWindowLogicTest, AFailedSaveKeepsTheReadingsAndSaysWhere) {
    test::SmallDisk full(64);
    if (!full.mounted()) GTEST_SKIP() << full.why();
    full.fill();
    addFastProbes(1);
    app::MainWindowLogic logic(view, core::config());
    logic.firstShowing();
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 1); }, 30s));
    ASSERT_TRUE(logic.startAcquisition());
    const data::TDiskDataBuffer& recording = *logic.channels().Get(0)->buffer;
    const std::string scratch = recording.SaveFileName();
    EXPECT_TRUE(std::filesystem::exists(data::scratchDescriptionPath(scratch)));
    ASSERT_TRUE(waitFor(
        logic, [&] { return logic.channels().Get(0)->pointCount() >= 200; }, 10s));
    logic.stop();

    EXPECT_THROW(logic.writeRecording(full.file("r.dat")), data::EDataError);
    const std::string kept = logic.keptReadingsText();
    EXPECT_NE(kept.find(scratch), std::string::npos) << kept;
    EXPECT_NE(kept.find("File/Save"), std::string::npos) << kept;
    test::TempDir elsewhere;
    ASSERT_TRUE(logic.writeRecording(elsewhere.file("r.dat")));
    EXPECT_EQ(data::openRecording(elsewhere.file("r.dat")).channels.at(0).buffer->count,
              recording.count);
}

// A viewer given a header that is no recording says why and ends, rather than showing nothing.
TEST_F(MainWindowLogicTest, ViewerOfAHeaderWithoutSectionsEnds) {
    test::TempDir dir;
    dir.write("none.dat", "no recording here\n");
    auto& g = core::globals();
    g.viewFileMode = true;
    g.viewFileName = dir.file("none.dat");
    {
        app::MainWindowLogic logic(view, core::config());
        logic.firstShowing();
    }
    g.viewFileMode = false;
    EXPECT_EQ(view.events, (std::vector<std::string>{"message", "endProgram"}));
    EXPECT_EQ(view.messages.at(0), "No sections were found in the saved file: " + g.viewFileName);
}

namespace {

// The macro's side of the window with its timer and status window left out.
class QuietMacroHost : public app::WindowMacroHost {
public:
    using app::WindowMacroHost::WindowMacroHost;
    void setMacroTimer(int) override {}
    void stopMacroTimer() override {}
    void showMacroStatus(const app::TMacroStatusDlg&) override {}
    void reportError(const std::string& message) override { ADD_FAILURE() << message; }
};

} // namespace

// The macro starts its runs without asking, but what it did not save is asked about when the
// program closes afterwards; a run it saved is not.
TEST_F(MainWindowLogicTest, RunsTheMacroDidNotSaveAreAskedAboutAtTheEnd) {
    addFastProbes(1);
    app::MainWindowLogic logic(view, core::config());
    logic.firstShowing();
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 1); }, 30s));
    const data::TExportOptions options;
    QuietMacroHost host(logic, options);
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "runs kept" : "runs exported only");
        test::TempDir dir;
        app::TMacroSetupDlg setup;
        ASSERT_EQ(setup.start(dir.str(), 1, app::MacroUnit::seconds, 1, app::MacroUnit::seconds,
                              false, keep),
                  "");
        app::Macro macro(host);
        view.asked.clear();
        auto record = [&] {
            ASSERT_TRUE(core::globals().acquiring);
            ASSERT_TRUE(waitFor(
                logic, [&] { return logic.channels().Get(0)->pointCount() >= 50; }, 10s));
            macro.MacroTimer(); // the end of the recording: stopped, exported, saved when kept
        };
        macro.start(setup);
        record();
        macro.MacroTimer(); // the end of the pause: the next run starts
        record();
        macro.StopMacro();
        EXPECT_TRUE(view.asked.empty()) << "the cycle never waits for an answer";
        logic.closeQuery();
        EXPECT_EQ(view.asked, keep ? std::vector<std::string>{}
                                   : std::vector<std::string>{"Save new data first?"});
        logic.dataState = app::tdsNone;
    }
}

TEST(ReadingRepeats, NearestWholeNumberWithHalvesToEven) {
    const struct {
        double ratio;
        long repeats;
    } cases[] = {{1, 1},   {2.5, 2}, {3.5, 4}, {1.5, 2}, {2.4999, 2},      {10, 10},
                 {0.5, 1}, {0.2, 1}, {0, 1},   {-3, 1},  {std::nan(""), 1}};
    for (auto c : cases)
        EXPECT_EQ(acquisition::readingRepeats(c.ratio), c.repeats) << c.ratio;
}

// A probe that stops sending during a run: its read-out and the status bar say since when while
// it lasts, the event log has it, and both go back to the probe's readings when it is back.
TEST_F(MainWindowLogicTest, ALostProbeIsShownWithItsTimeWhileItIsLost) {
    auto& cfg = core::config();
    cfg.ClearPorts();
    cfg.writeBool("Main", "AskUnits", false);
    sim::TSimDevice& dev = host.addProbe("swl");
    cfg.setPortDevice("COM1", dev.portPath());
    cfg.AddPort("COM1");
    app::MainWindowLogic logic(view, cfg);
    logic.firstShowing();
    ASSERT_TRUE(waitFor(
        logic, [&] { return allOnline(logic, 1); }, 30s));
    ASSERT_TRUE(logic.startAcquisition());
    const auto lostShown = [&] {
        logic.onTimer();
        return view.readouts[0].rfind("Lost ", 0) == 0 &&
               view.panels[3].find(" lost since ") != std::string::npos;
    };
    // Readings first: an outage is a probe that was sending them and stopped.
    ASSERT_TRUE(waitFor(
        logic, [&] { return logic.channels().Get(0)->pointCount() >= 5; }, 10s));
    dev.setFault({sim::TFaultKind::Silence, 0, -1, 0});
    const auto eventLog = [] {
        std::ifstream log(core::errorLog().fileName());
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    };
    ASSERT_TRUE(waitFor(logic, lostShown, 5s))
        << view.readouts[0] << " | " << view.panels[3] << "\n"
        << eventLog();
    EXPECT_EQ(view.panels[3].rfind(logic.session().probes().Get(0)->snapshot()->id(), 0), 0u)
        << view.panels[3];
    dev.clearFaults();
    ASSERT_TRUE(waitFor(
        logic,
        [&] {
            logic.onTimer();
            return view.readouts[0].rfind("Lost", 0) != 0 &&
                   view.panels[3].find("lost since") == std::string::npos;
        },
        10s))
        << view.readouts[0] << " | " << view.panels[3];
    logic.stop();
    const std::string log = eventLog();
    EXPECT_NE(log.find("no readings since "), std::string::npos) << log;
    EXPECT_NE(log.find("readings again after an outage of "), std::string::npos) << log;
}
