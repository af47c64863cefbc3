#include "cli/probeSession.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/probeSettings.h"
#include "platform/tick.h"
#include "mux/multiMuxSocket.h"

namespace pyrolog::cli {

TProbeSession::TProbeSession() : m_pump(probe::SerialPump::create()) {
    if (!m_pump) throw std::runtime_error("the serial port thread did not start");
}

TProbeSession::~TProbeSession() {
    close();
}

void TProbeSession::open(const std::vector<std::string>& ports, std::ostream& err) {
    for (const std::string& port : ports) {
        auto p = std::make_unique<TSessionProbe>();
        p->index = static_cast<int>(m_probes.size());
        if (core::comPortNumber(port) >= 0) {
            p->name = port;
            for (char& c : p->name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            p->device = core::config().portDevice(p->name);
        } else {
            // A device path: named after its place on the command line, nothing is stored.
            p->name = "COM" + std::to_string(m_probes.size() + 1);
            p->device = port;
        }
        try {
            auto thread =
                makeThread(*p, std::make_unique<probe::TSerialLink>(*m_pump, p->name, p->device));
            p->thread = thread.get();
            m_registry.Add(std::move(thread));
        } catch (const std::exception& e) {
            err << "Unable to create comm task: " << e.what() << "\n";
        }
        m_probes.push_back(std::move(p));
    }
}

std::unique_ptr<probe::TProbeComm>
TProbeSession::makeThread(TSessionProbe& p, std::unique_ptr<probe::TProbeLink> link) {
    TSessionProbe* raw = &p;
    probe::TProbeEnvironment env;
    env.threadCounter = &m_counter;
    env.postToMain = [raw](uint32_t message, uintptr_t, intptr_t) {
        if (message == probe::WM_PROBE_RUNNING) raw->stats.wentOnline = true;
    };
    auto callback = [this, raw](probe::TProbeComm* t, const core::TDataPointV3* r) {
        if (!r) return;
        TSessionStats& s = raw->stats;
        const double period = t->incr;
        if (s.readings > 0 && period > 0 && r->TimeStamp - s.lastStamp > 2 * period + 1) ++s.gaps;
        s.lastStamp = r->TimeStamp;
        ++s.readings;
        if (onReading) onReading(*raw, *r);
    };
    return std::make_unique<probe::TProbeComm>(p.name, static_cast<int32_t>(m_registry.Count()),
                                               callback, nullptr, std::move(link), std::move(env),
                                               &m_registry);
}

void TProbeSession::openMux(const std::vector<std::string>& addresses,
                            const std::vector<std::string>& ports, std::ostream& err) {
    core::globals().muxMode = true;
    std::vector<mux::TSocketInfo> list;
    for (const auto& a : addresses)
        list.push_back({a, 8,
                        core::config().readBool("Global", "muxIndustrial", false)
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
    m_muxes = std::make_unique<mux::TMultiMuxSocket>(
        list, &m_registry, notices, mux::TMuxEndpoints::fromConfig(core::config()));
    for (const auto& s : m_muxes->sockets()) {
        if (!s->connected())
            err << "Cannot connect to the mux at " << s->persistent_addr << "\n";
        else if (!s->waitEvent.Wait(2000)) // the port count comes with the configuration
            err << "The mux at " << s->persistent_addr
                << " did not send its configuration; assuming " << s->num_ports << " ports\n";
    }
    std::vector<std::string> wanted;
    for (std::string p : ports) {
        for (char& c : p)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        wanted.push_back(p);
    }
    const bool several = addresses.size() > 1;
    m_muxes->CreateComm(
        m_registry,
        [&](const std::string& portName, int,
            std::unique_ptr<probe::TProbeLink> link) -> std::unique_ptr<probe::TProbeComm> {
            if (!wanted.empty() &&
                std::find(wanted.begin(), wanted.end(), portName) == wanted.end())
                return nullptr;
            auto p = std::make_unique<TSessionProbe>();
            p->index = static_cast<int>(m_probes.size());
            p->device = link->displayName();
            p->name = several ? portName + "@" + p->device : portName;
            auto thread = makeThread(*p, std::move(link));
            p->thread = thread.get();
            m_probes.push_back(std::move(p));
            return thread;
        });
}

void TProbeSession::start(bool reading) {
    m_registry.DoReading(reading);
    m_registry.Start();
}

void TProbeSession::startAndWaitOnline(const std::atomic<bool>& stop, uint32_t ms) {
    start(false);
    waitFor(
        [this] {
            for (auto& p : m_probes)
                if (!p->thread || !p->thread->online()) return false;
            return true;
        },
        ms, stop);
}

void TProbeSession::close() {
    m_registry.DoReading(false);
    m_registry.Clear();
    for (auto& p : m_probes)
        p->thread = nullptr;
    m_muxes.reset();
}

void waitFor(const std::function<bool()>& done, uint32_t ms, const std::atomic<bool>& stop) {
    const uint32_t start = platform::GetTickCount();
    while (!done() && !stop && platform::GetTickCount() - start < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::unique_ptr<data::TDiskDataBuffer> recordingBuffer(const TSessionProbe& p, double seconds,
                                                       data::TRecordingGroup& group) {
    const bool online = p.thread && p.thread->online();
    const params::TProbeParams* prm = online ? p.thread->Params1.get() : nullptr;
    const double rate = prm ? prm->FuserRate : 1.0;
    const double wanted = rate * seconds * 1.2 + 1000;
    auto b = std::make_unique<data::TDiskDataBuffer>(
        data::scratchFileName(core::globals().exeDir, true, p.name, p.index), false,
        static_cast<uint32_t>(std::min(wanted, 2.0e9)), rate);
    b->setGroup(&group);
    if (prm) {
        b->SetvalidDataFields(prm->FvalidDataFields);
        b->has_peaks = prm->FPeakMode;
        b->has_variance = prm->FVarMode;
        b->SetProbeId(p.thread->ID());
    }
    b->msPerPoint = static_cast<float>(1000.0 / rate);
    b->Clear();
    return b;
}

bool TRecordingProbes::open(const std::vector<std::string>& ports, double seconds,
                            const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    session.open(ports, err);
    // The session's probes never change order: a probe's index names its recording.
    session.onReading = [this](const TSessionProbe& p, const core::TDataPointV3& r) {
        buffers[static_cast<size_t>(p.index)]->AddPoint(&r);
    };
    session.startAndWaitOnline(stop);
    bool any = false;
    for (auto& p : session.probes()) {
        const bool online = p->thread && p->thread->online();
        any = any || online;
        buffers.push_back(recordingBuffer(*p, seconds, group));
        out << "# " << p->name << ": " << (online ? "online" : "not online, left out") << "\n";
    }
    return any;
}

data::TSaveChannel saveChannel(const TSessionProbe& p, data::TDiskDataBuffer& buffer) {
    data::TSaveChannel c;
    c.index = p.index;
    c.buffer = &buffer;
    c.isDataDwl = p.thread->Params1->FdwlMode;
    c.serial = p.thread->ID();
    c.probeDesc = p.thread->Params1->strings.probeName.empty()
                      ? c.serial
                      : p.thread->Params1->strings.probeName;
    probe::TProbeComm* t = p.thread;
    c.saveSettings = [t](platform::TIniFileEx& header, int index) {
        data::save_settings(header, index, {t->Params1.get(), {}});
    };
    return c;
}

} // namespace pyrolog::cli
