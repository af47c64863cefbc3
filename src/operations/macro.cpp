/*
 * Runs the timed recording macro. TMacroSetupDlg checks and keeps the chosen times,
 * TMacroStatusDlg counts down the current phase, and Macro alternates recording and pause through
 * MacroHost. Each MacroTimer tick picks the phase from whether the host is acquiring: a running
 * acquisition is stopped, exported (and saved when keepFiles is set) and the pause timer armed;
 * otherwise a new run starts with the recording timer. start must come before any tick; m_running
 * gates the ticks and StopMacro clears it.
 */
#include "operations/macro.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace pyrolog::app {

// Seconds, and any value outside the enum, give a factor of 1.
int unitSeconds(MacroUnit unit) {
    switch (unit) {
    case MacroUnit::minutes:
        return 60;
    case MacroUnit::hours:
        return 3600;
    case MacroUnit::seconds:
        break;
    }
    return 1;
}

std::string TMacroSetupDlg::start(const std::string& folder, double record, MacroUnit recordIn,
                                  double pause, MacroUnit pauseIn, bool oneFile, bool keepFiles) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return "The directory you have specified does not exist.";
    // Times are rounded to whole seconds; example: 1.5 minutes gives 90, and 0.004 hours gives
    // 14.4, rounded to 14.
    const double recordSec = std::round(record * unitSeconds(recordIn));
    const double pauseSec = std::round(pause * unitSeconds(pauseIn));
    // A phase of no time would make the macro timer fire without pause.
    if (!(recordSec >= 1) || !(pauseSec >= 1) || recordSec > kMaxMacroSeconds ||
        pauseSec > kMaxMacroSeconds)
        return "The recording and pause times must each be at least one second.";
    // The values are stored only after every check passed, so a refused Start leaves the previous
    // choice as the window shows it next time.
    directory = folder;
    record_sec = int(recordSec);
    pause_sec = int(pauseSec);
    recordUnit = recordIn;
    pauseUnit = pauseIn;
    append_data = oneFile;
    this->keepFiles = keepFiles;
    return {};
}

void TMacroStatusDlg::startRecording() {
    remaining = record_sec;
    m_caption = "Next Pause:";
}

void TMacroStatusDlg::startPause() {
    remaining = pause_sec;
    m_caption = "Next Recording:";
}

std::string TMacroStatusDlg::timeText() const {
    // A negative count shows as 00:00:00.
    const int left = remaining < 0 ? 0 : remaining;
    char buf[32];
    // Example: 3725 seconds gives 01:02:05; hours do not wrap, so 2000000 seconds shows as
    // 555:33:20.
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", left / 3600, left / 60 % 60, left % 60);
    return buf;
}

std::string TMacroStatusDlg::tick(int intervalSec) {
    std::string text = timeText();
    // The text is taken before the decrement, so the first tick of a phase shows its full length.
    remaining -= intervalSec;
    if (remaining < 0) remaining = 0;
    return text;
}

void Macro::start(const TMacroSetupDlg& setup) {
    m_setup = setup;
    macro_export_filename.clear();
    // A run already going is stopped, so the first recording of the macro is one the macro
    // started.
    if (m_host.acquiring()) m_host.stop();
    m_running = true;
    // The recording timer is armed before the first run starts; the failure paths below stop it
    // again.
    m_host.setMacroTimer(m_setup.record_sec * 1000);
    // Announced before startAcquisition, so the host starts the macro's runs without the save
    // question.
    m_host.macroStarted();
    m_status.record_sec = m_setup.record_sec;
    m_status.pause_sec = m_setup.pause_sec;
    try {
        if (!m_host.startAcquisition()) {
            // The run could not start (and said why): no cycle would ever record.
            m_host.stopMacroTimer();
            m_running = false;
            return;
        }
    } catch (const std::exception& e) {
        m_host.stopMacroTimer();
        m_host.reportError(e.what());
    }
    m_status.startRecording();
    m_host.showMacroStatus(m_status);
}

void Macro::MacroTimer() {
    if (!m_running) return;
    try {
        // The phase is read from the host's acquisition state rather than from a stored flag.
        if (m_host.acquiring()) {
            m_host.stop();
            // The run is stopped before the export, because only then is every reading of it in
            // the recording that exportRun writes out.
            exportWithoutAsking();
            if (m_setup.keepFiles) saveWithoutAsking();
            m_host.setMacroTimer(m_setup.pause_sec * 1000);
            m_status.startPause();
        } else {
            // A pause has ended: a new run starts, and the recording timer is armed only when it
            // did.
            if (!m_host.startAcquisition()) {
                // Retrying at every tick would repeat the run's own message each time.
                m_host.stopMacroTimer();
                return;
            }
            m_host.setMacroTimer(m_setup.record_sec * 1000);
            m_status.startRecording();
        }
        m_host.showMacroStatus(m_status);
    } catch (const std::exception& e) {
        // The status window stays until the user closes it.
        m_host.stopMacroTimer();
        m_host.reportError(e.what());
    }
}

void Macro::StopMacro() {
    m_host.stopMacroTimer();
    if (m_host.acquiring()) m_host.stop();
    // Clearing the remembered export file makes the next macro's first export choose a new file
    // even in one-file mode.
    macro_export_filename.clear();
    m_running = false;
}

void Macro::exportWithoutAsking() {
    // A run with no points writes no file and, in one-file mode, leaves the first file still
    // unchosen.
    if (!m_host.pointsPresent()) return;
    std::string path;
    // In one-file mode every cycle after the first appends to the first cycle's file; with
    // separate files each cycle gets a new unique path.
    if (m_setup.append_data && !macro_export_filename.empty()) {
        path = macro_export_filename;
    } else {
        // Two cycles that end in the same second still get files of their own.
        path = data::uniqueFilePath(m_setup.directory, data::exportFileName(now()));
        // Only the first path is remembered; exportFileName() reports it.
        if (macro_export_filename.empty()) macro_export_filename = path;
    }
    m_host.exportRun(path, m_setup.append_data, m_setup.exp_format);
}

void Macro::saveWithoutAsking() {
    if (!m_host.pointsPresent()) return;
    // The header file is named from the date and time with ".dat" and made unique within the
    // chosen folder.
    m_host.saveRun(data::uniqueFilePath(m_setup.directory, data::fileDateTime(now()) + ".dat"));
}

} // namespace pyrolog::app
