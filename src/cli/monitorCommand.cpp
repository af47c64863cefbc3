/*
 * Implements two commands: ports lists the serial devices with their configured link names, and
 * monitor connects to probes, prints readings and state changes live, and ends with a summary per
 * probe and an exit status. Readings arrive on receive threads through session callbacks, which
 * format them and append them to a shared pending text under a mutex. The main loop pumps Qt
 * events, prints state changes, flushes pending text and keeps each probe's online time in an
 * OnlineTrack. With CSV, state lines, virtual probe descriptions and the summary go to the error
 * stream, so the output stays a table. Publishing, when asked for, is created before the session
 * and fed from its callbacks.
 */
#include "cli/monitorCommand.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "cli/publishOption.h"
#include "cli/runNotices.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "mux/multiMuxSocket.h"
#include "operations/virtualProbeChannels.h"
#include "platform/terminationRequest.h"
#include "platform/tick.h"

namespace pyrolog::cli {

void portsHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli ports\n\n"
           "Lists the serial ports of this computer with the probe link name (COMn) each one has\n"
           "in prb.ini ([PortDevices]); a device seen for the first time gets the lowest free\n"
           "number.\n";
}

// Each port prints as its link name, a tab and the system path, plus the description when there is
// one. An empty port list still returns 0.
int runPortsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    if (!args.empty()) throw EUsageError("ports takes no arguments");
    const auto ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty()) out << "No serial ports found.\n";
    for (const QSerialPortInfo& p : ports) {
        const std::string path = p.systemLocation().toStdString();
        out << core::config().logicalNameFor(path) << "\t" << path;
        if (!p.description().isEmpty()) out << "\t" << p.description().toStdString();
        out << "\n";
    }
    return 0;
}

// The exit statuses described here are the ones returned at the end of runMonitorCommand.
void monitorHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli monitor PORT... [--seconds N] [--format text|csv] [--fahrenheit]\n"
           "                               [--publish URL]\n"
           "       pyrolog-cli monitor --mux ADDRESS... [PORT...] [options]\n\n"
           "Connects to the probe on each PORT, prints its identity and state changes, then its\n"
           "readings as they arrive, until stopped (Ctrl+C) or N seconds have passed, and ends\n"
           "with a summary per probe. PORT is a link name (COM3, mapped to a device in prb.ini's\n"
           "[PortDevices]) or a device path (/dev/ttyUSB0).\n"
           "With --mux ADDRESS (repeatable) the probes are those behind the multiplexer at\n"
           "ADDRESS: every port, or the PORTs named (COM0 is a multiplexer's first port).\n"
           "Without PORT and --mux, the multiplexers of prb.ini's [DefaultMuxes] that carry an\n"
           "address are used.\n"
           "The virtual probes of vprobe.ini in the program's folder print as VP1, VP2...\n"
           "Exit status: 0 when every probe came online and was online at the end, 3 when only\n"
           "some came online, 1 when none did, 4 when every probe came online but one was lost\n"
           "and still offline at the end. Why a probe is not online is shown on the error\n"
           "stream; fields a probe does not send are left empty.\n"
        << publishHelp;
}

namespace {

struct MonitorOptions {
    std::vector<std::string> ports;
    // Multiplexer addresses. When any are given, the PORT words name ports behind them rather than
    // local devices.
    std::vector<std::string> muxes;
    double seconds = 0; // 0: until stopped
    bool csv = false;
    std::string publish; // broker URL
};

// --fahrenheit sets the global display unit while parsing, so every later reading and summary uses
// it. With neither ports nor multiplexers, the configured startup multiplexers are taken, and an
// empty list is still a usage error.
MonitorOptions parseOptions(const std::vector<std::string>& args) {
    MonitorOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--seconds") {
            o.seconds = secondsValue(args, i);
        } else if (a == "--format") {
            const std::string& f = optionValue(args, i);
            if (f != "text" && f != "csv") throw EUsageError("--format is text or csv");
            o.csv = f == "csv";
        } else if (a == "--mux") {
            o.muxes.push_back(optionValue(args, i));
        } else if (a == "--publish") {
            o.publish = optionValue(args, i);
        } else if (a == "--fahrenheit") {
            core::globals().useFahrenheit = true;
        } else if (!a.empty() && a[0] == '-') {
            throw EUsageError("unknown option " + a);
        } else {
            o.ports.push_back(a);
        }
    }
    if (o.ports.empty() && o.muxes.empty())
        for (const auto& m : mux::startupConnectionList(core::config()))
            o.muxes.push_back(m.addr);
    if (o.ports.empty() && o.muxes.empty()) throw EUsageError("name at least one PORT");
    return o;
}

// A field's text, or nothing when the probe does not send that field.
std::string field(bool sent, const char* format, double value) {
    if (!sent) return {};
    char text[48];
    // snprintf cuts any text longer than 47 characters instead of writing past the buffer.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The CSV line has 13 columns in the order of the header that runMonitorCommand prints, with empty
// fields for values the probe does not send. The text line lists only the fields that are present.
std::string formatReading(const std::string& port, const core::TDataPointV3& r,
                          const ProbeKind& kind, bool csv) {
    const params::TDataFieldSet f = kind.fields;
    const char unit = core::unitLetter()[0];
    const auto temp = [](double c) { return core::toDisplayTemp(c); };
    const bool temperature = f.contains(params::dtTemp);
    const bool ambient = f.contains(params::dtAmb);
    // In peak mode the current fields carry the readings since the last peak and the peak; in
    // variance mode the first and second temperatures carry a group's mean and variance, on the
    // reading that ends the group.
    const bool peak = kind.peakMode && r.CurrentValue2 != core::noPeakMarker;
    // Only the reading that ends a group has a nonzero TemperatureValue1; on every other reading
    // the mean and variance stay empty.
    const bool group = kind.varMode && r.TemperatureValue1 != 0;
    std::string t1, t2;
    if (kind.varMode) {
        // A variance scales with the square of the degree size. If f2 is 1.8, a variance of 2
        // shows as 6.48.
        const double f2 = core::toDisplayTempDiff(1.0);
        t1 = field(group, "%.3f", temp(r.TemperatureValue1));
        t2 = field(group, "%.3f", r.TemperatureValue2 * f2 * f2);
    } else {
        t1 = field(f.contains(params::dtTemp1), "%.3f", temp(r.TemperatureValue1));
        t2 = field(f.contains(params::dtTemp2), "%.3f", temp(r.TemperatureValue2));
    }
    // As in the window and the export: a negative current shows as 1e-17 A unless prb.ini
    // allows negative values.
    const auto amps = [](double a) {
        return a < 0 && !core::globals().allowNegative ? 1.0e-17 : a;
    };
    // Currents stay empty in peak mode; CurrentValue2 then carries the peak, which goes to the
    // peak column.
    const std::string current =
        field(!kind.peakMode && f.contains(params::dtCurrent), "%.6g", amps(r.CurrentValue));
    const std::string current2 =
        field(!kind.peakMode && f.contains(params::dtCurrent2), "%.6g", amps(r.CurrentValue2));
    if (csv) {
        // The count column is filled only in peak mode.
        const std::string count = kind.peakMode ? std::to_string(core::intInCurrentValue(r)) : "";
        return port + "," + std::to_string(r.TimeStamp) + "," +
               field(temperature, "%.3f", temp(r.TemperatureValue)) + "," + t1 + "," + t2 + "," +
               current + "," + current2 + "," + field(ambient, "%.2f", temp(r.Ambient)) + "," +
               field(ambient, "%.2f", temp(r.Ambient2)) + "," + field(true, "%.4f", r.emissivity) +
               "," + (core::crossoverMarker(r) ? "1" : "0") + "," +
               field(peak, "%.3f", temp(r.CurrentValue2)) + "," + count + "\n";
    }
    char line[200];
    // The port is padded to six characters and the time is shown in seconds: a time stamp of 12345
    // prints as 12.345 s.
    std::snprintf(line, sizeof line, "%-6s %10.3f s", port.c_str(), r.TimeStamp / 1000.0);
    std::string text = line;
    const std::string u = std::string(" ") + unit;
    if (temperature) text += "  T " + field(true, "%9.2f", temp(r.TemperatureValue)) + u;
    if (kind.peakMode)
        text += peak ? "  peak " + field(true, "%.3f", temp(r.CurrentValue2)) + u : "  no peak";
    if (group) text += "  mean " + t1 + u + "  variance " + t2;
    if (!current.empty()) text += "  I " + field(true, "%.4g", amps(r.CurrentValue)) + " A";
    if (!current2.empty()) text += "  I2 " + field(true, "%.4g", amps(r.CurrentValue2)) + " A";
    if (ambient) text += "  amb " + field(true, "%.1f", temp(r.Ambient)) + u;
    // The text line omits the crossover mark in peak mode, while the CSV crossover column is
    // always filled.
    if (core::crossoverMarker(r) && !kind.peakMode) text += "  X";
    return text + "\n";
}

// How long a probe was online during the run, and how often it was lost.
struct OnlineTrack {
    bool online = false;
    uint32_t since = 0;
    uint64_t onlineMs = 0;
    int outages = 0;

    // Only changes count. Going online stores the tick; going offline adds the span and counts one
    // outage. The unsigned subtraction keeps a span right across tick wraparound.
    void update(bool now, uint32_t tick) {
        if (now == online) return;
        if (now) {
            since = tick;
        } else {
            onlineMs += tick - since;
            ++outages;
        }
        online = now;
    }
    // Adds the open span while online. For example, online since 1000 with 2000 already banked
    // gives 5000 at tick 4000.
    uint64_t totalMs(uint32_t tick) const { return onlineMs + (online ? tick - since : 0); }
};

} // namespace

// The order matters: publishing first, then all session callbacks, then the CSV header, opening,
// virtual probes and start. The loop follows, and after it the snapshots, closing and the summary.
// The return value follows the exit statuses in monitorHelp.
int runMonitorCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const MonitorOptions opt = parseOptions(args);
    // Before the session: it is told of readings until the session has ended.
    std::unique_ptr<CliPublishing> publishing;
    if (!opt.publish.empty()) publishing = std::make_unique<CliPublishing>(opt.publish, err);
    ProbeSession session;
    if (publishing)
        session.onRecorded = [&publishing](int channel, const core::TDataPointV3* r) {
            publishing->feed().recorded(channel, r);
        };
    // outLock guards pending, the one piece of state shared with the receive threads. Each line is
    // formatted before the lock is taken, so the lock is held only for the append.
    std::mutex outLock;
    std::string pending; // readings formatted on the receive threads, printed by this thread
    session.onReading = [&](const SessionProbe& p, const core::TDataPointV3& r) {
        const std::string line = formatReading(p.name, r, p.kind(), opt.csv);
        std::lock_guard g(outLock);
        pending += line;
    };
    std::atomic<bool> stop{false};
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    if (opt.csv)
        out << "port,time_ms,temperature,temperature1,temperature2,current,current2,ambient,"
               "ambient2,"
               "emissivity,crossover,peak,count\n";
    session.onNotice = [&](const std::string& message) {
        std::lock_guard g(outLock);
        pending += "# " + message + "\n";
    };
    // With multiplexers, opt.ports selects ports behind them; otherwise each port is opened
    // directly.
    if (opt.muxes.empty())
        session.open(opt.ports, err);
    else
        session.openMux(opt.muxes, opt.ports, err);
    // Virtual probes print as VP1, VP2... in the order of vprobe.ini.
    const auto virtuals = session.loadVirtualProbes(app::virtualProbeFile(), err);
    // One count per virtual probe, increased under outLock by the receive threads and read for the
    // summary.
    std::vector<uint64_t> virtualReadings(size_t(virtuals->count()));
    // A virtual reading carries a temperature and a current.
    const ProbeKind virtualKind{{params::dtTemp, params::dtCurrent}};
    session.onVirtualReading = [&](int v, const core::TDataPointV3& r) {
        const std::string line =
            formatReading("VP" + std::to_string(v + 1), r, virtualKind, opt.csv);
        std::lock_guard g(outLock);
        ++virtualReadings[size_t(v)];
        pending += line;
    };
    for (int v = 0; v < virtuals->count(); ++v) {
        // A negative source means the virtual probe's sources are missing; any other value indexes
        // session.probes().
        const int source = virtuals->sourceChannel(v);
        (opt.csv ? err : out) << "# VP" << v + 1 << ": " << virtuals->at(v).description
                              << (source >= 0 ? ", from " + session.probes()[size_t(source)]->name
                                              : ", its sources are missing")
                              << "\n";
    }
    if (publishing) {
        std::vector<std::string> names;
        for (int v = 0; v < virtuals->count(); ++v)
            names.push_back(virtuals->at(v).description);
        // The feed learns of the virtual probes together with the number of real probes.
        publishing->feed().virtualProbes(int(session.probes().size()), names);
    }
    // Starts only after every callback is in place; the feed's runStarted follows it.
    session.start();
    if (publishing) publishing->feed().runStarted();

    const uint32_t start = platform::GetTickCount();
    VirtualProbeNotices virtualNotices;
    std::vector<std::string> lastState(session.probes().size());
    std::vector<OnlineTrack> track(session.probes().size());
    uint32_t now = start;
    for (;;) {
        // Each pass handles events for up to 50 ms and then sleeps 50 ms, so state lines and
        // readings are printed in batches at about that pace.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = platform::GetTickCount();
        // Why a probe is not online, or a virtual probe gives no reading, goes to the error
        // stream, whatever the format.
        session.printProblems(err);
        virtualNotices.print(*virtuals, err);
        if (publishing) publishing->poll(session.probes(), err);
        for (size_t i = 0; i < session.probes().size(); ++i) {
            const SessionProbe& p = *session.probes()[i];
            const auto probe = p.snapshot();
            // The track is updated on every pass before the state comparison, so online time grows
            // even while the state text stays the same.
            track[i].update(probe && probe->online(), now);
            // A probe without a snapshot shows as Invalid. lastState starts empty, so each probe's
            // first state text is printed.
            const std::string state = probe ? probe::stateText(probe->state) : "Invalid";
            if (state == lastState[i]) continue;
            lastState[i] = state;
            // State lines go to the error stream in CSV mode so that the readings stay a table.
            std::ostream& info = opt.csv ? err : out;
            info << "# " << p.name << " (" << p.device << "): " << state;
            if (probe && probe->online())
                // The serial number, monitor version and model are the device's own text.
                info << ", serial " << escapeControls(probe->id()) << ", monitor "
                     << escapeControls(probe->params->FMonVersion) << ", "
                     << (probe->params->FdwlMode ? "dual" : "single") << " wavelength, "
                     << probe->params->FuserRate << " readings/s"
                     << (probe->model.empty() ? "" : ", behind " + escapeControls(probe->model));
            info << "\n";
        }
        {
            std::lock_guard g(outLock);
            // The pending text is printed and cleared under the lock, so no line appended
            // meanwhile is lost or printed twice.
            if (!pending.empty()) {
                out << pending;
                pending.clear();
            }
        }
        out.flush();
        // The time limit is tested after printing, so the last pass's output is already out. The
        // elapsed ticks are unsigned and stay right across wraparound.
        if (stop || (opt.seconds > 0 && now - start >= opt.seconds * 1000)) break;
    }
    // The probes as they were at the end, for the summary.
    std::vector<probe::ProbeSnapshotPtr> atEnd;
    // Snapshots are taken before the session is closed.
    for (const auto& p : session.probes())
        atEnd.push_back(p->snapshot());
    session.close();
    {
        std::lock_guard g(outLock);
        // Prints whatever the receive threads appended after the last pass.
        out << pending;
    }
    if (publishing) {
        publishing->feed().runStopped();
        publishing->finish(err);
    }
    // Problems are printed once more, so any that came after the last pass are shown too.
    session.printProblems(err);
    // Elapsed time uses the loop's last tick, the same tick that totalMs is given below.
    const double elapsed = (now - start) / 1000.0;
    std::ostream& info = opt.csv ? err : out;
    int cameOnline = 0, lost = 0;
    for (size_t i = 0; i < session.probes().size(); ++i) {
        const SessionProbe& p = *session.probes()[i];
        OnlineTrack t = track[i];
        const auto& s = p.stats;
        // The probe thread counts the outages that no state change shows (a short silence, a
        // power cycle the probe came back from by itself) and knows one that still lasts.
        const auto& probe = atEnd[i];
        if (probe) {
            // The larger outage count wins, so an outage counted by either side shows. A probe the
            // thread reports as lost counts as offline even if its last state said online.
            t.outages = std::max(t.outages, probe->outages);
            if (probe->lost()) t.online = false;
        }
        // A probe came online if its stats say so, if any outage was seen, or if it is online now.
        const bool everOnline = s.wentOnline || t.outages > 0 || t.online;
        if (everOnline) ++cameOnline;
        if (everOnline && !t.online) ++lost;
        char line[240];
        std::string what;
        if (!everOnline) {
            what = "never online";
        } else {
            std::snprintf(line, sizeof line, "online %.1f s of %.1f s", t.totalMs(now) / 1000.0,
                          elapsed);
            what = line;
            if (t.outages > 0) {
                what +=
                    ", " + std::to_string(t.outages) + (t.outages == 1 ? " outage" : " outages");
                if (probe && probe->outageMs > 0) {
                    std::snprintf(line, sizeof line, " (%.1f s without readings)",
                                  probe->outageMs / 1000.0);
                    what += line;
                }
            }
            if (!t.online) what += ", offline at the end";
        }
        // Only for probes offline at the end: the last problem is cut at its first line break or
        // "; ", whichever comes first. A text such as "no reply; retrying" shows as "no reply".
        if (const std::string why = p.problems.last(); !t.online && !why.empty())
            what += " (" + why.substr(0, std::min(why.find('\n'), why.find("; "))) + ")";
        // Dividing by at least 1 ms keeps the rate finite when the run ends at once.
        std::snprintf(line, sizeof line,
                      ", %" PRIu64 " readings, %.1f readings/s, %" PRIu64 " gaps", s.readings,
                      s.readings / std::max(elapsed, 1e-3), s.gaps);
        info << "# " << p.name << ": " << what << line << "\n";
    }
    for (int v = 0; v < virtuals->count(); ++v) {
        const vprobe::TVProbeReading last = virtuals->at(v).latest();
        info << "# VP" << v + 1 << ": " << virtualReadings[size_t(v)] << " readings"
             << (last.error.empty() ? "" : ", VP ERR: " + last.error) << "\n";
    }
    // With three probes of which two came online, the status is 3 even if one was also lost; 4
    // needs every probe to have come online.
    if (cameOnline == 0) return 1;
    if (cameOnline < int(session.probes().size())) return 3;
    return lost > 0 ? 4 : 0;
}

} // namespace pyrolog::cli
