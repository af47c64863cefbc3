#pragma once
// The acquisition session: it owns the serial pump, every probe connection, the reading queues and
// the recorder thread, and the way every reading takes from the receiving thread to the disk and
// to whoever observes the readings. Front ends (the window logic, pyrolog-cli, a publisher) ask it
// for connections, read each probe's snapshot and observe the reading stream; none of them makes,
// starts or clears a probe thread.
//
// The path of a reading:
//   link (serial pump or multiplexer socket) -> the probe's parser and decoder, on the link's
//   receiving thread -> the session's repeat rule -> the channel's bounded queue -> the recorder
//   thread: the channel's recording (staging, ring, disk), then every ReadingObserver.
// The receiving thread never waits on the recorder, the disk or an observer; a queue that is
// full counts what it could not take, and the session reports it (event log, observers).
//
// Threads: the recorder is a std::jthread of the session; each probe connection runs a probe
// thread of its own. One lock guards each shared structure (m_<what>Lock).
//
// Lifetime: the destructor switches delivery off, ends and joins the probe threads, lets the
// recorder finish what is queued and joins it, and only then frees anything.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/probeRef.h"
#include "acquisition/readingQueue.h"
#include "data/DataBuffer.h"
#include "data/recording.h"
#include "data/recordingRequest.h"
#include "probe/probeSnapshot.h"
#include "probe/serialPumps.h"
#include "probe/threadList.h"
#include "vprobe/vprobes.h"

namespace pyrolog::mux {
class TMultiMuxSocket;
struct TSocketInfo;
struct TMuxNotices;
struct TMuxEndpoints;
} // namespace pyrolog::mux

namespace pyrolog::acquisition {

// How often a reading of a probe slower than the graph goes into its channel so that every
// channel keeps the graph's time base: the rate ratio rounded, at least once.
long readingRepeats(double rateRatio);

// Where a probe answers: a serial device, or a port of one of a multiplexer set's multiplexers.
struct LinkDescription {
    std::string portName;                      // the logical name, "COM3" ("COM0" on a mux)
    std::string device;                        // a serial port: the device opened
    const mux::TMultiMuxSocket* mux = nullptr; // a multiplexer port: the set,
    size_t muxIndex = 0;                       // which multiplexer of it,
    int muxPort = 0;                           // and which of its ports
    int channel = -1;                          // the probe's channel; -1: the next free one

    static LinkDescription serial(std::string portName, std::string device, int channel = -1);
    // Every port of every multiplexer of the set, in order, named COM0, COM1... per multiplexer.
    static std::vector<LinkDescription> muxPorts(const mux::TMultiMuxSocket& set);
};

// What the probe connections tell their front end; one set for every connection of a session,
// each member optional, each called on a probe's or a link's thread (never the recorder's).
struct ProbeCallbacks {
    // A window message of the probe (0x800E running, 0x8012 detection failed), wParam its channel.
    std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)> post;
    // The probe read its rate: the first probe of a run may give the graph its rate.
    std::function<void(int channel)> rateKnown;
    // A problem the probe thread logged (a port that will not open, a probe that does not answer).
    std::function<void(int channel, const std::string& message)> problem;
    // The probe loaded its parameters from the probe (rLoadParams) or stored new ones
    // (rSaveParams): a copy of them.
    std::function<void(int channel, std::shared_ptr<const params::TProbeParams> params,
                       probe::TCallbackReason reason)>
        paramsChanged;
    // Every reading a probe decoded, before it is queued (none between peaks is not passed).
    std::function<void(int channel, const core::TDataPointV3& reading)> reading;
    // Set while the probes may change their baud rate (the multiplexers' start).
    platform::TEvent* baudChange = nullptr;
};

// One channel's readings, in order, as the recorder put them into the channel's recording.
struct RecordedReadings {
    int channel = 0;
    // The channel's probe as it was when the readings were recorded: its identity (serial,
    // port, link such as "COM0@127.0.0.2") and parameters, whose validDataFields() are the
    // fields its readings carry. None for a virtual probe's channel.
    probe::ProbeSnapshotPtr probe;
    std::span<const QueuedReading> readings;
    // The recording now holding them; none when the channel's readings are not kept.
    const data::TDiskDataBuffer* recording = nullptr;
};

// An observer of the reading stream: the window's tick, the command line's printer, a publisher.
// Told on the session's recorder thread, never on a probe's or the pump's, after the readings
// are in their recording; in batches, per channel, in order. An observer must not block for
// long: while it runs the recorder records nothing (the queues hold several seconds).
class ReadingObserver {
public:
    virtual ~ReadingObserver() = default;
    virtual void readingsRecorded(const RecordedReadings& batch) = 0;
    // Readings of a channel that its queue could not take since the last call (a recorder held
    // up too long): they are in no recording and reach no observer.
    virtual void readingsLost(int /*channel*/, uint64_t /*count*/) {}
};

class Session {
public:
    // The per-reading form of an observer, for the front ends that take one reading at a time:
    // the channel, the reading (none for a sample counted but not stored) and the recording.
    using Recorder = std::function<void(int channel, const core::TDataPointV3* reading,
                                        const data::TDiskDataBuffer* recording)>;
    // A recording as a front end holds it: to show, export and read; every change is asked of
    // the session.
    using Recording = std::shared_ptr<const data::TDiskDataBuffer>;
    // Readings a channel's queue holds at most: ten seconds of a probe at 1000 readings/s, so
    // that a disk stalled for several seconds with 64 such probes loses nothing.
    static constexpr size_t kQueueCapacity = ReadingQueue::kDefaultCapacity;

    // Starts the serial pump and the recorder thread; raises when the pump does not start.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- probe connections ---
    // Set before the first connection; every connection made afterwards reports through them.
    void setProbeCallbacks(ProbeCallbacks callbacks);
    // A probe slower than the graph has each reading queued as often as the rates differ, so
    // that every channel keeps one time base (the window always, the command line on request).
    void setRepeatSlowReadings(bool on) { m_repeatSlow = on; }
    // Makes the connection of a probe (not started); its channel. Raises when no link can be
    // made (the pump stopped, no such multiplexer port).
    int connect(const LinkDescription& link);
    // Starts every connection made and not yet started.
    void startProbes() { m_probes.Start(); }
    // Ends every connection and joins its thread (at most 5000 ms); they stay listed.
    void stopProbes() { m_probes.Stop(); }
    // Ends the connections and frees those whose thread ended.
    void closeProbes() { m_probes.Clear(); }
    int probeCount() const { return m_probes.Count(); }
    // The snapshot of the probe at `index` (in the order of connection); none past the end.
    probe::ProbeSnapshotPtr snapshot(int index) const;
    // The probe at `index` as a front end holds it (empty once the probes are closed).
    ProbeRef probe(int index) const { return ProbeRef(m_probes, index); }
    // The connections, for the operations not yet asked of the session (windows that edit a
    // probe's parameters, the multiplexer set's parser resets).
    probe::TThreadList& probes() { return m_probes; }
    probe::TThreadCounter& threadCounter() { return m_counter; }

    // --- recordings ---
    // The session makes, owns and writes every channel's recording, all in one group (one
    // staging lock and flush); the front ends hold shared references to show and save them and
    // ask the session for every change. Each change returns once the recorder writes into none
    // of the recordings it concerns, so that no front end has to take them away around it.
    // Makes the recording of `channel` anew from `request` (the one before is let go; channels
    // before it without one get none) and returns it.
    Recording makeRecording(int channel, const data::RecordingRequest& request);
    // The recordings of channels 0, 1... in place of every one before; returned in that order.
    std::vector<Recording> makeRecordings(const std::vector<data::RecordingRequest>& requests);
    // A recording read from a file becomes the one of `channel` (in the group, as a made one).
    void adoptRecording(int channel, std::shared_ptr<data::TDiskDataBuffer> recording);
    // Lets go of the recording of `channel`; the later channels' recordings move down one.
    void removeRecording(int channel);
    // Lets go of every recording.
    void removeRecordings();
    // Empties every recording for a new run (its readings and files go, its settings stay).
    void clearRecordings();
    // The recording of `channel`; none past the end or where the channel's readings are not kept.
    Recording recording(int channel) const;
    size_t recordingCount() const;
    // The end of a run: every recording's staged readings reach its ring and its stop time is set.
    void endRecordings();
    // Runs `change` on `recording` (one of the session's, named by the view a front end holds;
    // any other: nothing runs) while the recorder writes none: a probe's fields, extras or rate,
    // its identity, keeping it for recovery.
    void changeRecording(const data::TDiskDataBuffer* recording,
                         const std::function<void(data::TDiskDataBuffer&)>& change);
    // The save of `channels` (each names one of the session's recordings by `recording`; others
    // are left out) under `headerPath`, to run on any thread (data::saveRecording); it holds the
    // recordings until it is dropped. Save only with the readings stopped or the run ended.
    std::function<bool(const data::TProgressCallback&)>
    recordingSaver(std::string headerPath, std::vector<data::SaveChannel> channels,
                   data::SaveGlobals globals) const;
    // Describes each channel's run beside its scratch file (data::describeScratchRun), so that
    // a run killed midway can be recovered; channels named as for recordingSaver.
    void describeRuns(std::vector<data::SaveChannel> channels, float msPerPoint);

    // --- readings ---
    // Adds an observer of the reading stream (see ReadingObserver).
    void addObserver(std::shared_ptr<ReadingObserver> observer);
    // Removes it; returns once the recorder is in no call of it, so what it uses may go.
    void removeObserver(const std::shared_ptr<ReadingObserver>& observer);
    // Sets the one per-reading observer of the front end (none: removes it); returns once the
    // recorder is in no call of the one before.
    void setRecorder(Recorder recorder);
    // Switches delivery from the probe threads on or off; off returns once no probe thread is
    // still delivering.
    void setReading(bool on) { m_probes.DoReading(on); }
    bool reading() const { return m_probes.IsReading(); }
    // On the receiving thread: queues a reading of a channel. Never waits on the recorder; a
    // full queue counts the reading as lost.
    void deliver(int channel, const core::TDataPointV3* reading);
    // Returns once every reading queued before the call has been recorded.
    void drain();
    // Readings recorded since the session started, and those the queues could not take.
    uint64_t recorded() const { return m_recorded.load(); }
    uint64_t lost() const { return m_lost.load(); }

    // --- virtual probes ---
    // The virtual probes over this session's probes, named by channel (none: no virtual probes).
    // Each probe thread of the registry gets its idle readings offered to them, so that their
    // read-outs stay current between runs; the probes replaced go once no thread uses them.
    void setVirtualProbes(std::shared_ptr<vprobe::TVirtualProbes> probes);
    std::shared_ptr<vprobe::TVirtualProbes> virtualProbes() const;
    // On the receiving thread, from a probe's reading callback: queues the reading `repeats`
    // times on the probe's channel, then offers it to the virtual probes, whose readings go as
    // often to their own channels (after the probes' channels). A virtual probe that fails
    // never touches the probe's own reading.
    void deliverProbeReading(const probe::TProbeComm& thread, const core::TDataPointV3* reading,
                             long repeats = 1);

    // Has the readings of `thread` (not started) delivered as those of the connections made
    // here: through the front end's reading callback, the repeat rule and the virtual probes
    // into the queues, a chunk's readings into the channel's queue together at its end.
    void attachDelivery(probe::TProbeComm& thread);

    // Delivery off, probe threads ended, what is queued recorded, recorder and pump stopped. The
    // session stays usable for queries; the destructor does the same.
    void shutdown();

    // Connects the multiplexers of `list` (each up to 5 s) for probes of this session: a
    // multiplexer that connects again has the probes' parsers start afresh. The caller frees the
    // set before the session.
    std::unique_ptr<mux::TMultiMuxSocket> connectMuxes(const std::vector<mux::TSocketInfo>& list,
                                                       const mux::TMuxNotices& notices,
                                                       const mux::TMuxEndpoints& endpoints);

    // Every probe of the session as a front end holds it, in the order of connection.
    std::vector<ProbeRef> probeRefs() const {
        std::vector<ProbeRef> out;
        for (int i = 0, n = probeCount(); i < n; ++i)
            out.push_back(probe(i));
        return out;
    }

    // --- what the window asks of its probes (by channel, the index of the connection) ---
    // The probe's latest reading, its peak in place of the second current in peak mode; false
    // when there is no such probe.
    bool latestReading(int index, core::TDataPointV3& reading) const;
    // The probe reported a rate that `graphRate` cannot use (one that divides it, with
    // allowMultipleRates); false when there is no such probe. Raises below one per fortnight.
    bool needsRateChange(int index, double graphRate, bool allowMultipleRates) const;
    // Between peaks the probe's readings are counted but not stored.
    void setSaveOnlyPeaks(int index, bool on);
    // Readings every probe's link broke or its decoder could not use, since each started.
    uint64_t probeReadingErrors() const;
    // Waits up to `timeoutMs` for the probe to have identified its probe (or given up); false
    // when it has not yet (true at once when there is no such probe).
    bool waitIdentified(int index, uint32_t timeoutMs);

private:
    void record(const std::stop_token& stop);
    void recordPass();
    void reportLost(int channel, uint64_t count, const probe::ProbeSnapshotPtr& probe);
    // What the delivery of one probe made here keeps between its readings, on its receiving
    // thread: inside a chunk its own channel's readings wait in `staged` for the chunk's end;
    // the virtual probes as of generation `virtualsSeen` of m_virtual.
    struct ProbeDelivery {
        std::vector<QueuedReading> staged;
        std::shared_ptr<vprobe::TVirtualProbes> virtuals;
        uint64_t virtualsSeen = 0;
    };
    // The reading callback of a probe made here.
    void onProbeReading(probe::TProbeComm& thread, const core::TDataPointV3* reading,
                        ProbeDelivery& delivery);
    void queueStaged(int channel, std::vector<QueuedReading>& staged);
    // The virtual probes' part of deliverProbeReading.
    void deliverToVirtual(const std::shared_ptr<vprobe::TVirtualProbes>& probes,
                          const probe::TProbeComm& thread, const core::TDataPointV3& reading,
                          long repeats);
    // With m_recorderLock held: `recording` (none: no recording) becomes the one of `channel`.
    using OwnedRecording = std::shared_ptr<data::TDiskDataBuffer>;
    void putRecording(size_t channel, OwnedRecording recording);
    // With m_recorderLock held: the session's own recording that `view` shows; none if not one.
    OwnedRecording ownRecording(const data::TDiskDataBuffer* view) const;

    std::unique_ptr<probe::SerialPump> m_pump;
    probe::TThreadCounter m_counter;
    probe::TThreadList m_probes{m_counter};
    ProbeCallbacks m_callbacks; // set before the first connection, read by the probe threads
    std::atomic<bool> m_repeatSlow{false};

    // One queue per channel, made on first use; the list only grows while the session lives.
    std::mutex m_queuesLock;
    std::vector<std::unique_ptr<ReadingQueue>> m_queues;
    // The queues of the first channels once more, for delivery without the list lock: set once,
    // under it, when the queue is made, and never changed after.
    static constexpr size_t kDirectQueues = 256;
    std::array<std::atomic<ReadingQueue*>, kDirectQueues> m_directQueues{};
    ReadingQueue* queueOf(int channel);

    // The staging lock and flush of every recording the session holds; before the recordings.
    data::RecordingGroup m_recordingGroup;
    // Held by the recorder while it writes the recordings and tells the observers, and by every
    // change of the recordings.
    mutable std::mutex m_recorderLock;
    std::vector<OwnedRecording> m_recordings; // by channel
    std::vector<std::shared_ptr<ReadingObserver>> m_observers;
    std::shared_ptr<ReadingObserver> m_recorderFn; // the setRecorder one, also in m_observers
    std::vector<QueuedReading> m_batch;
    std::atomic<uint64_t> m_recorded{0}, m_lost{0};

    mutable std::mutex m_virtualLock; // guards the pointer; the probes guard themselves
    std::shared_ptr<vprobe::TVirtualProbes> m_virtual;
    // Whether there are virtual probes: a reading looks here before it takes the lock above.
    std::atomic<bool> m_haveVirtual{false};
    // Counts the changes of m_virtual: a probe's delivery takes the pointer anew only when it
    // changed, not under m_virtualLock per reading.
    std::atomic<uint64_t> m_virtualGeneration{1};

    // Wakes the recorder and tells drain() how far it came.
    std::mutex m_wakeLock;
    std::condition_variable m_wake, m_passDone;
    uint64_t m_requested = 0, m_completed = 0;

    std::jthread m_recorderThread; // last: started when all it uses exists
};

} // namespace pyrolog::acquisition
