#include "cli/monitorCommand.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <thread>

#include "app/virtualProbeChannels.h"
#include "cli/cliCommand.h"
#include "cli/probeSession.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "mux/multiMuxSocket.h"
#include "platform/terminationRequest.h"
#include "platform/tick.h"

namespace pyrolog::cli {

void portsHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli ports\n\n"
           "Lists the serial ports of this computer with the probe link name (COMn) each one has\n"
           "in prb.ini ([PortDevices]); a device seen for the first time gets the lowest free\n"
           "number.\n";
}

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

void monitorHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli monitor PORT... [--seconds N] [--format text|csv] [--fahrenheit]\n"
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
           "Exit status: 0 when every probe came online, 3 when some did, 1 when none did.\n";
}

namespace {

struct TMonitorOptions {
    std::vector<std::string> ports;
    std::vector<std::string> muxes;
    double seconds = 0; // 0: until stopped
    bool csv = false;
};

TMonitorOptions parseOptions(const std::vector<std::string>& args) {
    TMonitorOptions o;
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

std::string formatReading(const std::string& port, const core::TDataPointV3& r, bool peakMode,
                          bool csv) {
    char line[360];
    const char unit = core::unitLetter()[0];
    const double t = core::toDisplayTemp(r.TemperatureValue);
    // In peak mode the current fields carry the readings since the last peak and the peak.
    const bool peak = peakMode && r.CurrentValue2 != core::noPeakMarker;
    const unsigned count = peakMode ? core::intInCurrentValue(r) : 0;
    char peakText[32] = "";
    if (peak)
        std::snprintf(peakText, sizeof peakText, "%.3f", core::toDisplayTemp(r.CurrentValue2));
    if (csv) {
        char current[40] = "", current2[40] = "", countText[16] = "";
        if (!peakMode) {
            std::snprintf(current, sizeof current, "%.6g", r.CurrentValue);
            std::snprintf(current2, sizeof current2, "%.6g", r.CurrentValue2);
        } else {
            std::snprintf(countText, sizeof countText, "%u", count);
        }
        std::snprintf(line, sizeof line,
                      "%s,%" PRIu32 ",%.3f,%.3f,%.3f,%s,%s,%.2f,%.2f,%.4f,%d,%s,%s\n", port.c_str(),
                      r.TimeStamp, t, core::toDisplayTemp(r.TemperatureValue1),
                      core::toDisplayTemp(r.TemperatureValue2), current, current2,
                      core::toDisplayTemp(r.Ambient), core::toDisplayTemp(r.Ambient2), r.emissivity,
                      core::crossoverMarker(r) ? 1 : 0, peakText, countText);
    } else if (peakMode) {
        const std::string peakPart =
            peak ? std::string("peak ") + peakText + " " + unit : "no peak";
        std::snprintf(line, sizeof line, "%-6s %10.3f s  T %9.2f %c  %s  amb %.1f %c\n",
                      port.c_str(), r.TimeStamp / 1000.0, t, unit, peakPart.c_str(),
                      core::toDisplayTemp(r.Ambient), unit);
    } else {
        std::snprintf(line, sizeof line,
                      "%-6s %10.3f s  T %9.2f %c  I %.4g A  I2 %.4g A  amb %.1f %c%s\n",
                      port.c_str(), r.TimeStamp / 1000.0, t, unit, r.CurrentValue, r.CurrentValue2,
                      core::toDisplayTemp(r.Ambient), unit, core::crossoverMarker(r) ? "  X" : "");
    }
    return line;
}

} // namespace

int runMonitorCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const TMonitorOptions opt = parseOptions(args);
    TProbeSession session;
    std::mutex outLock;
    std::string pending; // readings formatted on the receive threads, printed by this thread
    session.onReading = [&](const TSessionProbe& p, const core::TDataPointV3& r) {
        const std::string line = formatReading(p.name, r, p.thread->Params1->FPeakMode, opt.csv);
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
    if (opt.muxes.empty())
        session.open(opt.ports, err);
    else
        session.openMux(opt.muxes, opt.ports, err);
    // Virtual probes print as VP1, VP2... in the order of vprobe.ini.
    const auto virtuals = session.loadVirtualProbes(app::virtualProbeFile(), err);
    std::vector<uint64_t> virtualReadings(size_t(virtuals->count()));
    session.onVirtualReading = [&](int v, const core::TDataPointV3& r) {
        const std::string line = formatReading("VP" + std::to_string(v + 1), r, false, opt.csv);
        std::lock_guard g(outLock);
        ++virtualReadings[size_t(v)];
        pending += line;
    };
    for (int v = 0; v < virtuals->count(); ++v) {
        const int source = virtuals->sourceChannel(v);
        (opt.csv ? err : out) << "# VP" << v + 1 << ": " << virtuals->at(v).description
                              << (source >= 0 ? ", from " + session.probes()[size_t(source)]->name
                                              : ", its sources are missing")
                              << "\n";
    }
    session.start();

    const uint32_t start = platform::GetTickCount();
    std::vector<std::string> lastState(session.probes().size());
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (size_t i = 0; i < session.probes().size(); ++i) {
            const TSessionProbe& p = *session.probes()[i];
            const std::string state = p.thread ? p.thread->stateText() : "Invalid";
            if (state == lastState[i]) continue;
            lastState[i] = state;
            // State lines go to the error stream in CSV mode so that the readings stay a table.
            std::ostream& info = opt.csv ? err : out;
            info << "# " << p.name << " (" << p.device << "): " << state;
            if (p.thread && p.thread->online())
                info << ", serial " << p.thread->ID() << ", monitor "
                     << p.thread->Params1->FMonVersion << ", "
                     << (p.thread->Params1->FdwlMode ? "dual" : "single") << " wavelength, "
                     << p.thread->Params1->FuserRate << " readings/s"
                     << (p.thread->model_string.empty() ? ""
                                                        : ", behind " + p.thread->model_string);
            info << "\n";
        }
        {
            std::lock_guard g(outLock);
            if (!pending.empty()) {
                out << pending;
                pending.clear();
            }
        }
        out.flush();
        if (stop || (opt.seconds > 0 && platform::GetTickCount() - start >= opt.seconds * 1000))
            break;
    }
    session.close();
    {
        std::lock_guard g(outLock);
        out << pending;
    }
    const double elapsed = (platform::GetTickCount() - start) / 1000.0;
    std::ostream& info = opt.csv ? err : out;
    int online = 0;
    for (const auto& probe : session.probes()) {
        const TSessionProbe& p = *probe;
        const auto& s = p.stats;
        if (s.wentOnline) ++online;
        char line[200];
        std::snprintf(line, sizeof line,
                      "# %s: %s, %" PRIu64 " readings, %.1f readings/s, %" PRIu64 " gaps\n",
                      p.name.c_str(), s.wentOnline ? "online" : "never online", s.readings,
                      s.readings / std::max(elapsed, 1e-3), s.gaps);
        info << line;
    }
    for (int v = 0; v < virtuals->count(); ++v) {
        const vprobe::TVProbeReading last = virtuals->at(v).latest();
        info << "# VP" << v + 1 << ": " << virtualReadings[size_t(v)] << " readings"
             << (last.error.empty() ? "" : ", VP ERR: " + last.error) << "\n";
    }
    if (online == 0) return 1;
    return online == int(session.probes().size()) ? 0 : 3;
}

} // namespace pyrolog::cli
