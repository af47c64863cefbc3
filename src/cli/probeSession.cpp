#include "cli/probeSession.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/virtualProbeChannels.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/probeSettings.h"
#include "graph/prbGraphVars.h"
#include "mux/multiMuxSocket.h"
#include "platform/tick.h"

namespace pyrolog::cli {

TProbeSession::TProbeSession() {
    m_session.setRecorder([this](int channel, const core::TDataPointV3* reading) {
        if (!reading) return;
        const int probes = static_cast<int>(m_probes.size());
        if (channel < probes) {
            if (onReading) onReading(*m_probes[static_cast<size_t>(channel)], *reading);
        } else if (onVirtualReading) {
            onVirtualReading(channel - probes, *reading);
        }
    });
}

TProbeSession::~TProbeSession() {
    close();
}

void TProbeSession::open(const std::vector<std::string>& ports, std::ostream& err) {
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
        auto p = std::make_unique<TSessionProbe>();
        p->index = static_cast<int>(m_probes.size());
        if (core::comPortNumber(port) >= 0) {
            p->name = upper(port);
            p->device = core::config().portDevice(p->name);
        } else {
            // A device path: nothing is stored under its name.
            while (taken.count("COM" + std::to_string(nextFree)))
                ++nextFree;
            p->name = "COM" + std::to_string(nextFree++);
            p->device = port;
        }
        try {
            auto thread = makeThread(*p, m_session.serialLink(p->name, p->device));
            p->thread = thread.get();
            m_session.probes().Add(std::move(thread));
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
    env.threadCounter = &m_session.threadCounter();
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
        m_session.deliverProbeReading(*t, r);
    };
    return std::make_unique<probe::TProbeComm>(p.name, static_cast<int32_t>(p.index), callback,
                                               nullptr, std::move(link), std::move(env),
                                               &m_session.probes());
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
        list, &m_session.probes(), notices, mux::TMuxEndpoints::fromConfig(core::config()));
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
        m_session.probes(),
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

std::shared_ptr<vprobe::TVirtualProbes>
TProbeSession::loadVirtualProbes(const std::string& fileName, std::ostream& err) {
    std::string error;
    auto options = app::virtualProbeLoadOptions(core::config(), error);
    std::vector<std::string> messages{error};
    std::vector<vprobe::TVirtualProbes::TProbeName> names;
    for (const auto& p : m_probes)
        names.push_back({p->name, {}});
    auto probes = std::make_shared<vprobe::TVirtualProbes>(
        names, options ? fileName : std::string(),
        options.value_or(vprobe::TVProbeList::TLoadOptions{}), messages);
    for (const std::string& m : messages)
        if (!m.empty()) err << "# " << m << "\n";
    m_session.setVirtualProbes(probes);
    return probes;
}

void TProbeSession::start(bool reading) {
    m_session.setReading(reading);
    m_session.probes().Start();
}

void TProbeSession::setReading(bool on) {
    m_session.setReading(on);
    if (!on) m_session.drain();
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
    setReading(false);
    m_session.closeProbes();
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
        // The fields the probe sends, as the window's channels take them (the record's own field
        // is only filled in by this call, on a copy here: the probe thread owns its record).
        params::TProbeParams fields("recording " + p.name);
        fields.Assign(*prm);
        b->SetvalidDataFields(fields.GetValidDataFields());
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
    if (virtualProbes) {
        virtuals = session.loadVirtualProbes(app::virtualProbeFile(), err);
        session.onVirtualReading = [this](int v, const core::TDataPointV3& r) {
            virtualBuffers[static_cast<size_t>(v)]->AddPoint(&r);
        };
    }
    session.startAndWaitOnline(stop);
    bool any = false;
    for (auto& p : session.probes()) {
        const bool online = p->thread && p->thread->online();
        any = any || online;
        buffers.push_back(recordingBuffer(*p, seconds, group));
        out << "# " << p->name << ": " << (online ? "online" : "not online, left out") << "\n";
    }
    for (int v = 0; virtuals && v < virtuals->count(); ++v) {
        const int source = virtuals->sourceChannel(v);
        virtualBuffers.push_back(virtualRecordingBuffer(
            *virtuals, v, source >= 0 ? session.probes()[size_t(source)].get() : nullptr, seconds,
            group));
        out << "# " << virtuals->at(v).description << ": virtual, "
            << (source >= 0 ? "from " + session.probes()[size_t(source)]->name : "no source")
            << "\n";
    }
    return any;
}

data::TSaveChannel saveChannel(const TSessionProbe& p, data::TDiskDataBuffer& buffer) {
    data::TSaveChannel c;
    c.index = p.index;
    c.buffer = &buffer;
    c.isDataDwl = p.thread->Params1->FdwlMode;
    c.serial = p.thread->ID();
    c.port = p.name;
    // The colours a window gives the channel, so that the recording draws as the window's own.
    const auto colors = graph::channelColors(p.index, &core::config());
    for (size_t i = 0; i < c.colors.size(); ++i)
        c.colors[i] = int32_t(colors[i]);
    c.probeDesc = p.thread->Params1->strings.probeName.empty()
                      ? c.serial
                      : p.thread->Params1->strings.probeName;
    probe::TProbeComm* t = p.thread;
    c.saveSettings = [t](platform::TIniFileEx& header, int index) {
        data::save_settings(header, index, {t->Params1.get(), {}});
    };
    return c;
}

std::unique_ptr<data::TDiskDataBuffer> virtualRecordingBuffer(const vprobe::TVirtualProbes& vps,
                                                              int v, const TSessionProbe* source,
                                                              double seconds,
                                                              data::TRecordingGroup& group) {
    const int index = vps.probeChannels() + v;
    const bool online = source && source->thread && source->thread->online();
    const double rate = online ? source->thread->Params1->FuserRate : 1.0;
    const double wanted = rate * seconds * 1.2 + 1000;
    auto b = std::make_unique<data::TDiskDataBuffer>(
        data::scratchFileName(core::globals().exeDir, true, "VP " + std::to_string(index), index),
        true, static_cast<uint32_t>(std::min(wanted, 2.0e9)), rate);
    b->setGroup(&group);
    b->SetProbeId("VP " + std::to_string(index));
    b->msPerPoint = static_cast<float>(1000.0 / rate);
    b->Clear();
    return b;
}

data::TSaveChannel virtualSaveChannel(const vprobe::TVirtualProbes& vps, int v,
                                      data::TDiskDataBuffer& buffer) {
    data::TSaveChannel c;
    c.index = vps.probeChannels() + v;
    c.buffer = &buffer;
    c.isVirtual = true;
    c.probeDesc = vps.at(v).description;
    const auto colors = graph::channelColors(c.index, &core::config());
    for (size_t i = 0; i < c.colors.size(); ++i)
        c.colors[i] = int32_t(colors[i]);
    return c;
}

} // namespace pyrolog::cli
