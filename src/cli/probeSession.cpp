/*
 * Runs probes without a window: it opens serial or multiplexer ports into an acquisition::Session,
 * hands their readings to the caller's callbacks, and builds the recording requests and save
 * descriptions the recording commands need. ProbeSession owns the SessionProbe list and the
 * session. The session's probe callbacks write each probe's kind, statistics and problems on the
 * probe threads, and the command's thread reads them through ProblemLog's lock and atomics. Calls
 * go in this order: open or openMux, then optionally loadVirtualProbes and setRepeatSlowReadings,
 * then start or startAndWaitOnline, and finally close. RecordingProbes::open chains these steps,
 * brings the probes to one rate and makes one recording per probe, followed by one per virtual
 * probe; runProbeOperation runs a single operation on one port in a short-lived session.
 */
#include "cli/probeSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/channelNames.h"
#include "data/probeSettings.h"
#include "graph/prbGraphVars.h"
#include "mux/multiMuxSocket.h"
#include "operations/probeOperationStatus.h"
#include "operations/virtualProbeChannels.h"
#include "platform/tick.h"

namespace pyrolog::cli {

namespace {
// Readings the session could not record in time go to the terminal with the probe's problems.
class LostReadingsNotice : public acquisition::ReadingObserver {
public:
    // Holds a reference to the ProbeSession that adds it as an observer, so it is only valid while
    // that session lives.
    explicit LostReadingsNotice(ProbeSession& session) : m_session(session) {}
    void readingsRecorded(const acquisition::RecordedReadings&) override {}
    // A channel inside the probe list lands in that probe's ProblemLog, which printProblems prints
    // later. Any other channel (a virtual probe's, or a negative one) goes straight to onNotice,
    // numbered from one, so channel 2 prints as "Channel 3". Without an onNotice the message is
    // dropped.
    void readingsLost(int channel, uint64_t count) override {
        const std::string what = std::to_string(count) +
                                 " readings were not recorded: the recording fell behind (a "
                                 "slow or full disk?)";
        auto& probes = m_session.probes();
        if (channel >= 0 && size_t(channel) < probes.size())
            probes[size_t(channel)]->problems.add(what);
        else if (m_session.onNotice)
            m_session.onNotice("Channel " + std::to_string(channel + 1) + ": " + what);
    }

private:
    ProbeSession& m_session;
};
} // namespace

// The callbacks, the observer and the recorder all capture this. They are installed here, before
// open or openMux connects any probe.
ProbeSession::ProbeSession() {
    m_session.setProbeCallbacks(probeCallbacks());
    m_session.addObserver(std::make_shared<LostReadingsNotice>(*this));
    // onRecorded sees every call, null readings included; the other callbacks only see real
    // readings. Channels below the probe count go to onReading with their probe; the rest go to
    // onVirtualReading renumbered, so with 3 probes channel 4 becomes virtual probe 1.
    m_session.setRecorder(
        [this](int channel, const core::TDataPointV3* reading, const data::TDiskDataBuffer*) {
            if (onRecorded) onRecorded(channel, reading);
            if (!reading) return;
            const int probes = static_cast<int>(m_probes.size());
            if (channel < probes) {
                if (onReading) onReading(*m_probes[static_cast<size_t>(channel)], *reading);
            } else if (onVirtualReading) {
                onVirtualReading(channel - probes, *reading);
            }
        });
}

ProbeSession::~ProbeSession() {
    close();
}

// Link names are upper-cased, so "com3" and "COM3" name the same probe.
void ProbeSession::open(const std::vector<std::string>& ports, std::ostream& err) {
    auto upper = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Every probe gets a name of its own: a device path takes the first COMn that no port on the
    // command line names.
    std::set<std::string> taken;
    for (const std::string& port : ports)
        if (core::comPortNumber(port) >= 0) taken.insert(upper(port));
    int nextFree = 1;
    for (const std::string& port : ports) {
        auto p = std::make_unique<SessionProbe>();
        p->index = static_cast<int>(m_probes.size());
        if (core::comPortNumber(port) >= 0) {
            p->name = upper(port);
        } else {
            // A device path: nothing is stored under its name.
            while (taken.count("COM" + std::to_string(nextFree)))
                ++nextFree;
            p->name = "COM" + std::to_string(nextFree++);
        }
        // A port whose device cannot be resolved still gets a SessionProbe, with an empty ref, so
        // every index keeps matching the place on the command line. Its problem is already on err,
        // so it is added and then taken at once: printProblems will not print it again, while
        // last() still returns it.
        try {
            p->device = deviceOfPort(port, p->name);
        } catch (const std::exception& e) {
            err << "# " << p->name << ": " << e.what() << "\n";
            p->device = port;
            p->problems.add(e.what());
            p->problems.take();
            m_probes.push_back(std::move(p));
            continue;
        }
        // The new link is the session's last probe, so its reference is taken at probeCount() - 1.
        // If the connect fails, the probe is still kept, with an empty ref.
        try {
            m_session.connect(acquisition::LinkDescription::serial(p->name, p->device, p->index));
            p->ref = m_session.probe(m_session.probeCount() - 1);
        } catch (const std::exception& e) {
            err << "Unable to create comm task: " << e.what() << "\n";
        }
        m_probes.push_back(std::move(p));
    }
}

acquisition::ProbeCallbacks ProbeSession::probeCallbacks() {
    // All run on the probes' threads, once the threads started: m_probes no longer changes then.
    acquisition::ProbeCallbacks c;
    // Only the running notice counts here. The channel indexes m_probes through at(), so an
    // unknown channel throws instead of writing elsewhere.
    c.post = [this](uint32_t message, uintptr_t channel, intptr_t) {
        if (message != probe::WM_PROBE_RUNNING) return;
        SessionProbe& p = *m_probes.at(channel);
        if (const auto probe = p.snapshot()) p.takeKind(*probe->params);
        p.stats.wentOnline = true;
    };
    c.problem = [this](int channel, const std::string& message) {
        m_probes.at(size_t(channel))->problems.add(message);
    };
    c.paramsChanged = [this](int channel, std::shared_ptr<const params::TProbeParams> params,
                             probe::TCallbackReason) {
        if (params) m_probes.at(size_t(channel))->takeKind(*params);
    };
    // If a reading comes before the running notice, the kind is taken here, so the probe's period
    // is known for the gap check below.
    c.reading = [this](int channel, const core::TDataPointV3& r) {
        SessionProbe& p = *m_probes.at(size_t(channel));
        // A reading before the notice that the probe runs.
        if (!p.stats.wentOnline)
            if (const auto probe = p.snapshot()) p.takeKind(*probe->params);
        SessionStats& s = p.stats;
        // The time stamps advance by the reading period the probe's rate gives.
        const double period = s.periodMs.load(std::memory_order_relaxed);
        // Example at 10 readings/s: the period is 100 ms, so the limit is 201 ms. Stamps 1000 then
        // 1250 count as a gap; 1000 then 1200 do not. The first reading and a period of 0 never
        // count.
        if (s.readings > 0 && period > 0 && r.TimeStamp - s.lastStamp > 2 * period + 1) ++s.gaps;
        s.lastStamp = r.TimeStamp;
        ++s.readings;
    };
    return c;
}

// Sets the program-wide mux mode. Each address takes its mux type from the Global muxIndustrial
// setting, which defaults to industrial.
void ProbeSession::openMux(const std::vector<std::string>& addresses,
                           const std::vector<std::string>& ports, std::ostream& err) {
    core::globals().muxMode = true;
    std::vector<mux::TSocketInfo> list;
    for (const auto& a : addresses)
        list.push_back({a, 8,
                        core::config().readBool("Global", "muxIndustrial", true)
                            ? core::muxIndustrial
                            : core::muxEther});
    mux::TMuxNotices notices;
    notices.lost = [this](mux::TMuxSocket& s) {
        if (onNotice)
            onNotice("Lost the connection to the mux at " + s.addr() + "; its probes stop");
    };
    notices.dataDropped = [this] {
        if (onNotice) onNotice("Some readings were lost (the mux dropped data)");
    };
    m_muxes = m_session.connectMuxes(list, notices, mux::TMuxEndpoints::fromConfig(core::config()));
    // Each connected multiplexer gets up to 2 s to send its configuration. The three checks report
    // an address that did not connect, a configuration that never came, and a configuration with
    // no ports, in that order.
    for (const auto& s : m_muxes->sockets()) {
        if (!s->connected())
            err << "Cannot connect to the mux at " << s->persistent_addr << "\n";
        else if (!s->waitEvent.Wait(2000)) // the port count comes with the configuration
            err << "The mux at " << s->persistent_addr
                << " did not send its configuration; assuming " << s->num_ports << " ports\n";
        else if (s->num_ports <= 0)
            err << "The mux at " << s->persistent_addr
                << " reports no probe ports (NUM_CHAN=0), so no probe behind it can be reached; "
                   "its configuration or firmware needs a look (pyrolog-cli mux console "
                << s->persistent_addr << ")\n";
    }
    // The wanted names are upper-cased to match the link's port name exactly. An empty list takes
    // every port of every multiplexer.
    std::vector<std::string> wanted;
    for (std::string p : ports) {
        for (char& c : p)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        wanted.push_back(p);
    }
    const bool several = addresses.size() > 1;
    for (acquisition::LinkDescription link : acquisition::LinkDescription::muxPorts(*m_muxes)) {
        if (!wanted.empty() &&
            std::find(wanted.begin(), wanted.end(), link.portName) == wanted.end())
            continue;
        auto p = std::make_unique<SessionProbe>();
        p->index = static_cast<int>(m_probes.size());
        p->device = link.device;
        // With several multiplexers the same port name can occur on each, so the device is
        // appended after "@" to keep the names apart.
        p->name = several ? link.portName + "@" + p->device : link.portName;
        // The link's channel is set to the probe's index, so the callbacks' channel numbers index
        // m_probes.
        link.channel = p->index;
        m_session.connect(link);
        p->ref = m_session.probe(m_session.probeCount() - 1);
        m_probes.push_back(std::move(p));
    }
}

std::shared_ptr<vprobe::TVirtualProbes> ProbeSession::loadVirtualProbes(const std::string& fileName,
                                                                        std::ostream& err) {
    std::vector<std::string> messages;
    std::vector<vprobe::TVirtualProbes::TProbeName> names;
    // The names are listed in probe order, so the virtual probes resolve their sources against the
    // session's indices.
    for (const auto& p : m_probes)
        names.push_back({p->name, {}});
    auto probes = std::make_shared<vprobe::TVirtualProbes>(
        names, fileName, app::virtualProbeLoadOptions(core::config()), messages);
    for (const std::string& m : messages)
        if (!m.empty()) err << "# " << m << "\n";
    m_session.setVirtualProbes(probes);
    return probes;
}

void ProbeSession::start(bool reading) {
    m_session.setReading(reading);
    m_session.startProbes();
}

void ProbeSession::setReading(bool on) {
    m_session.setReading(on);
    // The drain is done only when switching off, so that no reading is still on its way once this
    // returns.
    if (!on) m_session.drain();
}

// Readings stay off while waiting. The wait ends silently on timeout or stop, so callers check
// each probe's online() themselves.
void ProbeSession::startAndWaitOnline(const std::atomic<bool>& stop, uint32_t ms) {
    start(false);
    waitFor(
        [this] {
            for (auto& p : m_probes)
                if (!p->online()) return false;
            return true;
        },
        ms, stop);
}

// Readings are switched off and drained first, then the probe threads end, and only then are the
// multiplexers released, since they feed those threads. The destructor calls this too.
void ProbeSession::close() {
    setReading(false);
    m_session.closeProbes(); // every probe's reference is empty from here on
    m_muxes.reset();
}

ProbeKind ProbeKind::of(const params::TProbeParams& p) {
    return {p.validDataFields(), p.FPeakMode, p.FVarMode};
}

ProbeKind SessionProbe::kind() const {
    const uint16_t k = m_kind;
    // Unpacks what takeKind packed: the low byte holds the field set, bit 8 peak mode and bit 9
    // variance mode. For example, fields byte 0x05 with peak mode gives 0x105.
    return {params::TDataFieldSet::fromByte(uint8_t(k)), (k & 0x100) != 0, (k & 0x200) != 0};
}

// Packs the kind into a single atomic, so other threads never see one part updated without the
// rest.
void SessionProbe::takeKind(const params::TProbeParams& p) {
    const ProbeKind k = ProbeKind::of(p);
    m_kind = uint16_t(k.fields.toByte() | (k.peakMode ? 0x100 : 0) | (k.varMode ? 0x200 : 0));
    // The period for the gap check: 25 readings/s gives 40 ms. A rate of 0 gives 0, which turns
    // gap counting off.
    stats.periodMs = p.FuserRate > 0 ? 1000.0 / p.FuserRate : 0;
}

void ProbeSession::printProblems(std::ostream& err) {
    for (auto& p : m_probes)
        for (const std::string& m : p->problems.take())
            err << "# " << p->name << ": " << m << "\n";
}

void ProblemLog::add(const std::string& message) {
    std::lock_guard g(m_lock);
    // A message equal to the latest one, whether still pending or already taken, is dropped. So
    // "ACK timeout" twice gives one entry, while A, B, A gives three.
    if (message == (m_pending.empty() ? m_last : m_pending.back())) return;
    m_pending.push_back(message);
}

std::vector<std::string> ProblemLog::take() {
    std::lock_guard g(m_lock);
    // Remembers the last message taken, so that a repeat of it after the take is still dropped by
    // add().
    if (!m_pending.empty()) m_last = m_pending.back();
    return std::exchange(m_pending, {});
}

std::string ProblemLog::last() const {
    std::lock_guard g(m_lock);
    return m_pending.empty() ? m_last : m_pending.back();
}

// The ini path is only used to name the file in the error messages.
std::string deviceOfPort(const std::string& port, const std::string& linkName) {
    namespace fs = std::filesystem;
    const std::string ini = (fs::path(core::globals().exeDir) / "prb.ini").string();
    auto lineToAdd = [&](const std::string& name, const std::string& device) {
        return "; name its device in " + ini + ", for example\n    [PortDevices]\n    " + name +
               "=" + device + "\n  (pyrolog-cli ports lists the serial devices)";
    };
    if (core::comPortNumber(port) >= 0) {
#ifdef _WIN32
        // On Windows a link name is resolved through the configuration's port mapping, with no
        // checks here.
        return core::config().portDevice(port);
#else
        // Without a mapping the serial layer would open a device of that name under /dev/.
        if (!core::config().ValueExists("PortDevices", port))
            throw std::runtime_error(port + " names no serial device" +
                                     lineToAdd(linkName, "/dev/ttyUSB0"));
        // When the mapping is empty, the suggested line falls back to ttyUSB0; otherwise it puts
        // the mapped name under /dev/.
        const std::string device = core::config().readString("PortDevices", port, "");
        if (!core::isDevicePath(device))
            throw std::runtime_error(
                port + " is mapped to \"" + device + "\", which is no device path" +
                lineToAdd(linkName, "/dev/" + (device.empty() ? "ttyUSB0" : device)));
        return device;
#endif
    }
#ifndef _WIN32
    // A bare name would be looked for under /dev/, not where the user stands.
    if (port.find('/') == std::string::npos)
        throw std::runtime_error(port + " is neither a link name (COMn) nor a device path (/dev/" +
                                 port + ")" + lineToAdd(linkName, "/dev/" + port));
#endif
    // A path with a slash is made absolute against the current directory. If that fails, the port
    // is returned unchanged.
    std::error_code ec;
    const fs::path absolute = fs::absolute(port, ec);
    return ec ? port : absolute.string();
}

void waitFor(const std::function<bool()>& done, uint32_t ms, const std::atomic<bool>& stop) {
    const uint32_t start = platform::GetTickCount();
    // done() is checked first, so the call returns at once when the condition already holds. Each
    // pass spends up to 20 ms on Qt events and then sleeps 50 ms.
    while (!done() && !stop && platform::GetTickCount() - start < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

data::RecordingRequest recordingRequest(const SessionProbe& p, double seconds, double rate) {
    const auto probe = p.snapshot();
    const bool online = probe && probe->online();
    // Kept alive by the request: the parameters as they are now.
    std::shared_ptr<const params::TProbeParams> prm = online ? probe->params : nullptr;
    // A rate that is zero, negative or NaN becomes 1 reading/s.
    if (!(rate > 0)) rate = 1.0;
    // Example: 10 readings/s for 60 s gives 10*60*1.2+1000 = 1720 points. The std::min caps the
    // size at 2e9 before the cast to uint32_t.
    const double wanted = rate * seconds * 1.2 + 1000;
    data::RecordingRequest r;
    r.scratchFile = data::scratchFileName(core::globals().exeDir, true, p.name, p.index);
    r.size = static_cast<uint32_t>(std::min(wanted, 2.0e9));
    r.userRate = rate;
    // The lambda keeps the parameters and the identity as they were when the request was made. An
    // offline probe's buffer only gets its time base and is cleared.
    r.prepare = [prm, id = online ? probe->id() : std::string(), rate](data::TDiskDataBuffer& b) {
        if (prm) {
            // The fields the probe sends, as the window's channels take them.
            b.SetvalidDataFields(prm->validDataFields());
            b.has_peaks = prm->FPeakMode;
            b.has_variance = prm->FVarMode;
            b.SetProbeId(id);
        }
        // 1000/rate milliseconds per point: 100 ms at 10 readings/s.
        b.msPerPoint = static_cast<float>(1000.0 / rate);
        b.Clear();
    };
    return r;
}

// The operation window of the program without a window: requests go out and their progress is
// followed in an event loop; messages go to the error stream.
class TerminalOperationView : public app::ProbeOperationView {
public:
    explicit TerminalOperationView(std::ostream& err) : m_err(err) {}
    void setCaption(const std::string&) override {}
    void setProgress(int percent) override {
        if (onProgress) onProgress(percent);
    }
    std::function<void(int)> onProgress;
    // If closeWindow already came before showModal, the loop is not entered. The closed flag is
    // reset so the next operation waits again; the result stays from the last close.
    app::ModalResult showModal() override {
        if (!m_closed) m_loop.exec();
        m_closed = false;
        return m_result;
    }
    void closeWindow(app::ModalResult result) override {
        m_result = result;
        m_closed = true;
        m_loop.quit();
    }
    void showMessage(const std::string& text) override { m_err << text << "\n"; }

private:
    std::ostream& m_err;
    QEventLoop m_loop;
    app::ModalResult m_result = app::ModalResult::mrCancel;
    bool m_closed = false;
};

class TerminalOperations {
public:
    // The view is declared before the status, so it is fully constructed before the status is
    // given a reference to it.
    explicit TerminalOperations(std::ostream& err) : view(err), status(view) {}
    TerminalOperationView view;
    app::TProbeOperationStatus status;
};

ProbeOperationRun runProbeOperation(const std::string& port, const ProbeOperation& op,
                                    const std::function<void(int)>& progress, std::ostream& err,
                                    bool restarts) {
    ProbeOperationRun run;
    // The request records stay until the probe thread is gone.
    TerminalOperations operations(err);
    operations.view.onProgress = progress;
    ProbeSession session;
    session.open({port}, err);
    std::atomic<bool> stop{false};
    session.startAndWaitOnline(stop);
    session.printProblems(err);
    // open always keeps one SessionProbe per port, so front() exists even when the port failed;
    // its ref is then empty.
    const acquisition::ProbeRef& ref = session.probes().front()->ref;
    const auto before = ref.snapshot();
    run.cameOnline = before && before->online();
    if (run.cameOnline) {
        const int connections = before->connectCount;
        // A restart shows as a higher connect count while the probe is online again. Example:
        // count 1 before the operation and 2 afterwards counts as a restart.
        const auto identifiedAgain = [&] {
            const auto now = ref.snapshot();
            return now && now->connectCount > connections && now->online();
        };
        run.result = op(operations.status, ref);
        // A probe that took new firmware or tables restarts and is identified again.
        if (restarts && run.result.ok()) waitFor(identifiedAgain, 30000, stop);
        // Checked once more even without `restarts`, so a probe that restarted by itself is
        // reported too.
        run.restarted = identifiedAgain();
    }
    session.close();
    return run;
}

RecordingProbes::RecordingProbes() = default;

RecordingProbes::~RecordingProbes() {
    session.close(); // the operation records go only after the probe threads
}

// Without a wanted rate, the fastest online probe's rate is used, and false means no online probe
// gives a rate.
bool RecordingProbes::followOneRate(double wantedRate, std::ostream& out, std::ostream& err) {
    rate = wantedRate;
    if (!(rate > 0))
        for (auto& p : session.probes())
            if (const auto probe = p->snapshot(); probe && probe->online())
                rate = std::max(rate, probe->params->FuserRate);
    if (!(rate > 0)) return false;
    // Sets the graph's rate program-wide. Recordings and repeat counts then follow it.
    params::TProbeParams::setGraphUserRate(rate);
    const auto whole = [](double v) { return std::fabs(v - std::nearbyint(v)) <= 0.01; };
    operations = std::make_unique<TerminalOperations>(err);
    app::TProbeOperationStatus& ops = operations->status;
    ops.initMultiprobeOperation();
    for (auto& p : session.probes()) {
        const auto probe = p->snapshot();
        if (!probe || !probe->online()) continue;
        const double own = probe->params->FuserRate;
        if (std::fabs(own - rate) <= 0.01) continue;
        // Only with an automatic rate: a probe whose rate divides the recording's keeps it.
        // Example with probes at 100 and 25: the rate is 100, 100/25 = 4 is whole, so the slower
        // probe stays and its readings repeat; a probe at 30 gives 3.33 and is set to 100.
        if (wantedRate <= 0 && own > 0 && whole(rate / own)) {
            out << "# " << p->name << ": " << params::rateToText(own)
                << " readings/s, each reading recorded " << acquisition::readingRepeats(rate / own)
                << " times\n";
            continue;
        }
        out << "# " << p->name << ": rate set from " << params::rateToText(own) << " to "
            << params::rateToText(rate) << " readings/s for this run (not stored in the probe)\n";
        // All rate changes are queued as one multiprobe operation and awaited together below. A
        // probe with no operation target is skipped without a message.
        if (probe::TProbeCommBase* target = p->ref.operationTarget())
            ops.ChangeUserRateMulti(*target, static_cast<float>(rate));
    }
    const app::OperationResult result = ops.WaitMultipleComplete();
    if (result.ok()) return true;
    err << "The rate could not be set to " << params::rateToText(rate)
        << " readings/s on every probe";
    for (const std::string& f : result.failures)
        err << "\n  " << f;
    err << "\n";
    return false;
}

bool RecordingProbes::open(const std::vector<std::string>& ports, double seconds,
                           const std::atomic<bool>& stop, std::ostream& out, std::ostream& err,
                           double wantedRate) {
    if (muxes.empty())
        session.open(ports, err);
    else
        session.openMux(muxes, ports, err);
    // No multiplexer answered: its ports have no probes to wait for.
    if (session.muxes() && session.muxes()->GetConnectedMuxCount() == 0) return false;
    // A probe slower than the recording repeats each reading to keep the recording's time base;
    // a virtual reading is repeated as often as its source's reading.
    session.setRepeatSlowReadings(true);
    if (virtualProbes) virtuals = session.loadVirtualProbes(app::virtualProbeFile(), err);
    session.startAndWaitOnline(stop);
    session.printProblems(err); // why a probe is not online
    // When no probe is online, the rate stays at its default of 0. Requests are still made, and
    // recordingRequest then falls back to 1 reading/s.
    bool any = false;
    for (auto& p : session.probes())
        any = any || p->online();
    if (any && !followOneRate(wantedRate, out, err)) return false;
    std::vector<data::RecordingRequest> requests;
    // Offline probes get a recording too, so buffers and takesPart stay indexed by probe index.
    for (auto& p : session.probes()) {
        const bool online = p->online();
        requests.push_back(recordingRequest(*p, seconds, rate));
        takesPart.push_back(online);
        out << "# " << p->name << ": " << (online ? "online" : "not online, left out") << "\n";
    }
    // A negative source index means the virtual probe has no source, and its request uses the
    // recording rate alone.
    for (int v = 0; virtuals && v < virtuals->count(); ++v) {
        const int source = virtuals->sourceChannel(v);
        requests.push_back(virtualRecordingRequest(
            *virtuals, v, source >= 0 ? session.probes()[size_t(source)].get() : nullptr, seconds,
            rate));
        out << "# " << virtuals->at(v).description << ": virtual, "
            << (source >= 0 ? "from " + session.probes()[size_t(source)]->name : "no source")
            << "\n";
    }
    // The session's probes never change order: a probe's index names its channel, the virtual
    // probes' channels follow.
    std::vector<acquisition::Session::Recording> made = session.makeRecordings(requests);
    // Example: 3 probes and 2 virtual probes give 5 recordings. Indices 0 to 2 become buffers and
    // 3 to 4 become virtualBuffers.
    const auto probeCount = std::ptrdiff_t(session.probes().size());
    buffers.assign(made.begin(), made.begin() + probeCount);
    virtualBuffers.assign(made.begin() + probeCount, made.end());
    out.flush(); // a script reading the output learns now that the recording runs
    return any;
}

data::SaveChannel saveChannel(const SessionProbe& p, const data::TDiskDataBuffer& recording) {
    data::SaveChannel c;
    c.index = p.index;
    c.recording = &recording;
    const auto probe = p.snapshot();
    // Only probes that still have a connection can be described; after close() every reference is
    // empty, so this throws.
    if (!probe) throw std::logic_error(p.name + ": the probe's connection is closed");
    c.isDataDwl = probe->params->FdwlMode;
    c.serial = probe->id();
    c.port = p.name;
    // The colours a window gives the channel, so that the recording draws as the window's own.
    const auto colors = graph::channelColors(p.index, &core::config());
    for (size_t i = 0; i < c.colors.size(); ++i)
        c.colors[i] = int32_t(colors[i]);
    c.probeDesc = data::probeDescription(probe->params->strings.probeName, c.serial);
    // The lambda holds the snapshot, so the parameters it points to stay valid until the save
    // runs.
    c.saveSettings = [probe](platform::TIniFileEx& header, int index) {
        data::save_settings(header, index, {probe->params.get(), {}});
    };
    return c;
}

data::RecordingRequest virtualRecordingRequest(const vprobe::TVirtualProbes& vps, int v,
                                               const SessionProbe* source, double seconds,
                                               double recordingRate) {
    // Virtual channels are numbered after the probe channels: with 4 probe channels, virtual probe
    // 0 is channel 4.
    const int index = vps.probeChannels() + v;
    const auto probe = source ? source->snapshot() : nullptr;
    // The recording's one rate; without it, the source's own.
    const double rate = recordingRate > 0          ? recordingRate
                        : probe && probe->online() ? probe->params->FuserRate
                                                   : 1.0;
    const double wanted = rate * seconds * 1.2 + 1000;
    data::RecordingRequest r;
    r.scratchFile =
        data::scratchFileName(core::globals().exeDir, true, "VP " + std::to_string(index), index);
    r.isVirtual = true;
    r.size = static_cast<uint32_t>(std::min(wanted, 2.0e9));
    r.userRate = rate;
    r.prepare = [index, rate](data::TDiskDataBuffer& b) {
        b.SetProbeId("VP " + std::to_string(index));
        b.msPerPoint = static_cast<float>(1000.0 / rate);
        b.Clear();
    };
    return r;
}

// Only the index, buffer, description and colours are filled in here; there is no serial or port,
// since no device stands behind a virtual probe.
data::SaveChannel virtualSaveChannel(const vprobe::TVirtualProbes& vps, int v,
                                     const data::TDiskDataBuffer& recording) {
    data::SaveChannel c;
    c.index = vps.probeChannels() + v;
    c.recording = &recording;
    c.isVirtual = true;
    c.probeDesc = vps.at(v).description;
    const auto colors = graph::channelColors(c.index, &core::config());
    for (size_t i = 0; i < c.colors.size(); ++i)
        c.colors[i] = int32_t(colors[i]);
    return c;
}

} // namespace pyrolog::cli
