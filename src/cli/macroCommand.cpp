// pyrolog-cli macro: the timed recording macro without a window, on probes given by port.

#include "cli/macroCommand.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <utility>

#include "cli/cliCommand.h"
#include "cli/exportCommand.h"
#include "cli/probeSession.h"
#include "cli/recoverCommand.h"
#include "core/globals.h"
#include "data/channelNames.h"
#include "data/scratchRecovery.h"
#include "operations/macro.h"
#include "platform/terminationRequest.h"
#include "platform/tick.h"

namespace pyrolog::cli {

// Prints the usage text. runMacroCommand below accepts exactly these options, so a new option must
// be added in both places.
void macroHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli macro PORT... --record TIME --pause TIME --dir DIR [--cycles N]\n"
           "                         [--one-file] [--keep] [--columns LIST] [--separator SEP]\n\n"
           "Records every probe for TIME, exports the run as text into DIR, pauses for TIME and\n"
           "records again, until N recordings were exported or the program is interrupted.\n"
           "TIME is a number of seconds, or a number followed by s, m or h.\n"
           "  --one-file        every export appends to the first file (else one file each)\n"
           "  --keep            also save each run as a recording (date-time name) in DIR\n"
           "  --columns, --separator   as for pyrolog-cli export\n";
}

namespace {

// A parsed --record or --pause value. The number and the unit are kept apart, as
// TMacroSetupDlg::start takes both. text lets durationProblems tell an absent option from a given
// one and quote it back as typed.
struct Duration {
    double value = 0;
    app::MacroUnit unit = app::MacroUnit::seconds;
    std::string text; // as given; empty when the option was not given
};

// What is wrong with --record and --pause, each named with its value as given; empty when both
// are usable. The macro's phases last whole seconds, at least one each.
std::string durationProblems(const Duration& record, const Duration& pause) {
    std::vector<std::string> missing, wrong;
    for (const auto& [option, d] : {std::pair{"--record", &record}, std::pair{"--pause", &pause}}) {
        if (d->text.empty()) {
            missing.push_back(option);
            continue;
        }
        // Seconds are rounded before the range test, so 0.4 s rounds to 0 and is refused while 0.6
        // s rounds to 1 and passes. The negated comparison also refuses NaN, for which every
        // comparison is false.
        const double sec = std::round(d->value * app::unitSeconds(d->unit));
        if (!(sec >= 1) || sec > app::kMaxMacroSeconds)
            wrong.push_back(std::string(option) + " " + d->text);
    }
    // Missing options are reported before out-of-range ones. A command with a bad --record and no
    // --pause is told only that --pause is needed.
    if (!missing.empty())
        return (missing.size() == 2 ? "--record and --pause are" : missing[0] + " is") +
               std::string(" needed");
    if (wrong.empty()) return {};
    return (wrong.size() == 2 ? wrong[0] + " and " + wrong[1] : wrong[0]) +
           ": the recording and pause times must each be at least one second and at most " +
           std::to_string(app::kMaxMacroSeconds) + " seconds";
}

// Reads the value of the option at args[i] through optionValue. A trailing s, m or h sets the unit
// and is cut off, and the rest must parse as a number in full. So 5m gives 5 minutes, while 5min
// (last letter n) and "5 m" (a space is left) are refused.
Duration durationValue(const std::vector<std::string>& args, size_t& i) {
    const std::string option = args[i];
    std::string text = optionValue(args, i);
    Duration d;
    d.text = text;
    // An empty value skips the unit test; stod then throws on the empty text, which becomes the
    // usage error below.
    if (!text.empty() && std::string("smh").find(text.back()) != std::string::npos) {
        d.unit = text.back() == 'h'   ? app::MacroUnit::hours
                 : text.back() == 'm' ? app::MacroUnit::minutes
                                      : app::MacroUnit::seconds;
        text.pop_back();
    }
    try {
        size_t used = 0;
        d.value = std::stod(text, &used);
        // stod stops at the first character it cannot use, so 30x parses 2 of 3 characters and is
        // refused by this comparison.
        if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::exception&) {
        // Every failure, including out_of_range from stod for a huge number, becomes a usage error
        // naming the option.
        throw EUsageError(option + " takes a time such as 30, 30s, 5m or 1h");
    }
    return d;
}

// The macro's runs on the probes of a session.
class SessionMacroHost : public app::MacroHost {
public:
    // Holds references to the session, the per-probe buffers and both streams, so all of them must
    // outlive the host; the export options are copied. Buffers are indexed by each probe's index
    // field.
    SessionMacroHost(ProbeSession& session, std::vector<acquisition::Session::Recording>& buffers,
                     const data::TExportOptions& options, std::ostream& out, std::ostream& err)
        : m_session(session), m_buffers(buffers), m_options(options), m_out(out), m_err(err) {}

    bool acquiring() const override { return m_acquiring; }
    // The order is: old recordings cleared, each online probe's run described, the ring-wrapped
    // mark cleared, then reading switched on and m_acquiring set. The method always reports
    // success.
    bool startAcquisition() override {
        m_session.clearRecordings();
        // Each run is described beside its scratch files, for recovery after a kill.
        for (auto& p : m_session.probes())
            if (p->online())
                m_session.describeRuns({saveChannel(*p, *m_buffers[size_t(p->index)])},
                                       m_buffers[size_t(p->index)]->msPerPoint);
        data::clearRingWrapped();
        m_session.setReading(true);
        m_acquiring = true;
        return true;
    }
    // Switches reading off before ending the recordings, the reverse of the order in
    // startAcquisition.
    void stop() override {
        m_session.setReading(false);
        m_session.endRecordings();
        m_acquiring = false;
    }
    // True when any buffer holds a point, whether or not its probe is online.
    bool pointsPresent() const override {
        return std::any_of(m_buffers.begin(), m_buffers.end(),
                           [](const auto& b) { return b->StoredCount() > 0; });
    }
    // Builds one export over the online probes' buffers. startTimeStamp starts at UINT32_MAX as
    // "none seen" and takes the smallest first time stamp. For example, first readings at 1200 and
    // 950 ms give 950, so the other probe's first row is at 250.
    void exportRun(const std::string& path, bool append, data::TExportFormat format) override {
        std::vector<data::ExportChannel> channels;
        data::TExportRequest request;
        request.fileName = path;
        request.append = append;
        request.format = format;
        request.startTimeStamp = UINT32_MAX;
        std::vector<data::ChannelIdentity> ids;
        for (auto& p : m_session.probes()) {
            if (!p->online()) continue;
            const data::TDiskDataBuffer* b = m_buffers[size_t(p->index)].get();
            ids.push_back({data::exportIdentity(saveChannel(*p, *b).probeDesc, true,
                                                b->GetProbeId(), false, 0, p->index),
                           p->name});
            channels.push_back({{}, b});
            // Relative times count from the run's first reading.
            core::TDataPointV3 first{};
            if (b->GetPoints(0, 1, &first) == 1)
                request.startTimeStamp = std::min(request.startTimeStamp, first.TimeStamp);
        }
        if (request.startTimeStamp == UINT32_MAX) request.startTimeStamp = 0;
        // Names are made distinct over all channels at once. ids and channels were filled in step,
        // so index i of names belongs to channels[i].
        const std::vector<std::string> names = data::distinctChannelNames(ids);
        for (size_t i = 0; i < channels.size(); ++i)
            channels[i].identity = names[i];
        const data::TExportResult r =
            data::exportAscii(channels, request, m_options, cliExportEnvironment());
        // Skipped items are only reported and do not set failed. exports counts every call and is
        // compared with --cycles by runMacroCommand.
        for (const std::string& s : r.skipped)
            m_err << "skipped: " << s << "\n";
        ++exports;
        m_out << "# exported " << r.rows << " rows to " << path << "\n";
    }
    // globals.msPerPoint comes from the first online channel and stays at its default when no
    // probe is online. A line is printed only when the save succeeds.
    void saveRun(const std::string& headerPath) override {
        std::vector<data::SaveChannel> channels;
        for (auto& p : m_session.probes())
            if (p->online()) channels.push_back(saveChannel(*p, *m_buffers[size_t(p->index)]));
        data::SaveGlobals globals;
        globals.programVersion = core::globals().versionString;
        if (!channels.empty()) globals.msPerPoint = channels.front().recording->msPerPoint;
        if (m_session.saveRecording(headerPath, std::move(channels), std::move(globals)))
            m_out << "# saved " << headerPath << "\n";
    }
    void macroStarted() override {}
    // Stores an absolute due tick rather than arming a callback. The timer fires only when
    // runMacroCommand's loop finds untilDue at 0 and calls MacroTimer.
    void setMacroTimer(int intervalMs) override {
        m_due = platform::GetTickCount() + uint32_t(intervalMs);
        timerOn = true;
    }
    // Clearing timerOn ends the polling loop in runMacroCommand.
    void stopMacroTimer() override { timerOn = false; }
    void showMacroStatus(const app::TMacroStatusDlg& status) override {
        m_out << "# " << status.caption() << " " << status.timeText() << "\n";
    }
    // Any error sets failed, which makes runMacroCommand exit with 1.
    void reportError(const std::string& message) override {
        m_err << "pyrolog-cli macro: " << message << "\n";
        failed = true;
        // The macro stops here: a run it could not export or save stays for recovery.
        if (m_acquiring || !pointsPresent()) return;
        // Every buffer is marked through changeRecording to keep its files, but only the buffers
        // holding points are listed by file name.
        std::vector<std::string> kept;
        for (auto& b : m_buffers) {
            m_session.changeRecording(b.get(),
                                      [](data::TDiskDataBuffer& r) { r.keepForRecovery(); });
            if (b->StoredCount() > 0) kept.push_back(b->SaveFileName());
        }
        m_err << keptReadingsText(kept) << "\n";
    }

    // Milliseconds until the macro timer is due (0 when it is).
    uint32_t untilDue() const {
        // Casting the unsigned difference to a signed one survives tick wraparound. With due 5 and
        // tick 4294967290, 11 ms are left; a due time passed by 3 ms gives -3, so 0.
        const int32_t left = int32_t(m_due - platform::GetTickCount());
        return left > 0 ? uint32_t(left) : 0;
    }

    // Public state read by runMacroCommand's loop: timerOn keeps the loop going, failed picks the
    // exit status, and exports is checked against --cycles.
    bool timerOn = false;
    bool failed = false;
    int exports = 0;

private:
    ProbeSession& m_session;
    std::vector<acquisition::Session::Recording>& m_buffers;
    data::TExportOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_acquiring = false;
    // Absolute tick at which the macro timer is due; it is meaningful only while timerOn is set.
    uint32_t m_due = 0;
};

} // namespace

// Parses and checks every option before touching a probe, lets TMacroSetupDlg accept or refuse the
// settings, then opens the probes and drives the macro by polling its timer. Returns 1 when no
// probe comes online or an error was reported, 0 otherwise. Bad options are thrown as EUsageError.
int runMacroCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> ports;
    Duration record, pause;
    std::string dir;
    int cycles = 0;
    bool oneFile = false, keep = false;
    data::TExportOptions options;
    // Tab-separated unless --separator picks another format.
    data::TExportFormat format = data::xfTabSep;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--record") {
            record = durationValue(args, i);
        } else if (a == "--pause") {
            pause = durationValue(args, i);
        } else if (a == "--dir") {
            dir = optionValue(args, i);
        } else if (a == "--cycles") {
            const std::string& n = optionValue(args, i);
            // At most six digits keeps stoi within int range. Leading zeros pass, so 007 means 7,
            // while 0 and 000000 are refused.
            if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != n.npos ||
                std::stoi(n) < 1)
                throw EUsageError("--cycles takes a positive number");
            cycles = std::stoi(n);
        } else if (a == "--one-file") {
            oneFile = true;
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--columns") {
            parseExportColumns(optionValue(args, i), options);
        } else if (a == "--separator") {
            format = exportSeparator(optionValue(args, i));
        } else if (!a.empty() && a[0] == '-') {
            throw EUsageError("unknown option " + a);
        } else {
            ports.push_back(a);
        }
    }
    // The checks run in this order, so a missing port is reported before the times, and the times
    // before --dir.
    if (ports.empty()) throw EUsageError("name at least one PORT");
    if (const std::string problem = durationProblems(record, pause); !problem.empty())
        throw EUsageError(problem);
    if (dir.empty()) throw EUsageError("--dir names the export folder");

    app::TMacroSetupDlg setup;
    // start returns an empty text when it accepts the settings. A refusal is a runtime error
    // rather than a usage error, with the folder added.
    const std::string refused =
        setup.start(dir, record.value, record.unit, pause.value, pause.unit, oneFile, keep);
    if (!refused.empty()) throw std::runtime_error(refused + " (" + dir + ")");
    setup.exp_format = format;

    std::atomic<bool> stop{false};
    // An interrupt only sets stop; the probe opening and the loop below check it.
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    noticeLeftRuns(err);
    RecordingProbes rec;
    // Probes are opened with setup.record_sec as set by start, rather than with the raw option
    // values.
    const bool anyOnline = rec.open(ports, setup.record_sec, stop, out, err);
    ProbeSession& session = rec.session;
    auto& buffers = rec.buffers;
    // Without an online probe the session is closed and the command ends with 1 before any macro
    // starts.
    if (!anyOnline) {
        session.close();
        err << "pyrolog-cli macro: no probe came online\n";
        return 1;
    }

    SessionMacroHost host(session, buffers, options, out, err);
    app::Macro macro(host);
    macro.start(setup);
    // The loop ends on an interrupt, when the host's timer was stopped, or once exports reaches a
    // positive --cycles; a cycles value of 0 means no limit.
    while (!stop && host.timerOn && !(cycles > 0 && host.exports >= cycles)) {
        // The wait gets the remaining time as its limit. stop is tested again after it, so an
        // interrupted wait never fires the timer.
        waitFor([&] { return host.untilDue() == 0; }, host.untilDue(), stop);
        if (stop) break;
        macro.MacroTimer();
    }
    // StopMacro runs on every way out of the loop and before the session is closed.
    macro.StopMacro();
    session.close();
    return host.failed ? 1 : 0;
}

} // namespace pyrolog::cli
