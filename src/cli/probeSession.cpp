#include "cli/probeSession.h"

#include <ostream>
#include <set>
#include <stdexcept>

#include "core/prbConfig.h"

namespace pyrolog::cli {

TProbeSession::TProbeSession() {
    m_session.setRecorder([this](int channel, const core::TDataPointV3* reading) {
        if (reading && onReading && channel < static_cast<int>(m_probes.size()))
            onReading(*m_probes[static_cast<size_t>(channel)], *reading);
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
        TSessionProbe* raw = p.get();
        probe::TProbeEnvironment env;
        env.threadCounter = &m_session.threadCounter();
        env.postToMain = [raw](uint32_t message, uintptr_t, intptr_t) {
            if (message == probe::WM_PROBE_RUNNING) raw->stats.wentOnline = true;
        };
        auto callback = [this, raw](probe::TProbeComm* t, const core::TDataPointV3* r) {
            if (!r) return;
            TSessionStats& s = raw->stats;
            const double period = t->incr;
            if (s.readings > 0 && period > 0 && r->TimeStamp - s.lastStamp > 2 * period + 1)
                ++s.gaps;
            s.lastStamp = r->TimeStamp;
            ++s.readings;
            m_session.deliver(raw->index, r);
        };
        try {
            auto thread = std::make_unique<probe::TProbeComm>(
                raw->name, static_cast<int32_t>(m_session.probes().Count()), callback, nullptr,
                m_session.serialLink(raw->name, raw->device), std::move(env), &m_session.probes());
            raw->thread = thread.get();
            m_session.probes().Add(std::move(thread));
        } catch (const std::exception& e) {
            err << "Unable to create comm task: " << e.what() << "\n";
        }
        m_probes.push_back(std::move(p));
    }
}

void TProbeSession::start(bool reading) {
    m_session.setReading(reading);
    m_session.probes().Start();
}

void TProbeSession::setReading(bool on) {
    m_session.setReading(on);
    if (!on) m_session.drain();
}

void TProbeSession::close() {
    setReading(false);
    m_session.closeProbes();
    for (auto& p : m_probes)
        p->thread = nullptr;
}

} // namespace pyrolog::cli
