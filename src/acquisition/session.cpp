/*
 * Implements the session: connect builds each probe connection and wires its reading callback.
 * Each reading then passes through the repeat rule into a bounded per-channel queue and on to the
 * virtual probes. The recorder thread wakes every tick, or when drain or shutdown asks. On each
 * pass it empties every queue into the channel's recording and then tells the observers. The pass
 * holds m_recorderLock throughout, and so does every change to the recordings or observers, so a
 * change never lands in the middle of a write. drain and record pair up through the ticket
 * counters m_requested and m_completed under m_wakeLock.
 */
#include "acquisition/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/exUtils.h"
#include "data/scratchRecovery.h"
#include "mux/multiMuxSocket.h"
#include "probe/prbCommThread.h"

namespace pyrolog::acquisition {

namespace {
// The recorder looks at the queues at least this often; drain() and the end wake it at once.
constexpr auto recorderTick = std::chrono::milliseconds(20);

// The value a raw operand of a formula ("COM3T") stands for; on the probe's receiving thread,
// which owns the fields read here.
double outputValueOf(const probe::TProbeComm& t, const core::TDataPointV3& r) {
    return vprobe::outputValueOf(*t.Params1, t.lastRawReal2, t.dwl.fcalcLoss1, t.dwl.fcalcLoss2, r);
}

// The per-reading front end as an observer.
class RecorderObserver : public ReadingObserver {
public:
    explicit RecorderObserver(Session::Recorder fn) : m_fn(std::move(fn)) {}
    // One call per reading, in batch order. A reading whose `stored` is false reaches the function
    // as a null pointer, so a sample that was counted but not stored still shows up.
    void readingsRecorded(const RecordedReadings& batch) override {
        const data::TDiskDataBuffer* recording = batch.recording;
        for (const QueuedReading& r : batch.readings)
            m_fn(batch.channel, r.stored ? &r.reading : nullptr, recording);
    }

private:
    // Called on the recorder thread while recordPass holds m_recorderLock, so it must not call
    // session methods that take that lock.
    Session::Recorder m_fn;
};
} // namespace

long readingRepeats(double rateRatio) {
    const double n = std::nearbyint(rateRatio); // halves to even in the default rounding mode
    // Not a number or below one: the reading still goes in once. The cap keeps the conversion
    // defined for ratios no rate setting gives.
    if (!(n >= 1)) return 1;
    // The negated test also catches NaN, since NaN >= 1 is false. Examples: 2.5 gives 2, 3.5 gives
    // 4, 0.4 gives 0 and so 1, and 1e12 is capped to 1e9.
    return long(std::min(n, 1e9));
}

// `mux` stays null, so connect takes the serial-pump path for it.
LinkDescription LinkDescription::serial(std::string portName, std::string device, int channel) {
    LinkDescription d;
    d.portName = std::move(portName);
    d.device = std::move(device);
    d.channel = channel;
    return d;
}

// Names restart per multiplexer: two multiplexers of two ports each give COM0, COM1, COM0, COM1.
// Each description points at `set` and leaves its channel at -1, so connect hands out the next
// free channel.
std::vector<LinkDescription> LinkDescription::muxPorts(const mux::TMultiMuxSocket& set) {
    std::vector<LinkDescription> out;
    for (size_t m = 0; m < set.sockets().size(); ++m)
        for (int port = 0; port < set.sockets()[m]->num_ports; ++port) {
            LinkDescription d;
            d.portName = "COM" + std::to_string(port);
            d.device = set.sockets()[m]->persistent_addr;
            d.mux = &set;
            d.muxIndex = m;
            d.muxPort = port;
            out.push_back(std::move(d));
        }
    return out;
}

// m_pump is declared first and m_recorderThread last, so the recorder starts only after every
// member it touches exists.
Session::Session() : m_pump(probe::SerialPump::create()) {
    if (!m_pump) throw std::runtime_error("The serial port thread did not start.");
    m_recorderThread = std::jthread([this](std::stop_token stop) { record(stop); });
}

Session::~Session() {
    shutdown();
    // A recording a front end still holds outlives the session's group: it leaves it now.
    removeRecordings();
}

void Session::shutdown() {
    // Nothing new is queued once the probe threads are gone; what is queued is recorded before
    // the recorder goes, and the pump goes after every port is released.
    m_probes.DoReading(false);
    m_probes.Stop();
    // A joined jthread is no longer joinable, so the destructor's call after an explicit shutdown
    // skips this step.
    if (m_recorderThread.joinable()) {
        m_recorderThread.request_stop();
        m_wake.notify_all();
        m_recorderThread.join();
    }
    m_probes.Clear();
    // A connection that Clear could not free still counts in Lingering(), and the pump stays alive
    // for it.
    if (m_probes.Lingering() == 0) m_pump.reset();
}

void Session::setProbeCallbacks(ProbeCallbacks callbacks) {
    // The probe threads read them without a lock: they change only while there are none.
    if (m_probes.Count() > 0)
        throw std::logic_error("The probe callbacks are set before the first connection.");
    m_callbacks = std::move(callbacks);
}

int Session::connect(const LinkDescription& description) {
    std::unique_ptr<probe::TProbeLink> link;
    if (description.mux) {
        link = description.mux->portLink(description.muxIndex, description.muxPort);
    } else {
        if (!m_pump) throw std::runtime_error("The serial port thread is stopped.");
        link =
            std::make_unique<probe::TSerialLink>(*m_pump, description.portName, description.device);
    }
    // With three connections made and channel -1, the new probe gets channel 2. The lambdas below
    // capture this number, not the description.
    const int channel = description.channel >= 0 ? description.channel : m_probes.Count();
    probe::ProbeEnvironment env;
    env.threadCounter = &m_counter;
    env.postToMain = m_callbacks.post;
    if (m_callbacks.rateKnown)
        env.offerGraphRate = [this, channel](double) {
            m_callbacks.rateKnown(channel);
            return true;
        };
    if (m_callbacks.problem)
        env.reportProblem = [this, channel](const std::string& message) {
            m_callbacks.problem(channel, message);
        };
    // The user callback starts empty; attachDelivery sets the real one before the thread is
    // listed.
    auto thread = std::make_unique<probe::TProbeComm>(
        description.portName, channel, probe::TUserCallback{}, m_callbacks.baudChange,
        std::move(link), std::move(env), &m_probes);
    attachDelivery(*thread);
    if (m_callbacks.paramsChanged)
        thread->graphBuffer_callback = [this, channel](const params::TProbeParams& p,
                                                       probe::TCallbackReason reason) {
            // The callback gets a copy of its own, named with the 1-based channel ("on channel 1"
            // for channel 0), rather than the thread's parameters.
            auto copy =
                std::make_shared<params::TProbeParams>("on channel " + std::to_string(channel + 1));
            copy->Assign(p);
            m_callbacks.paramsChanged(channel, std::move(copy), reason);
        };
    // The sink captures the shared pointer, which keeps those virtual probes alive for as long as
    // the sink. The empty output callback means idle readings update the virtual probes but queue
    // nothing.
    const auto virtuals = virtualProbes();
    if (virtuals)
        thread->setIdleReadingSink([virtuals](probe::TProbeComm& t, const core::TDataPointV3& r) {
            virtuals->deliver(t.channelID, r, outputValueOf(t, r),
                              [](int, const core::TDataPointV3&) {});
        });
    // Listed only once fully wired; it starts with startProbes.
    m_probes.Add(std::move(thread));
    return channel;
}

probe::ProbeSnapshotPtr Session::snapshot(int index) const {
    return m_probes.snapshotAt(index);
}

void Session::attachDelivery(probe::TProbeComm& thread) {
    // Both callbacks run on the receiving thread under the probe's callback lock.
    auto delivery = std::make_shared<ProbeDelivery>();
    // Both lambdas share one ProbeDelivery through a shared_ptr, so it lives as long as either
    // callback. Running under the probe's callback lock, `staged` needs no lock of its own.
    thread.SetuserCallBack([this, delivery](probe::TProbeComm* t, const core::TDataPointV3* r) {
        onProbeReading(*t, r, *delivery);
    });
    thread.setChunkEndCallback(
        [this, delivery](probe::TProbeComm& t) { queueStaged(t.channelID, delivery->staged); });
}

void Session::onProbeReading(probe::TProbeComm& thread, const core::TDataPointV3* reading,
                             ProbeDelivery& delivery) {
    // The front end sees each decoded reading once, before any repeat, even when its channel is
    // negative and nothing is queued.
    if (reading && m_callbacks.reading) m_callbacks.reading(thread.channelID, *reading);
    // A probe slower than the graph repeats each reading to keep the graph's time base.
    const long repeats = m_repeatSlow ? readingRepeats(thread.GetrateRatio()) : 1;
    const int channel = thread.channelID;
    // Example: a rate ratio of 3 with repeating on queues the reading three times. A null reading
    // becomes a QueuedReading with stored false.
    if (channel >= 0 && repeats > 0) {
        if (thread.inChunk()) // the chunk's readings go into the queue together when it ends
            delivery.staged.insert(delivery.staged.end(), size_t(repeats),
                                   reading ? QueuedReading{*reading, true}
                                           : QueuedReading{{}, false});
        else
            queueOf(channel)->push(reading, size_t(repeats));
    }
    // A reading that is not to be recorded (between peaks) feeds no virtual probe either.
    if (!reading || !m_haveVirtual.load(std::memory_order_acquire)) return;
    // The generation starts at 1 and virtualsSeen at 0, so the first reading of every probe
    // fetches the pointer. After that, only a change made by setVirtualProbes makes it fetch
    // again.
    const uint64_t generation = m_virtualGeneration.load(std::memory_order_acquire);
    if (delivery.virtualsSeen != generation) {
        delivery.virtuals = virtualProbes();
        delivery.virtualsSeen = generation;
    }
    // Each virtual probe's output is queued as many times as the reading itself, so virtual
    // channels keep the same time base.
    deliverToVirtual(delivery.virtuals, thread, *reading, repeats);
}

void Session::queueStaged(int channel, std::vector<QueuedReading>& staged) {
    // The guard empties `staged` even when push throws, so a chunk's readings are never queued
    // twice.
    struct Clear {
        std::vector<QueuedReading>& v;
        ~Clear() { v.clear(); }
    } clear{staged};
    // The whole chunk goes in with one push, as a read-only span.
    if (channel >= 0 && !staged.empty()) queueOf(channel)->push(std::span(std::as_const(staged)));
}

// Precondition: m_recorderLock is held. Putting null past the end changes nothing. Putting a
// recording at channel 3 of an empty list grows the list to four entries, with channels 0 to 2
// null.
void Session::putRecording(size_t channel, OwnedRecording recording) {
    if (m_recordings.size() <= channel) {
        if (!recording) return;
        m_recordings.resize(channel + 1);
    }
    OwnedRecording& slot = m_recordings[channel];
    // Same recording: it stays in the group untouched.
    if (slot == recording) return;
    // The old recording leaves the group before the slot lets go of it.
    if (slot) slot->setGroup(nullptr);
    slot = std::move(recording);
    if (slot) slot->setGroup(&m_recordingGroup);
}

Session::Recording Session::makeRecording(int channel, const data::RecordingRequest& request) {
    if (channel < 0) throw std::invalid_argument("A recording is made for a channel.");
    // Made and prepared before the recorder may see it: no reading goes into half of it.
    OwnedRecording made = data::makeRecording(request);
    // Taking the lock waits out any recorder pass in progress, so the swap never happens in the
    // middle of a write.
    std::lock_guard g(m_recorderLock);
    putRecording(size_t(channel), made);
    return made;
}

std::vector<Session::Recording>
Session::makeRecordings(const std::vector<data::RecordingRequest>& requests) {
    // Every recording is built before the lock is taken, so the recorder is not held up while they
    // are made.
    std::vector<OwnedRecording> made;
    for (const data::RecordingRequest& r : requests)
        made.push_back(data::makeRecording(r));
    std::lock_guard g(m_recorderLock);
    for (size_t c = 0; c < m_recordings.size(); ++c)
        putRecording(c, nullptr);
    m_recordings.clear();
    for (size_t c = 0; c < made.size(); ++c)
        putRecording(c, made[c]);
    // Converts each owning pointer to the read-only form the front ends hold.
    return {made.begin(), made.end()};
}

void Session::adoptRecording(int channel, std::shared_ptr<data::TDiskDataBuffer> recording) {
    // A negative channel is ignored and the recording is not kept.
    if (channel < 0) return;
    std::lock_guard g(m_recorderLock);
    putRecording(size_t(channel), std::move(recording));
}

void Session::removeRecording(int channel) {
    std::lock_guard g(m_recorderLock);
    if (channel < 0 || size_t(channel) >= m_recordings.size()) return;
    putRecording(size_t(channel), nullptr);
    // After the erase, index c holds what was at c+1. recordPass pairs queue c with the recording
    // at index c.
    m_recordings.erase(m_recordings.begin() + channel);
}

void Session::removeRecordings() {
    // Each recording leaves the group before the list is emptied.
    std::lock_guard g(m_recorderLock);
    for (size_t c = 0; c < m_recordings.size(); ++c)
        putRecording(c, nullptr);
    m_recordings.clear();
}

void Session::clearRecordings() {
    std::lock_guard g(m_recorderLock);
    // Null slots are skipped; the list and the group stay as they are.
    for (const OwnedRecording& r : m_recordings)
        if (r) r->Clear();
}

Session::Recording Session::recording(int channel) const {
    std::lock_guard g(m_recorderLock);
    return channel >= 0 && size_t(channel) < m_recordings.size() ? m_recordings[size_t(channel)]
                                                                 : nullptr;
}

size_t Session::recordingCount() const {
    std::lock_guard g(m_recorderLock);
    return m_recordings.size();
}

void Session::endRecordings() {
    std::lock_guard g(m_recorderLock);
    for (const OwnedRecording& r : m_recordings)
        if (r) r->EndRun();
}

Session::OwnedRecording Session::ownRecording(const data::TDiskDataBuffer* view) const {
    // Matches by address only, so a view of a removed recording or one from another session yields
    // null.
    if (!view) return nullptr;
    for (const OwnedRecording& r : m_recordings)
        if (r.get() == view) return r;
    return nullptr;
}

void Session::changeRecording(const data::TDiskDataBuffer* recording,
                              const std::function<void(data::TDiskDataBuffer&)>& change) {
    std::lock_guard g(m_recorderLock);
    // `change` runs under m_recorderLock. A std::mutex is not recursive, so `change` must not call
    // session methods that take it.
    if (const OwnedRecording r = ownRecording(recording)) change(*r);
}

// `channels` is taken by value: the `buffer` set here lives only on this copy.
void Session::describeRuns(std::vector<data::SaveChannel> channels, float msPerPoint) {
    std::lock_guard g(m_recorderLock);
    for (data::SaveChannel& c : channels) {
        const OwnedRecording r = ownRecording(c.recording);
        if (!r) continue;
        c.buffer = r.get();
        data::describeScratchRun(c, msPerPoint);
    }
}

std::function<bool(const data::TProgressCallback&)>
Session::recordingSaver(std::string headerPath, std::vector<data::SaveChannel> channels,
                        data::SaveGlobals globals) const {
    // The owning pointers in `held` are captured by the returned function. This keeps each
    // recording alive through the save even if the session lets go of it meanwhile.
    std::vector<OwnedRecording> held;
    {
        std::lock_guard g(m_recorderLock);
        // Channels whose view is not one of the session's recordings are dropped from the save.
        std::erase_if(channels, [&](data::SaveChannel& c) {
            const OwnedRecording r = ownRecording(c.recording);
            if (!r) return true;
            c.buffer = r.get();
            held.push_back(r);
            return false;
        });
    }
    return [headerPath = std::move(headerPath), channels = std::move(channels),
            globals = std::move(globals),
            held = std::move(held)](const data::TProgressCallback& progress) {
        // The save runs without m_recorderLock, on whichever thread calls it.
        return data::saveRecording(headerPath, channels, globals, progress);
    };
}

void Session::addObserver(std::shared_ptr<ReadingObserver> observer) {
    // A null observer is ignored. Added under the lock, it first hears from the next pass.
    if (!observer) return;
    std::lock_guard g(m_recorderLock);
    m_observers.push_back(std::move(observer));
}

void Session::removeObserver(const std::shared_ptr<ReadingObserver>& observer) {
    // Waiting for the lock waits out a pass that may be calling the observer.
    std::lock_guard g(m_recorderLock);
    std::erase(m_observers, observer);
}

void Session::setRecorder(Recorder recorder) {
    std::lock_guard g(m_recorderLock);
    // The old wrapper is found by pointer identity, so observers added through addObserver are
    // left alone.
    if (m_recorderFn) std::erase(m_observers, m_recorderFn);
    m_recorderFn.reset();
    if (!recorder) return;
    m_recorderFn = std::make_shared<RecorderObserver>(std::move(recorder));
    m_observers.push_back(m_recorderFn);
}

ReadingQueue* Session::queueOf(int channel) {
    // Precondition: channel >= 0, and every caller here checks it. For channels below
    // kDirectQueues, once the queue exists the lookup takes no lock.
    const auto index = size_t(channel);
    if (index < kDirectQueues)
        if (ReadingQueue* q = m_directQueues[index].load(std::memory_order_acquire)) return q;
    std::lock_guard g(m_queuesLock);
    // The first call for channel 5 makes queues 0 to 5 and publishes each in m_directQueues.
    // Channel 300 always goes through m_queuesLock.
    while (m_queues.size() <= index) {
        m_queues.push_back(std::make_unique<ReadingQueue>(kQueueCapacity));
        const size_t made = m_queues.size() - 1;
        if (made < kDirectQueues)
            m_directQueues[made].store(m_queues.back().get(), std::memory_order_release);
    }
    return m_queues[index].get();
}

void Session::deliver(int channel, const core::TDataPointV3* reading) {
    if (channel < 0) return;
    // The queues live as long as the session: the push needs no list lock.
    queueOf(channel)->push(reading);
}

void Session::setVirtualProbes(std::shared_ptr<vprobe::TVirtualProbes> probes) {
    {
        std::lock_guard g(m_virtualLock);
        m_virtual = probes;
        m_haveVirtual = probes != nullptr;
        // The bump makes every ProbeDelivery fetch the new pointer on its next reading.
        m_virtualGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    // Sinks are replaced outside m_virtualLock. Connections made later get their sink in connect.
    for (int i = 0; i < m_probes.Count(); ++i) {
        probe::TProbeComm* t = m_probes.Get(i);
        if (!probes) {
            // Null probes: every listed thread loses its idle sink.
            t->setIdleReadingSink(nullptr);
            continue;
        }
        // The sink keeps the virtual probes alive for as long as the thread may call it.
        t->setIdleReadingSink([probes](probe::TProbeComm& thread, const core::TDataPointV3& r) {
            probes->deliver(thread.channelID, r, outputValueOf(thread, r),
                            [](int, const core::TDataPointV3&) {});
        });
    }
}

std::shared_ptr<vprobe::TVirtualProbes> Session::virtualProbes() const {
    std::lock_guard g(m_virtualLock);
    return m_virtual;
}

void Session::deliverProbeReading(const probe::TProbeComm& thread,
                                  const core::TDataPointV3* reading, long repeats) {
    // Unlike onProbeReading, this path does not stage chunks, and it fetches the virtual probes
    // under m_virtualLock for every reading.
    const int channel = thread.channelID;
    // The repeats of a reading go in under one lock of the channel's queue.
    if (channel >= 0 && repeats > 0) queueOf(channel)->push(reading, size_t(repeats));
    // A reading that is not to be recorded (between peaks) feeds no virtual probe either.
    if (reading && m_haveVirtual.load(std::memory_order_acquire))
        deliverToVirtual(virtualProbes(), thread, *reading, repeats);
}

void Session::deliverToVirtual(const std::shared_ptr<vprobe::TVirtualProbes>& probes,
                               const probe::TProbeComm& thread, const core::TDataPointV3& reading,
                               long repeats) {
    if (!probes || probes->count() == 0) return;
    // Virtual outputs go after the probes' channels. With probeChannels() 4, virtual probe 1 goes
    // to channel 5, and a repeat count of 3 pushes it there three times.
    const int first = probes->probeChannels();
    probes->deliver(thread.channelID, reading, outputValueOf(thread, reading),
                    [&](int i, const core::TDataPointV3& out) {
                        for (long n = 0; n < repeats; ++n)
                            deliver(first + i, &out);
                    });
}

void Session::drain() {
    // After shutdown the recorder is joined, so drain returns at once rather than wait for passes
    // that will not come.
    if (!m_recorderThread.joinable()) return;
    std::unique_lock g(m_wakeLock);
    const uint64_t ticket = ++m_requested;
    m_wake.notify_all();
    // A ticket taken while a pass is already running is above that pass's target, so drain waits
    // for the next full pass. That pass starts after this call and sees every reading queued
    // before it.
    m_passDone.wait(g, [&] { return m_completed >= ticket; });
}

void Session::record(const std::stop_token& stop) {
    for (;;) {
        uint64_t target;
        {
            std::unique_lock g(m_wakeLock);
            // Wakes on a drain ticket or a stop request, and otherwise every 20 ms.
            m_wake.wait_for(g, recorderTick,
                            [&] { return stop.stop_requested() || m_requested > m_completed; });
            target = m_requested;
        }
        // Stop is read before the pass, so the last pass still records whatever was queued when
        // the stop came.
        const bool last = stop.stop_requested();
        recordPass();
        {
            std::lock_guard g(m_wakeLock);
            // Only the tickets read before this pass count as done; later ones wait for the next
            // pass.
            m_completed = target;
        }
        m_passDone.notify_all();
        if (last) return;
    }
}

void Session::reportLost(int channel, uint64_t count, const probe::ProbeSnapshotPtr& probe) {
    // Runs under m_recorderLock from recordPass. The message uses the 1-based channel, and a null
    // snapshot (such as a virtual channel's) leaves out the link.
    m_lost += count;
    core::logEvent("Channel " + std::to_string(channel + 1) +
                   (probe ? " (" + probe->link + ")" : std::string()) + ": " +
                   std::to_string(count) +
                   " readings were not recorded: the recording fell behind (a slow or full disk?)");
    for (const auto& o : m_observers)
        o->readingsLost(channel, count);
}

void Session::recordPass() {
    std::vector<ReadingQueue*> queues;
    {
        std::lock_guard g(m_queuesLock);
        for (auto& q : m_queues)
            queues.push_back(q.get());
    }
    // The probes as they are now, by channel; past the probes' channels come virtual ones.
    std::vector<probe::ProbeSnapshotPtr> probes;
    // Snapshots are taken before m_recorderLock. Channels with no probe stay null, and probes with
    // a negative channel are left out.
    for (auto& s : m_probes.snapshots()) {
        if (s->channel < 0) continue;
        if (probes.size() <= size_t(s->channel)) probes.resize(size_t(s->channel) + 1);
        probes[size_t(s->channel)] = std::move(s);
    }
    std::lock_guard g(m_recorderLock);
    for (size_t channel = 0; channel < queues.size(); ++channel) {
        uint64_t lost = 0;
        // m_batch is a member, refilled per channel, so its storage is reused from pass to pass.
        const size_t taken = queues[channel]->takeAll(m_batch, lost);
        if (lost > 0)
            reportLost(int(channel), lost, channel < probes.size() ? probes[channel] : nullptr);
        if (taken == 0) continue;
        data::TDiskDataBuffer* recording =
            channel < m_recordings.size() ? m_recordings[channel].get() : nullptr;
        try {
            if (recording)
                recording->addPoints(m_batch.size(), [this](size_t i) {
                    return m_batch[i].stored ? &m_batch[i].reading : nullptr;
                });
            RecordedReadings batch;
            batch.channel = int(channel);
            if (channel < probes.size()) batch.probe = probes[channel];
            // The span points into m_batch, which the next channel's takeAll refills, so an
            // observer must copy what it keeps.
            batch.readings = m_batch;
            batch.recording = recording;
            for (const auto& o : m_observers)
                o->readingsRecorded(batch);
        } catch (const std::exception& e) {
            // The channel's recording says why it stopped; the recorder serves the others on.
            core::logEvent(std::string("recording: ") + e.what());
        }
        // Counted after the try block, so a batch whose recording or observer threw still counts
        // as recorded.
        m_recorded += m_batch.size();
    }
}

bool Session::latestReading(int index, core::TDataPointV3& reading) const {
    // The index is the order of connection, not the channel number.
    const probe::TProbeComm* t =
        index >= 0 && index < m_probes.Count() ? m_probes.Get(index) : nullptr;
    if (!t) return false;
    t->getDataPointWithPeak(reading);
    return true;
}

bool Session::needsRateChange(int index, double graphRate, bool allowMultipleRates) const {
    // From the published parameters: the probe thread changes its own while it runs. An online
    // probe has read its rate.
    const auto probe = snapshot(index);
    return probe && probe->online() && probe->params &&
           probe::TProbeComm::rateDiffers(graphRate, probe->params->FuserRate, allowMultipleRates);
}

void Session::setSaveOnlyPeaks(int index, bool on) {
    // Out-of-range indexes are ignored. The flag is written straight into the thread's field.
    if (index >= 0 && index < m_probes.Count()) m_probes.Get(index)->saveOnlyPeaks = on;
}

uint64_t Session::probeReadingErrors() const {
    uint64_t errors = 0;
    // Sums, over every listed connection, its decode errors and its parser's overruns.
    for (int i = 0; i < m_probes.Count(); ++i) {
        const probe::TProbeComm* t = m_probes.Get(i);
        errors += t->decodeErrors() + uint64_t(t->parser->overruns());
    }
    return errors;
}

bool Session::waitIdentified(int index, uint32_t timeoutMs) {
    if (index < 0 || index >= m_probes.Count()) return true;
    // Returns whatever the start event's Wait gives for `timeoutMs`.
    return m_probes.Get(index)->GetStartMonEvent().Wait(timeoutMs);
}

std::unique_ptr<mux::TMultiMuxSocket>
Session::connectMuxes(const std::vector<mux::TSocketInfo>& list, const mux::TMuxNotices& notices,
                      const mux::TMuxEndpoints& endpoints) {
    // The set gets m_probes, so it can reach this session's connections.
    return std::make_unique<mux::TMultiMuxSocket>(list, &m_probes, notices, endpoints);
}

} // namespace pyrolog::acquisition
