/*
 * Saves, lists or discards the readings that runs of ended programs left in the program's folder,
 * and supplies two texts other commands use about them. data::leftRuns finds the runs;
 * runRecoverCommand filters them by --run, then lists, discards, or saves each one. A saved run is
 * written as a recording in the chosen folder and is discarded only after its save succeeded.
 * Stale scratch files are cleared only without --list and --run, and only when no save failed.
 * noticeLeftRuns is the short notice the record command prints first; keptReadingsText is the
 * advice after a failed save.
 */
#include "cli/recoverCommand.h"

#include <filesystem>
#include <ostream>

#include "cli/cliCommand.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "data/asciiExport.h"
#include "data/fileUtils.h"
#include "data/scratchRecovery.h"

namespace pyrolog::cli {

namespace fs = std::filesystem;

void recoverHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli recover [--list] [--run PID] [--dir DIR] [--discard]\n\n"
           "A run whose program ended before it was saved (killed, or its save failed) leaves\n"
           "its readings in the program's folder, one scratch file per channel with a description\n"
           "of the probe beside it. Without options every such run is saved as a recording\n"
           "\"Recovered <start>.dat\" in DIR (default: the current folder), with the probes'\n"
           "names, links and settings, and its scratch files are removed once it is saved.\n"
           "  --list      show the runs and their channels, change nothing\n"
           "  --run PID   only the run of the process PID (as --list shows it)\n"
           "  --dir DIR   the folder of the recovered recordings\n"
           "  --discard   remove the runs' scratch files without saving them\n"
           "Exit status: 0 when every run was saved (or there was none), 1 when a run could not\n"
           "be saved; its files are then kept.\n";
}

// Lists each file, escaped, on its own line, then the recover hint, and adds the PYROLOG_HOME line
// only when exeDir is non-empty.
std::string keptReadingsText(const std::vector<std::string>& scratchFiles) {
    std::string text = "The readings are kept in";
    for (const std::string& f : scratchFiles)
        text += "\n  " + escapeControls(f);
    const std::string home = core::globals().exeDir;
    text += "\nSave them again, once there is room, with: pyrolog-cli recover --dir FOLDER";
    if (!home.empty()) text += "\n  (PYROLOG_HOME=" + escapeControls(home) + ")";
    return text;
}

void noticeLeftRuns(std::ostream& err) {
    const std::string home = core::globals().exeDir;
    // Each stale temporary file removed is logged by name before the left runs are counted.
    for (const std::string& f : data::removeStaleTemporaryFiles(home))
        core::logEvent("Removed \"" + f + "\", left by a program that has ended.");
    const auto runs = data::leftRuns(home);
    if (runs.empty()) return;
    err << "# " << runs.size() << (runs.size() == 1 ? " run" : " runs")
        << " of an ended program left unsaved readings in " << escapeControls(home)
        << "; pyrolog-cli recover --list shows them\n";
}

namespace {

// A run with no start time shows "at an unknown time". The port is printed only when known, and a
// channel without a description is flagged.
void listRun(const data::LeftRun& run, std::ostream& out) {
    out << "run of process " << run.pid << ", started "
        << (run.started.empty() ? std::string("at an unknown time") : run.started) << "\n";
    for (const data::LeftChannel& c : run.channels) {
        out << "  " << escapeControls(fs::path(c.scratchFile).filename().string()) << ": "
            << escapeControls(c.probe);
        if (!c.port.empty()) out << " on " << escapeControls(c.port);
        out << ", " << c.records << " records";
        if (c.description.empty()) out << " (no description: probe and settings unknown)";
        out << "\n";
    }
}

} // namespace

int runRecoverCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool list = false, discard = false;
    long pid = 0;
    std::string dir = ".";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--list") {
            list = true;
        } else if (a == "--discard") {
            discard = true;
        } else if (a == "--dir") {
            dir = optionValue(args, i);
        } else if (a == "--run") {
            const std::string& v = optionValue(args, i);
            // Only 1 to 10 decimal digits pass, so no sign or space reaches stol. "--run 0" leaves
            // pid at 0, which below means every run.
            if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != v.npos)
                throw EUsageError("--run takes a process number");
            pid = std::stol(v);
        } else {
            throw EUsageError("unknown argument " + a);
        }
    }
    // Listing changes nothing, so combining it with --discard is refused.
    if (list && discard) throw EUsageError("--list and --discard exclude each other");
    std::error_code ec;
    // The output folder matters only when saving. With the error_code overload a failing check
    // counts as no folder.
    if (!list && !discard && !fs::is_directory(dir, ec))
        throw std::runtime_error("the folder " + dir + " does not exist");

    const std::string home = core::globals().exeDir;
    std::vector<data::LeftRun> runs;
    for (data::LeftRun& r : data::leftRuns(home))
        if (pid == 0 || r.pid == pid) runs.push_back(std::move(r));
    // With nothing found, the status is 0 whatever the options.
    if (runs.empty()) {
        out << "No unsaved readings of an ended program in " << escapeControls(home)
            << (pid ? " from process " + std::to_string(pid) : std::string()) << "\n";
        // Stale scratch files are cleared only on a plain run over all processes: not for --list,
        // --discard or --run.
        if (!list && !discard && pid == 0)
            for (const std::string& f : data::removeStaleScratchFiles(home))
                core::logEvent("Removed \"" + f + "\", left by a program that has ended.");
        return 0;
    }
    int failed = 0;
    for (const data::LeftRun& run : runs) {
        if (list) {
            listRun(run, out);
            continue;
        }
        if (discard) {
            data::discardLeftRun(run);
            out << "# discarded the run of process " << run.pid << "\n";
            continue;
        }
        // Colons become spaces in the file name, e.g. "12:30:05" gives "12 30 05"; with no start
        // time the name uses "run <pid>".
        std::string stamp = run.started;
        for (char& c : stamp)
            if (c == ':') c = ' ';
        const std::string header = data::uniqueFilePath(
            dir,
            "Recovered " + (stamp.empty() ? "run " + std::to_string(run.pid) : stamp) + ".dat");
        std::vector<std::string> files;
        for (const data::LeftChannel& c : run.channels)
            files.push_back(c.scratchFile);
        std::string error;
        // A failed run keeps its files, is counted and named with the advice, and the next run is
        // still tried.
        if (!data::saveRecoveredRun(files, header, error)) {
            ++failed;
            err << "pyrolog-cli recover: the run of process " << run.pid
                << " could not be saved: " << error << "\n"
                << keptReadingsText(files) << "\n";
            continue;
        }
        // The scratch files are removed only after the recording was saved.
        data::discardLeftRun(run);
        core::logEvent("Recovered an unsaved run into \"" + header + "\".");
        out << "# saved " << header << " (" << run.channels.size()
            << (run.channels.size() == 1 ? " channel" : " channels") << ")\n";
    }
    // Reached after saving or discarding; --discard does not block this clean-up when runs were
    // found.
    if (!list && failed == 0 && pid == 0)
        for (const std::string& f : data::removeStaleScratchFiles(home))
            core::logEvent("Removed \"" + f + "\", left by a program that has ended.");
    // 1 when at least one run could not be saved, else 0.
    return failed ? 1 : 0;
}

} // namespace pyrolog::cli
