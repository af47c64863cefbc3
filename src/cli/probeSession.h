#pragma once
// Probes on serial links without a window: one probe thread per port in a registry, readings
// handed to a callback as they arrive. Shared by the commands that acquire.

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/session.h"
#include "core/dataPoint.h"
#include "probe/prbCommThread.h"

namespace pyrolog::cli {

struct TSessionStats {
    uint64_t readings = 0;
    uint64_t gaps = 0; // time-stamp jumps of more than two reading periods
    uint32_t lastStamp = 0;
    std::atomic<bool> wentOnline{false};
};

struct TSessionProbe {
    int index = 0;      // place on the command line
    std::string name;   // link name, COMn
    std::string device; // what is opened
    probe::TProbeComm* thread = nullptr;
    TSessionStats stats;
};

class TProbeSession {
public:
    TProbeSession();
    ~TProbeSession();

    // Called on the session's recorder thread, for every reading of a run, in order per probe.
    std::function<void(const TSessionProbe& probe, const core::TDataPointV3& reading)> onReading;

    // One probe thread per port: a link name (mapped through prb.ini) or a device path. A port
    // whose thread cannot be made is reported on err and left out.
    void open(const std::vector<std::string>& ports, std::ostream& err);
    // Starts the threads, with readings switched on or not yet.
    void start(bool reading = true);
    // Off returns once every reading taken has reached onReading.
    void setReading(bool on);
    // Ends every probe thread (at most 5 s).
    void close();
    std::vector<std::unique_ptr<TSessionProbe>>& probes() { return m_probes; }

private:
    std::vector<std::unique_ptr<TSessionProbe>> m_probes;
    acquisition::Session m_session; // after the probes: its threads end before they go
};

} // namespace pyrolog::cli
