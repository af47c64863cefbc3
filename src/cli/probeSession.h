#pragma once
// Probes on serial links without a window: one probe thread per port in a registry, readings
// handed to a callback as they arrive. Shared by the commands that acquire.

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/session.h"
#include "core/dataPoint.h"
#include "data/recording.h"
#include "operations/probeOperationStatus.h"
#include "vprobe/vprobes.h"

namespace pyrolog::mux {
class TMultiMuxSocket;
}

namespace pyrolog::cli {

struct SessionStats {
    uint64_t readings = 0;
    uint64_t gaps = 0; // time-stamp jumps of more than two reading periods
    uint32_t lastStamp = 0;
    std::atomic<bool> wentOnline{false};
    // The probe's reading period as its rate gives it (0: not known), taken when its parameters
    // change, not per reading.
    std::atomic<double> periodMs{0};
};

// What went wrong with a probe ("cannot open the port: ...: Permission denied", "ACK timeout"),
// reported on the probe's threads and printed by the command's thread.
class ProblemLog {
public:
    void add(const std::string& message);
    // The problems since the last call, without repeats of the one before.
    std::vector<std::string> take();
    std::string last() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_pending;
    std::string m_last;
};

// What a probe sends, as its parameters say.
struct ProbeKind {
    params::TDataFieldSet fields;
    bool peakMode = false, varMode = false;
    static ProbeKind of(const params::TProbeParams& p);
};

struct SessionProbe {
    int index = 0;             // place on the command line
    std::string name;          // link name, COMn
    std::string device;        // what is opened
    acquisition::ProbeRef ref; // empty when no connection could be made, and once closed
    SessionStats stats;
    ProblemLog problems;

    // The probe as it is now (none without a connection); whether it runs.
    probe::ProbeSnapshotPtr snapshot() const { return ref.snapshot(); }
    bool online() const { return ref.online(); }

    // Taken when the probe comes online (before its first reading); read on any thread.
    ProbeKind kind() const;
    void takeKind(const params::TProbeParams& p);

private:
    std::atomic<uint16_t> m_kind{0}; // fields, peak mode (bit 8), variance mode (bit 9)
};

class ProbeSession {
public:
    ProbeSession();
    ~ProbeSession();

    // Called on the session's recorder thread, for every reading of a run, in order per probe.
    std::function<void(const SessionProbe& probe, const core::TDataPointV3& reading)> onReading;
    // The same, for every channel (the probes' by index, then the virtual probes') as it was
    // recorded, repeats for a slow probe included; set before start().
    std::function<void(int channel, const core::TDataPointV3* reading)> onRecorded;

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
    // Set before start(): a probe slower than the graph rate has each reading delivered as often
    // as the rates differ, so that every channel keeps the one time base (as in the window).
    void setRepeatSlowReadings(bool on) { m_session.setRepeatSlowReadings(on); }
    // The session makes the recording of each channel (the probes' by index, then the virtual
    // probes') and writes it on its recorder thread before onReading is called; returned in
    // channel order, to show and save.
    std::vector<acquisition::Session::Recording>
    makeRecordings(const std::vector<data::RecordingRequest>& requests) {
        return m_session.makeRecordings(requests);
    }
    // Every recording emptied for a new run; every recording's run ended.
    void clearRecordings() { m_session.clearRecordings(); }
    void endRecordings() { m_session.endRecordings(); }
    // Changes of the session's recordings, which only the session writes: as
    // acquisition::Session's changeRecording, describeRuns and recordingSaver (run at once).
    void changeRecording(const data::TDiskDataBuffer* recording,
                         const std::function<void(data::TDiskDataBuffer&)>& change) {
        m_session.changeRecording(recording, change);
    }
    void describeRuns(std::vector<data::SaveChannel> channels, float msPerPoint) {
        m_session.describeRuns(std::move(channels), msPerPoint);
    }
    bool saveRecording(const std::string& headerPath, std::vector<data::SaveChannel> channels,
                       data::SaveGlobals globals) {
        return m_session.recordingSaver(headerPath, std::move(channels), std::move(globals))({});
    }
    // Starts the threads without readings and waits until every probe is online (at most
    // `ms`, or until `stop`).
    void startAndWaitOnline(const std::atomic<bool>& stop, uint32_t ms = 30000);
    // Ends every probe thread (at most 5 s).
    void close();
    // Prints each probe's new problems as "# NAME: problem" lines.
    void printProblems(std::ostream& err);
    std::vector<std::unique_ptr<SessionProbe>>& probes() { return m_probes; }

private:
    acquisition::ProbeCallbacks probeCallbacks();

    std::vector<std::unique_ptr<SessionProbe>> m_probes;
    acquisition::Session m_session; // after the probes: its threads end before they go
    // After the session: the multiplexers' receive threads feed its probe threads.
    std::unique_ptr<mux::TMultiMuxSocket> m_muxes;

public:
    // The multiplexers openMux connected; none for serial ports.
    const mux::TMultiMuxSocket* muxes() const { return m_muxes.get(); }
    mux::TMultiMuxSocket* muxes() { return m_muxes.get(); }
};

class TerminalOperations;

// Probes whose readings go straight into a recording each, for the commands that record: the
// session writes them on its recorder thread; they are ended and saved here once it stopped.
//
// A recording has one time base (milliseconds per point) for all its channels, as a run of the
// window has: every probe follows the recording's rate. A probe whose rate divides it keeps its
// rate and each of its readings goes in rate/probe rate times, as in the window; any other probe
// is set to the recording's rate for the run (in its RAM, as the window's Start does).
struct RecordingProbes {
    // The session's recordings, made by it for this run.
    std::vector<acquisition::Session::Recording> buffers; // by the probe's index
    std::vector<bool> takesPart; // by the probe's index: online when the recording began
    double rate = 0;             // readings per second of every channel
    // The rate requests; their records stay until the probe threads have ended.
    std::unique_ptr<TerminalOperations> operations;
    // Last, so that it ends the probe threads before the recordings go.
    ProbeSession session;
    // With virtualProbes set before open: the virtual probes of vprobe.ini, recorded each into
    // its own buffer, by virtual probe.
    bool virtualProbes = false;
    // With multiplexer addresses set before open: the probes behind them, `ports` choosing which.
    std::vector<std::string> muxes;
    std::shared_ptr<vprobe::TVirtualProbes> virtuals;
    std::vector<acquisition::Session::Recording> virtualBuffers;

    RecordingProbes();
    ~RecordingProbes();

    // Opens the ports, waits for the probes (at most 30 s, or until `stop`), brings them to one
    // rate (`wantedRate`, or the fastest probe's rate when 0) and gives each a recording with room
    // for `seconds`; says on `out` which probes take part. False when none came online or a
    // probe's rate could not be set (the reason is on `err`).
    bool open(const std::vector<std::string>& ports, double seconds, const std::atomic<bool>& stop,
              std::ostream& out, std::ostream& err, double wantedRate = 0);

private:
    bool followOneRate(double wantedRate, std::ostream& out, std::ostream& err);
};

// One operation of the operation window on the probe of `port` once it is online, without a
// window: its percentages go to `progress`, its messages to `err`.
using ProbeOperation =
    std::function<app::OperationResult(app::TProbeOperationStatus&, const acquisition::ProbeRef&)>;
struct ProbeOperationRun {
    bool cameOnline = false;
    app::OperationResult result;
    bool restarted = false; // identified again after the operation
};
// With `restarts`, a successful operation is followed by the probe's restart (at most 30 s).
ProbeOperationRun runProbeOperation(const std::string& port, const ProbeOperation& op,
                                    const std::function<void(int)>& progress, std::ostream& err,
                                    bool restarts = true);

// The device a PORT argument names: a link name's [PortDevices] entry in prb.ini, or a device
// path (made absolute). An unmapped link name or a bare name raises std::runtime_error with the
// [PortDevices] line to add; `linkName` is the name a device path is given.
std::string deviceOfPort(const std::string& port, const std::string& linkName);

// Keeps Qt events flowing until done() answers true, `ms` have passed or `stop` is set.
void waitFor(const std::function<bool()>& done, uint32_t ms, const std::atomic<bool>& stop);

// The recording of a probe: room for `seconds` at `rate` readings a second and a little more (the
// ring never wraps), fields, peaks, variance and identity from its parameters when it is online.
data::RecordingRequest recordingRequest(const SessionProbe& p, double seconds, double rate);

// An online probe's channel as the recording save needs it.
data::SaveChannel saveChannel(const SessionProbe& p, const data::TDiskDataBuffer& recording);

// The recording of virtual probe v at the recording's rate (its source's own when none is given),
// and its channel as the save needs it: the channel after the probes' own.
data::RecordingRequest virtualRecordingRequest(const vprobe::TVirtualProbes& vps, int v,
                                               const SessionProbe* source, double seconds,
                                               double recordingRate);
data::SaveChannel virtualSaveChannel(const vprobe::TVirtualProbes& vps, int v,
                                     const data::TDiskDataBuffer& recording);

} // namespace pyrolog::cli
