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
#include "data/recording.h"
#include "probe/prbCommThread.h"
#include "vprobe/vprobes.h"

namespace pyrolog::mux {
class TMultiMuxSocket;
}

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
    // The probes behind multiplexers: connects every address (each up to 5 s), and makes one
    // probe thread per port, named COM0, COM1... as the multiplexer numbers them, or only for the
    // named ports. An address that does not connect is reported on err.
    void openMux(const std::vector<std::string>& addresses, const std::vector<std::string>& ports,
                 std::ostream& err);
    // The virtual probes of fileName over the probes opened, before start(): their readings
    // reach onVirtualReading (by virtual probe, in order). Problems of the file go to err.
    std::shared_ptr<vprobe::TVirtualProbes> loadVirtualProbes(const std::string& fileName,
                                                              std::ostream& err);
    std::function<void(int virtualProbe, const core::TDataPointV3& reading)> onVirtualReading;
    // Lost connections and the like, from the multiplexers' threads.
    std::function<void(const std::string& message)> onNotice;
    // Starts the threads, with readings switched on or not yet.
    void start(bool reading = true);
    // Off returns once every reading taken has reached onReading.
    void setReading(bool on);
    // Starts the threads without readings and waits until every probe is online (at most
    // `ms`, or until `stop`).
    void startAndWaitOnline(const std::atomic<bool>& stop, uint32_t ms = 30000);
    // Ends every probe thread (at most 5 s).
    void close();
    std::vector<std::unique_ptr<TSessionProbe>>& probes() { return m_probes; }

private:
    std::unique_ptr<probe::TProbeComm> makeThread(TSessionProbe& p,
                                                  std::unique_ptr<probe::TProbeLink> link);

    std::vector<std::unique_ptr<TSessionProbe>> m_probes;
    acquisition::Session m_session; // after the probes: its threads end before they go
    // After the session: the multiplexers' receive threads feed its probe threads.
    std::unique_ptr<mux::TMultiMuxSocket> m_muxes;
};

// Probes whose readings go straight into a recording each, for the commands that record.
struct TRecordingProbes {
    data::TRecordingGroup group;
    std::vector<std::unique_ptr<data::TDiskDataBuffer>> buffers; // by the probe's index
    // Last, so that it ends the probe threads before the recordings go.
    TProbeSession session;
    // With virtualProbes set before open: the virtual probes of vprobe.ini, recorded each into
    // its own buffer, by virtual probe.
    bool virtualProbes = false;
    std::shared_ptr<vprobe::TVirtualProbes> virtuals;
    std::vector<std::unique_ptr<data::TDiskDataBuffer>> virtualBuffers;

    // Opens the ports, waits for the probes (at most 30 s, or until `stop`) and gives each a
    // recording with room for `seconds`; says on `out` which probes take part. False when none
    // came online.
    bool open(const std::vector<std::string>& ports, double seconds, const std::atomic<bool>& stop,
              std::ostream& out, std::ostream& err);
};

// Keeps Qt events flowing until done() answers true, `ms` have passed or `stop` is set.
void waitFor(const std::function<bool()>& done, uint32_t ms, const std::atomic<bool>& stop);

// A recording for a probe: room for `seconds` of its readings and a little more (the ring never
// wraps), fields, peaks, variance and identity from its parameters when it is online.
std::unique_ptr<data::TDiskDataBuffer> recordingBuffer(const TSessionProbe& p, double seconds,
                                                       data::TRecordingGroup& group);

// An online probe's channel as the recording save needs it.
data::TSaveChannel saveChannel(const TSessionProbe& p, data::TDiskDataBuffer& buffer);

// A recording for virtual probe v, sized by its source's rate (one virtual reading per reading of
// the source), and its channel as the save needs it: the channel after the probes' own.
std::unique_ptr<data::TDiskDataBuffer> virtualRecordingBuffer(const vprobe::TVirtualProbes& vps,
                                                              int v, const TSessionProbe* source,
                                                              double seconds,
                                                              data::TRecordingGroup& group);
data::TSaveChannel virtualSaveChannel(const vprobe::TVirtualProbes& vps, int v,
                                      data::TDiskDataBuffer& buffer);

} // namespace pyrolog::cli
