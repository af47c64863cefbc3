#pragma once
// The acquisition session: it owns the serial pump, the probe threads, every channel's recording
// and the way every reading takes from the receiving thread to it. A reading is queued per channel
// on the thread that decoded it; the recorder thread takes the queues and writes each reading into
// its channel's recording (staging, ring and disk), so the pump never waits on a disk. The window
// logic and the command-line front end drive the same session and hold the recordings only to
// show, end and save them.
//
// Lifetime: the destructor switches delivery off, ends and joins the probe threads, lets the
// recorder finish what is queued and joins it, and only then frees anything.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/readingQueue.h"
#include "data/DataBuffer.h"
#include "probe/prbCommThread.h"
#include "probe/serialPumps.h"
#include "vprobe/vprobes.h"

namespace pyrolog::acquisition {

class Session {
public:
    // Told of every reading on the recorder thread, once it is in its channel's recording: the
    // channel, its reading (none for a sample that is counted but not stored) and the recording
    // (none for a channel without one).
    using Recorder = std::function<void(int channel, const core::TDataPointV3* reading,
                                        data::TDiskDataBuffer* recording)>;
    using Recording = std::shared_ptr<data::TDiskDataBuffer>;

    // Starts the serial pump and the recorder thread; raises when the pump does not start.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    probe::TThreadCounter& threadCounter() { return m_counter; }
    probe::TThreadList& probes() { return m_probes; }

    // A serial link for a probe thread: `portName` is its COMn name, `devicePath` what is opened.
    std::unique_ptr<probe::TProbeLink> serialLink(const std::string& portName,
                                                  const std::string& devicePath);

    // --- readings ---
    // The recording of each channel, by channel (a null one, or none past the end: the channel's
    // readings are not kept). Returns once the recorder writes into none of the recordings before,
    // so that they may be changed, regrouped or let go.
    void setRecordings(std::vector<Recording> recordings);
    // Sets who is told of the readings; returns once the recorder is in no call of the one
    // before, so the objects that one used may go.
    void setRecorder(Recorder recorder);
    // Switches delivery from the probe threads on or off; off returns once no probe thread is
    // still delivering.
    void setReading(bool on) { m_probes.DoReading(on); }
    bool reading() const { return m_probes.IsReading(); }
    // On the receiving thread: queues a reading of a channel. Never waits on the recorder.
    void deliver(int channel, const core::TDataPointV3* reading);
    // Returns once every reading queued before the call has been recorded.
    void drain();
    // Readings recorded since the session started.
    uint64_t recorded() const { return m_recorded.load(); }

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

    // --- probe threads ---
    // Ends the probe threads and joins them (at most 5000 ms); they stay listed.
    void stopProbes() { m_probes.Stop(); }
    // Ends the probe threads and frees those that ended.
    void closeProbes() { m_probes.Clear(); }
    // Delivery off, probe threads ended, what is queued recorded, recorder and pump stopped. The
    // session stays usable for queries; the destructor does the same.
    void shutdown();

private:
    void record(const std::stop_token& stop);
    void recordPass();

    std::unique_ptr<probe::SerialPump> m_pump;
    probe::TThreadCounter m_counter;
    probe::TThreadList m_probes{m_counter};

    // One queue per channel, made on first use; the list only grows while the session lives.
    std::mutex m_queuesLock;
    std::vector<std::unique_ptr<ReadingQueue>> m_queues;

    // Held by the recorder while it writes the recordings and calls the recorder function.
    std::mutex m_recorderLock;
    std::vector<Recording> m_recordings;
    Recorder m_recorderFn;
    std::vector<QueuedReading> m_batch;
    std::atomic<uint64_t> m_recorded{0};

    mutable std::mutex m_virtualLock; // guards the pointer; the probes guard themselves
    std::shared_ptr<vprobe::TVirtualProbes> m_virtual;

    // Wakes the recorder and tells drain() how far it came.
    std::mutex m_wakeLock;
    std::condition_variable m_wake, m_passDone;
    uint64_t m_requested = 0, m_completed = 0;

    std::jthread m_recorderThread; // last: started when all it uses exists
};

} // namespace pyrolog::acquisition
