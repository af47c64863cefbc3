#pragma once
// The timed recording macro without widgets: record for a set time, export the run as text (and
// optionally save it), pause, record again, until the user cancels. The setup and status windows
// (src/ui) show TMacroSetupDlg and TMacroStatusDlg; the window that runs the acquisition
// implements MacroHost and drives MacroTimer with a timer of its own.

#include <functional>
#include <string>

#include "data/asciiExport.h"

namespace pyrolog::app {

enum class MacroUnit { seconds = 0, minutes = 1, hours = 2 };
int unitSeconds(MacroUnit unit);
// The longest recording or pause phase, in seconds (its milliseconds fit a timer interval).
inline constexpr int kMaxMacroSeconds = 2000000;

// "Macro Setup": the values outlive the window, so reopening it shows the last choice.
class TMacroSetupDlg {
public:
    // What the window shows when it opens: each time in the unit chosen beside it.
    double recordShown() const { return double(record_sec) / unitSeconds(recordUnit); }
    double pauseShown() const { return double(pause_sec) / unitSeconds(pauseUnit); }

    // "Start": takes the window's values; returns the message to show (the folder box gets the
    // focus) when they cannot be used, else "".
    std::string start(const std::string& folder, double record, MacroUnit recordIn, double pause,
                      MacroUnit pauseIn, bool oneFile, bool keepFiles);

    int record_sec = 10;
    int pause_sec = 60;
    std::string directory;
    data::TExportFormat exp_format = data::xfTabSep;
    bool append_data = false; // "One contiguous file" rather than "Separate files"
    bool keepFiles = false;   // "Keep Pyrolog Files"
    MacroUnit recordUnit = MacroUnit::seconds;
    MacroUnit pauseUnit = MacroUnit::seconds;
};

// "Macro Status": the count-down of the current phase.
class TMacroStatusDlg {
public:
    void startRecording();
    void startPause();
    // "Next Pause:" while recording, "Next Recording:" while pausing.
    const std::string& caption() const { return m_caption; }
    // The time left as "hh:mm:ss".
    std::string timeText() const;
    // The status window's 1000 ms timer: the text to show, then the time left decreases.
    std::string tick(int intervalSec = 1);

    int record_sec = 0;
    int pause_sec = 0;
    int remaining = 0;

private:
    std::string m_caption;
};

// What the macro drives: the runs of the window (or of a headless session).
class MacroHost {
public:
    virtual ~MacroHost() = default;
    virtual bool acquiring() const = 0;
    // A new run (the macro flag set: no questions); false when it could not start.
    virtual bool startAcquisition() = 0;
    // Ends the run; on return every reading of it is in the recording.
    virtual void stop() = 0;
    virtual bool pointsPresent() const = 0;
    // Every display channel of the run, from the run's start, into `path` (rows appended to an
    // existing file when `append`). Raises on failure.
    virtual void exportRun(const std::string& path, bool append, data::TExportFormat format) = 0;
    // The recording saved without asking under `headerPath`. Raises on failure.
    virtual void saveRun(const std::string& headerPath) = 0;
    // The macro runs: the runs it starts must not wait for "Save new data first?" (runs it did not
    // save are still asked about when it has ended).
    virtual void macroStarted() = 0;
    // The macro timer: (re)started with an interval, or stopped.
    virtual void setMacroTimer(int intervalMs) = 0;
    virtual void stopMacroTimer() = 0;
    // The status window: shown, or its phase changed.
    virtual void showMacroStatus(const TMacroStatusDlg& status) = 0;
    // A failure of a cycle (the unhandled-error report).
    virtual void reportError(const std::string& message) = 0;
};

class Macro {
public:
    explicit Macro(MacroHost& host) : m_host(host) {}

    // Run/Macro... after "Start" in the setup window.
    void start(const TMacroSetupDlg& setup);
    // The macro timer's tick: the end of a recording or of a pause.
    void MacroTimer();
    // The status window closed in any way.
    void StopMacro();

    bool running() const { return m_running; }
    const TMacroStatusDlg& status() const { return m_status; }
    TMacroStatusDlg& status() { return m_status; }
    // The file of the macro's first export; empty while no macro runs.
    const std::string& exportFileName() const { return macro_export_filename; }

    // The clock of the file names (tests set their own).
    std::function<data::TDateTime()> now = data::dateTimeNow;

private:
    void exportWithoutAsking();
    void saveWithoutAsking();

    MacroHost& m_host;
    TMacroSetupDlg m_setup;
    TMacroStatusDlg m_status;
    std::string macro_export_filename;
    bool m_running = false;
};

} // namespace pyrolog::app
