// The service mode's table dumps and the load-tables command, over probe threads that are not
// started: the tests give them their tables and states.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/globals.h"
#include "operations/probeOperationStatus.h"
#include "operations/serviceCommands.h"
#include "probe/prbCommThread.h"
#include "probe/serialPumps.h"
#include "sim/simHost.h"
#include "support/noProbeLink.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::app;

namespace {

// Operation window that never shows: showModal returns mrCancel at once without running any loop.
class TNoOperationView : public ProbeOperationView {
public:
    void setCaption(const std::string&) override {}
    void setProgress(int) override {}
    ModalResult showModal() override { return ModalResult::mrCancel; }
    void closeWindow(ModalResult) override {}
    void showMessage(const std::string&) override {}
};

// The operation window as a real modal loop.
class TModalOperationView : public ProbeOperationView {
public:
    void setCaption(const std::string&) override {}
    void setProgress(int) override {}
    // Blocks in a nested Qt event loop until closeWindow stores a result and quits it. The reset
    // to mrNone first keeps a result from an earlier window from being returned again.
    ModalResult showModal() override {
        m_result = ModalResult::mrNone;
        m_loop.exec();
        return m_result;
    }
    void closeWindow(ModalResult result) override {
        m_result = result;
        m_loop.quit();
    }
    void showMessage(const std::string&) override {}

private:
    QEventLoop m_loop;
    ModalResult m_result = ModalResult::mrNone;
};

// Records messages and the save dialog's folder and title, and answers that dialog with chosen; an
// empty chosen plays the user cancelling. runLoadTables records the entry captions instead of
// showing a window.
class TScriptedView : public ServiceView {
public:
    void showMessage(const std::string& text) override { messages.push_back(text); }
    std::string askSaveFile(const std::string& folder, const std::string& title) override {
        askedFolder = folder;
        askedTitle = title;
        return chosen;
    }
    void runLoadTables(LoadTables& window) override {
        for (const auto& e : window.entries())
            loadEntries.push_back(e.caption);
    }
    std::string chosen, askedFolder, askedTitle;
    std::vector<std::string> messages, loadEntries;
};

// Binary mode keeps the \r\n line ends, so the dumps are compared byte for byte.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServiceCommandsTest : public ::testing::Test {
protected:
    // argc and argv are static because QCoreApplication keeps referring to them for its whole
    // lifetime. An application that already exists is reused.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "operations_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app.reset(); }
    // Pointing exeDir at the temporary home makes the service folder appear under it, as checked
    // at 139.
    void SetUp() override {
        m_oldExeDir = core::globals().exeDir;
        core::globals().exeDir = home.str();
    }
    void TearDown() override {
        threads.Clear();
        core::globals().exeDir = m_oldExeDir;
    }

    // Builds a probe thread that is never started, with a link that talks to nothing. Its port is
    // COM<n+1> and its index n is the current list count. Its tables differ by index: the third
    // probe, index 2, gets a first I2T row of 500 + 2 and a fit row 300 -> 312. publishSnapshot
    // must run after the tables are filled so that readers of the snapshot see them.
    probe::TProbeComm& probe(const std::string& serial, probe::TCommStatusCode state,
                             bool zeroCorrected = false) {
        const int index = threads.Count();
        auto p = std::make_unique<probe::TProbeComm>(
            "COM" + std::to_string(index + 1), index, probe::TUserCallback{}, nullptr,
            std::make_unique<test::NoProbeLink>(), probe::ProbeEnvironment{}, &threads);
        p->user_serial_number = serial;
        p->changeState(state);
        p->CalTablesY->chans[0]->I2T->add(1e-9, 500.0 + index);
        p->CalTablesY->chans[0]->I2T->add(1e-6, 1000.0);
        p->Params1->FfitTable->add(300, 310 + index);
        // Turning BB_Z on gives A1 its extra _Z dumps, which B2 lacks.
        p->Params1->SetBB_Z_Enabled(zeroCorrected);
        p->publishSnapshot();
        probe::TProbeComm& ref = *p;
        threads.Add(std::move(p));
        return ref;
    }

    // Members initialise in declaration order: counter before threads, opView before operations,
    // and view, threads, operations and config before commands, which refers to all four.
    static inline std::unique_ptr<QCoreApplication> app;
    test::TempDir home, out;
    probe::TThreadCounter counter;
    probe::TThreadList threads{counter};
    TNoOperationView opView;
    TProbeOperationStatus operations{opView};
    core::TConfig config{home.str()};
    TScriptedView view;
    ServiceCommands commands{view, threads, operations, config};

private:
    std::string m_oldExeDir;
};

TEST_F(ServiceCommandsTest, AllTablesPerProbeInRegistryOrder) {
    probe("A1", probe::csRunning, true);
    probe("X9", probe::csNoProbe, true); // nothing answered on its port: no files
    probe("B2", probe::csRunning);
    view.chosen = out.file("dump.txt");

    const auto written = commands.dumpTables(0);

    EXPECT_EQ(view.askedTitle, "Save all the probe's tables to files.");
    EXPECT_EQ(view.askedFolder, (home.path() / "service").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "service"));
    std::vector<std::string> names;
    for (const auto& f : written)
        names.push_back(std::filesystem::path(f).filename().string());
    // Each name is the chosen base, the serial and the table kind joined by underscores, plus the
    // chosen extension. Probes appear in list order; X9, which is not running, is skipped.
    const std::vector<std::string> expected{
        "dump_A1_i2t.txt",    "dump_A1_emissivity.txt", "dump_A1_fit.txt",
        "dump_A1_vdepth.txt", "dump_A1_e2c.txt",        "dump_A1_e2t.txt",
        "dump_A1_i2t2.txt",   "dump_A1_i2t_Z.txt",      "dump_A1_i2t2_Z.txt",
        "dump_B2_i2t.txt",    "dump_B2_emissivity.txt", "dump_B2_fit.txt",
        "dump_B2_vdepth.txt", "dump_B2_e2c.txt",        "dump_B2_e2t.txt",
        "dump_B2_i2t2.txt"};
    EXPECT_EQ(names, expected);
    // Each row holds two numbers with 14 fraction digits and a four-digit exponent, ending in
    // \r\n.
    EXPECT_EQ(readFile(out.file("dump_A1_i2t.txt")),
              " 1.00000000000000E-0009  5.00000000000000E+0002\r\n"
              " 1.00000000000000E-0006  1.00000000000000E+0003\r\n");
    // B2 was added third, at index 2, so its fit row is 300 -> 310 + 2.
    EXPECT_EQ(readFile(out.file("dump_B2_fit.txt")),
              " 3.00000000000000E+0002  3.12000000000000E+0002\r\n");
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(ServiceCommandsTest, ChosenNameGivesBaseAndExtension) {
    struct Case {
        std::string chosen, base, ext;
    };
    // The base ends at the first dot and is trimmed of spaces, and a missing extension becomes
    // .txt: " my dump .csv" gives "my dump" and ".csv".
    for (const Case& c : {Case{"/d/x.y.txt", "x", ".txt"}, Case{"/d/dump", "dump", ".txt"},
                          Case{"/d/ my dump .csv", "my dump", ".csv"}}) {
        const DumpTarget t = dumpTarget(c.chosen);
        EXPECT_EQ(t.folder, "/d") << c.chosen;
        EXPECT_EQ(t.base, c.base) << c.chosen;
        EXPECT_EQ(t.ext, c.ext) << c.chosen;
    }
    // One kind, and a serial number that would lead out of the chosen folder.
    probe("../A1", probe::csRunning);
    view.chosen = out.file("x.y.txt");
    const auto written = commands.dumpTables(4);
    EXPECT_EQ(view.askedTitle, "Save the probe's vdepth table to a file.");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(std::filesystem::path(written[0]).parent_path(), out.path());
    // The slash in "../A1" becomes an underscore, so "x" + "_.._A1" + "_vdepth" + ".txt" stays in
    // the chosen folder.
    EXPECT_EQ(std::filesystem::path(written[0]).filename(), "x_.._A1_vdepth.txt");
}

TEST_F(ServiceCommandsTest, NothingToDumpOrLoad) {
    commands.dumpTables(0);
    commands.loadTables();
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{"No probes connected.",
                                        "Unable to load tables. There are no probes present."}));
    // With no probes, dumpTables reports and never opens the save dialog.
    EXPECT_TRUE(view.askedTitle.empty());

    // A connecting probe counts as present but not online, hence the second message.
    probe("A1", probe::csConnecting);
    view.messages.clear();
    commands.loadTables();
    EXPECT_EQ(view.messages, std::vector<std::string>{
                                 "Unable to load tables. There are no probes currently online."});
    probe("B2", probe::csRunning);
    commands.loadTables();
    // Only the running probe is offered; its number is index + 1, so B2 at index 1 is "Probe #2".
    EXPECT_EQ(view.loadEntries, std::vector<std::string>{"Probe #2: B2"});

    // Cancel in the save dialog writes nothing.
    view.chosen.clear();
    EXPECT_TRUE(commands.dumpTables(0).empty());
}

TEST_F(ServiceCommandsTest, LoadRefusesBadFilesAndGoneProbes) {
    probe("A1", probe::csRunning);
    // LoadTables is built directly to call load(entry, kind, file): kind 0 loads emissivity and
    // kind 1 loads fit, as the messages show.
    LoadTables window(threads, operations, config);
    ASSERT_EQ(window.entries().size(), 1u);
    const std::string junk = out.file("junk.txt");
    std::ofstream(junk) << "x 1 2\nnot a table\n";
    EXPECT_NE(window.load(0, 0, junk).find("The emissivity table was not loaded from " + junk),
              std::string::npos);
    EXPECT_NE(window.load(0, 1, out.file("missing.txt")).find("was not loaded"), std::string::npos);
    // After the list is cleared and a probe with the same serial is added again, the window built
    // before reports its entry as gone instead of loading the good file.
    threads.Clear();
    probe("A1", probe::csRunning);
    const std::string good = out.file("good.txt");
    std::ofstream(good) << "100 0.5\n200 0.7\n";
    EXPECT_EQ(window.load(0, 0, good),
              "Probe #1: A1 is no longer connected; the table was not loaded.");
}

TEST_F(ServiceCommandsTest, LoadedTableReachesTheRunningProbe) {
    core::globals().modbusOnExit = false;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl", {});
    auto pump = probe::SerialPump::create();
    ASSERT_NE(pump, nullptr);
    platform::TEvent baud{true, false};
    probe::ProbeEnvironment env;
    env.threadCounter = &counter;
    auto owned = std::make_unique<probe::TProbeComm>(
        "COM1", 0, probe::TUserCallback{}, &baud,
        std::make_unique<probe::TSerialLink>(*pump, "COM1", dev.portPath()), std::move(env),
        &threads);
    probe::TProbeComm& t = *owned;
    threads.Add(std::move(owned));
    t.Start();
    QElapsedTimer clock;
    clock.start();
    // Polls online() while running Qt events in slices of up to 20 ms, and gives up after 30 s.
    while (!t.online() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(t.online()) << t.stateText();

    TModalOperationView modal;
    TProbeOperationStatus ops{modal};
    // With the modal view, any showModal during load waits in an event loop until closeWindow.
    LoadTables window(threads, ops, config);
    const std::string file = out.file("fit.txt");
    std::ofstream(file) << "100 110\n200 205\n";
    // If the probe never came online, the expectation above has already failed, so the load checks
    // are skipped.
    if (t.online()) {
        EXPECT_EQ(window.load(0, 1, file),
                  "The fit table from " + file +
                      " was loaded into Probe #1: " + t.snapshot()->serial + ".");
        const sim::TTable fit = dev.params().fit;
        ASSERT_EQ(fit.size(), 2u);
        EXPECT_EQ(fit[0].x, 100);
        EXPECT_EQ(fit[0].y, 110);
        EXPECT_EQ(fit[1].x, 200);
        EXPECT_EQ(fit[1].y, 205);
    }
    // pump is a local destroyed at the end of this test, while threads is a fixture member
    // destroyed later, so the probe using the link built on *pump must stop first.
    threads.Clear(); // before the pump goes
}

} // namespace
