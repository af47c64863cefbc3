/*
 * Drives the recording macro through a test host whose runs fill a real disk buffer and export and
 * save through the real writers. The tests check the setup window's units and validation and the
 * status window's countdown. They also check the export file names for one or for separate files,
 * and stopping when an export fails or a run refuses to start. One test replaces the hand-called
 * MacroTimer ticks with a real QTimer and an event loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "data/recording.h"
#include "operations/macro.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::app;
namespace fs = std::filesystem;

namespace {

// Runs of a real recording buffer: each run holds `readings` records; exports and saves go
// through the real writers.
class RecordingHost : public MacroHost {
public:
    // Each host gets its own scratch buffer in the given folder. The event log folder is one
    // static directory shared by all hosts, set through PYROLOG_HOME before the buffer is made.
    explicit RecordingHost(const test::TempDir& dir) {
        static test::TempDir home; // the program folder (event log) of these tests
        setenv("PYROLOG_HOME", home.str().c_str(), 1);
        m_buffer =
            std::make_unique<data::TDiskDataBuffer>(dir.file("scratch.bin"), false, 100000, 50);
    }
    bool acquiring() const override { return m_acquiring; }
    // Every attempt is counted before the failure check, so starts includes refused runs. Each run
    // clears the buffer and writes readings points whose temperatures begin at starts × 100, so
    // the second run holds 200, 201, 202 and so on, and runs can be told apart.
    bool startAcquisition() override {
        ++starts;
        if (failStart) return false;
        m_buffer->Clear();
        for (uint32_t i = 0; i < readings; ++i) {
            core::TDataPointV3 p{};
            p.TimeStamp = i * 100;
            p.TemperatureValue = float(starts * 100 + i);
            m_buffer->AddPoint(&p);
        }
        m_acquiring = true;
        return true;
    }
    // The buffer's run is ended before the acquiring flag is cleared.
    void stop() override {
        m_buffer->EndRun();
        m_acquiring = false;
    }
    bool pointsPresent() const override { return m_buffer->StoredCount() > 0; }
    // The throw comes before anything is written or recorded, so exports lists only paths that
    // were really written.
    void exportRun(const std::string& path, bool append, data::TExportFormat format) override {
        if (failExport) throw std::runtime_error("disk full");
        data::TExportRequest req;
        req.fileName = path;
        req.append = append;
        req.format = format;
        data::TExportOptions o;
        o.I = false;
        data::exportAscii({{"P", m_buffer.get()}}, req, o, {});
        exports.push_back(path);
    }
    void saveRun(const std::string& headerPath) override {
        data::SaveChannel c;
        c.buffer = m_buffer.get();
        data::saveRecording(headerPath, {c}, {});
        saves.push_back(headerPath);
    }
    // The macro clears this flag when it starts, which the cycle test checks.
    void macroStarted() override { confirmDataSave = false; }
    // Every requested interval is recorded; the real timer is driven only when a test has attached
    // one.
    void setMacroTimer(int ms) override {
        intervals.push_back(ms);
        timerOn = true;
        if (realTimer) realTimer->start(ms);
    }
    void stopMacroTimer() override {
        timerOn = false;
        if (realTimer) realTimer->stop();
    }
    // Caption and time text are kept as one string, for example "Next Pause: 00:00:02".
    void showMacroStatus(const TMacroStatusDlg& s) override {
        captions.push_back(s.caption() + " " + s.timeText());
    }
    void reportError(const std::string& message) override { errors.push_back(message); }

    uint32_t readings = 5;
    int starts = 0;
    bool failExport = false;
    bool failStart = false; // the run refuses to start (and says why itself)
    bool confirmDataSave = true;
    bool timerOn = false;
    QTimer* realTimer = nullptr;
    std::vector<int> intervals;
    std::vector<std::string> exports, saves, captions, errors;

private:
    std::unique_ptr<data::TDiskDataBuffer> m_buffer;
    bool m_acquiring = false;
};

// Sets two seconds of recording and three of pause, which the cycle test sees as intervals of 2000
// and 3000 ms. An empty result means the setup was accepted.
TMacroSetupDlg setupIn(const test::TempDir& dir, bool oneFile, bool keep = false) {
    TMacroSetupDlg s;
    EXPECT_EQ(s.start(dir.str(), 2, MacroUnit::seconds, 3, MacroUnit::seconds, oneFile, keep), "");
    return s;
}

std::vector<std::string> filesIn(const test::TempDir& dir, const std::string& ext) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ext) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Counts the lines that begin with start, including a last line that has no newline after it.
int countLines(const std::string& text, const std::string& start) {
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (text.compare(at, start.size(), start) == 0) ++n;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

} // namespace

TEST(MacroSetup, UnitsFolderAndTimes) {
    test::TempDir dir;
    TMacroSetupDlg s;
    EXPECT_EQ(s.record_sec, 10);
    EXPECT_EQ(s.pause_sec, 60);
    EXPECT_EQ(s.start(dir.file("gone"), 1, MacroUnit::seconds, 1, MacroUnit::seconds, true, false),
              "The directory you have specified does not exist.");
    EXPECT_EQ(s.start(dir.str(), 0, MacroUnit::seconds, 1, MacroUnit::seconds, true, false),
              "The recording and pause times must each be at least one second.");
    // A refused start leaves the earlier values in place; here zero recording seconds is refused.
    EXPECT_EQ(s.record_sec, 10) << "a refused start changes nothing";

    // Two minutes are stored as 120 seconds and one hour as 3600, while the shown values keep the
    // chosen units.
    ASSERT_EQ(s.start(dir.str(), 2, MacroUnit::minutes, 1, MacroUnit::hours, true, false), "");
    EXPECT_EQ(s.record_sec, 120);
    EXPECT_EQ(s.pause_sec, 3600);
    EXPECT_TRUE(s.append_data);
    // Reopened, the window shows 2 with "Minutes" and 1 with "Hours".
    EXPECT_EQ(s.recordShown(), 2);
    EXPECT_EQ(s.pauseShown(), 1);

    TMacroStatusDlg st;
    st.record_sec = s.record_sec;
    st.pause_sec = s.pause_sec;
    // The countdown begins at the full recording time, and each tick lowers it by one second.
    st.startRecording();
    EXPECT_EQ(st.caption(), "Next Pause:");
    EXPECT_EQ(st.tick(), "00:02:00");
    EXPECT_EQ(st.tick(), "00:01:59");
    st.startPause();
    EXPECT_EQ(st.caption(), "Next Recording:");
    EXPECT_EQ(st.tick(), "01:00:00");
}

// Three cycles with "One contiguous file": one "x-" file holding three exports under one header;
// with "Separate files" three files, also when the cycles end in the same second.
TEST(Macro, CyclesExportIntoOneOrSeparateFiles) {
    for (bool oneFile : {true, false}) {
        SCOPED_TRACE(oneFile ? "one file" : "separate files");
        test::TempDir dir;
        RecordingHost host(dir);
        Macro macro(host);
        // The clock is fixed, so every cycle ends in the same second. Separate files then need the
        // -2 and -3 suffixes to stay distinct.
        macro.now = [] { return data::encodeDateTime(2024, 3, 5, 7, 8, 9); };
        macro.start(setupIn(dir, oneFile, true));
        EXPECT_FALSE(host.confirmDataSave);
        EXPECT_TRUE(host.acquiring());
        // Six ticks are three recordings and three pauses. The start sets the first interval and
        // each tick sets the next, so seven intervals are recorded.
        for (int i = 0; i < 6; ++i)
            macro.MacroTimer(); // end of recording, end of pause, ...
        EXPECT_EQ(host.intervals, (std::vector<int>{2000, 3000, 2000, 3000, 2000, 3000, 2000}));
        EXPECT_EQ(host.captions.front(), "Next Pause: 00:00:02");
        EXPECT_EQ(host.captions[1], "Next Recording: 00:00:03");
        EXPECT_EQ(host.exports.size(), 3u);
        EXPECT_EQ(host.saves.size(), 3u);
        EXPECT_EQ(filesIn(dir, ".dat").size(), 3u) << "\"Keep Pyrolog Files\"";

        const auto texts = filesIn(dir, ".txt");
        if (oneFile) {
            ASSERT_EQ(texts, (std::vector<std::string>{"x-2024-03-05 07 08 09.txt"}));
            const std::string t = dir.read(texts[0]);
            EXPECT_EQ(countLines(t, "Timestamp"), 1);
            // Five readings in each of three cycles give 15 rows, each with an absolute timestamp
            // beginning "20", under a single Timestamp header.
            EXPECT_EQ(countLines(t, "20"), 15) << t; // absolute time stamps of 3 x 5 rows
        } else {
            EXPECT_EQ(texts, (std::vector<std::string>{"x-2024-03-05 07 08 09-2.txt",
                                                       "x-2024-03-05 07 08 09-3.txt",
                                                       "x-2024-03-05 07 08 09.txt"}));
            for (const auto& f : texts)
                EXPECT_EQ(countLines(dir.read(f), "Timestamp"), 1);
        }
        // In both modes exportFileName gives the name of the first file, and StopMacro clears it.
        EXPECT_EQ(macro.exportFileName(), dir.file("x-2024-03-05 07 08 09.txt"));

        // Closing the status window during a recording stops the run.
        macro.StopMacro();
        EXPECT_FALSE(host.acquiring());
        EXPECT_FALSE(host.timerOn);
        EXPECT_EQ(macro.exportFileName(), "");
    }
}

TEST(Macro, FailingExportStopsTheTimerAndReports) {
    test::TempDir dir;
    RecordingHost host(dir);
    Macro macro(host);
    macro.start(setupIn(dir, false));
    host.failExport = true;
    // The first tick ends the recording and exports, which throws.
    macro.MacroTimer();
    EXPECT_FALSE(host.timerOn);
    EXPECT_EQ(host.errors, (std::vector<std::string>{"disk full"}));
    EXPECT_TRUE(macro.running()) << "the status window stays until the user closes it";
    macro.StopMacro();
    EXPECT_FALSE(macro.running());
}

// The macro on a real timer: record 1 s, pause 1 s, until two exports are written.
TEST(Macro, ShortCycleOnRealTimer) {
    // QCoreApplication needs argc and argv to stay valid, so they are static. The application is
    // created only if no other test already made one.
    static int argc = 1;
    static char name[] = "operations_tests";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    test::TempDir dir;
    RecordingHost host(dir);
    Macro macro(host);
    QTimer timer;
    host.realTimer = &timer;
    QEventLoop loop;
    // Each real timeout advances the macro, and the loop quits at the second export. The 20-second
    // single shot only bounds the wait if that export never comes.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        macro.MacroTimer();
        if (host.exports.size() == 2) loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // upper bound only
    TMacroSetupDlg s;
    ASSERT_EQ(s.start(dir.str(), 1, MacroUnit::seconds, 1, MacroUnit::seconds, false, false), "");
    macro.start(s);
    loop.exec();
    macro.StopMacro();
    EXPECT_EQ(host.exports.size(), 2u);
    // Two starts for two exports: the loop quits at the second export, before that run's recording
    // ends.
    EXPECT_EQ(host.starts, 2);
    EXPECT_EQ(filesIn(dir, ".txt").size(), 2u);
}

// A run that cannot start stops the macro's timer instead of trying (and telling) at every tick.
TEST(Macro, RunThatCannotStartStopsTheTimer) {
    test::TempDir dir;
    RecordingHost host(dir);
    Macro macro(host);
    host.failStart = true;
    // The very first start is refused, so no timer is left running and no status window appears.
    macro.start(setupIn(dir, false));
    EXPECT_FALSE(host.timerOn);
    EXPECT_FALSE(macro.running());
    EXPECT_TRUE(host.captions.empty()) << "no status window for a macro that never ran";

    host.failStart = false;
    macro.start(setupIn(dir, false));
    // After one good cycle, the start refused at the end of the pause stops the timer. Nothing is
    // added to errors, since the host reports its own reason.
    macro.MacroTimer(); // end of the recording
    host.failStart = true;
    macro.MacroTimer(); // end of the pause: the next run refuses
    EXPECT_FALSE(host.timerOn);
    EXPECT_TRUE(host.errors.empty());
}
