#include "acquisition/session.h"

#include <chrono>
#include <stdexcept>

#include "core/exUtils.h"

namespace pyrolog::acquisition {

namespace {
// The recorder looks at the queues at least this often; drain() and the end wake it at once.
constexpr auto recorderTick = std::chrono::milliseconds(20);

// The value a raw operand of a formula ("COM3T") stands for; on the probe's receiving thread,
// which owns the fields read here.
double outputValueOf(const probe::TProbeComm& t, const core::TDataPointV3& r) {
    return vprobe::outputValueOf(*t.Params1, t.lastRawReal2, t.dwl.fcalcLoss1, t.dwl.fcalcLoss2, r);
}
} // namespace

Session::Session() : m_pump(probe::SerialPump::create()) {
    if (!m_pump) throw std::runtime_error("The serial port thread did not start.");
    m_recorderThread = std::jthread([this](std::stop_token stop) { record(stop); });
}

Session::~Session() {
    shutdown();
}

void Session::shutdown() {
    // Nothing new is queued once the probe threads are gone; what is queued is recorded before
    // the recorder goes, and the pump goes after every port is released.
    m_probes.DoReading(false);
    m_probes.Stop();
    if (m_recorderThread.joinable()) {
        m_recorderThread.request_stop();
        m_wake.notify_all();
        m_recorderThread.join();
    }
    m_probes.Clear();
    if (m_probes.Lingering() == 0) m_pump.reset();
}

std::unique_ptr<probe::TProbeLink> Session::serialLink(const std::string& portName,
                                                       const std::string& devicePath) {
    if (!m_pump) throw std::runtime_error("The serial port thread is stopped.");
    return std::make_unique<probe::TSerialLink>(*m_pump, portName, devicePath);
}

void Session::setRecordings(std::vector<Recording> recordings) {
    std::lock_guard g(m_recorderLock);
    m_recordings.swap(recordings);
}

void Session::setRecorder(Recorder recorder) {
    std::lock_guard g(m_recorderLock);
    m_recorderFn = std::move(recorder);
}

void Session::deliver(int channel, const core::TDataPointV3* reading) {
    if (channel < 0) return;
    std::lock_guard g(m_queuesLock);
    while (m_queues.size() <= size_t(channel))
        m_queues.push_back(std::make_unique<ReadingQueue>());
    m_queues[size_t(channel)]->push(reading);
}

void Session::setVirtualProbes(std::shared_ptr<vprobe::TVirtualProbes> probes) {
    {
        std::lock_guard g(m_virtualLock);
        m_virtual = probes;
    }
    for (int i = 0; i < m_probes.Count(); ++i) {
        probe::TProbeComm* t = m_probes.Get(i);
        if (!probes) {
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
    const int channel = thread.channelID;
    for (long n = 0; n < repeats; ++n)
        deliver(channel, reading);
    // A reading that is not to be recorded (between peaks) feeds no virtual probe either.
    if (!reading) return;
    const auto probes = virtualProbes();
    if (!probes || probes->count() == 0) return;
    const int first = probes->probeChannels();
    probes->deliver(channel, *reading, outputValueOf(thread, *reading),
                    [&](int i, const core::TDataPointV3& out) {
                        for (long n = 0; n < repeats; ++n)
                            deliver(first + i, &out);
                    });
}

void Session::drain() {
    if (!m_recorderThread.joinable()) return;
    std::unique_lock g(m_wakeLock);
    const uint64_t ticket = ++m_requested;
    m_wake.notify_all();
    m_passDone.wait(g, [&] { return m_completed >= ticket; });
}

void Session::record(const std::stop_token& stop) {
    for (;;) {
        uint64_t target;
        {
            std::unique_lock g(m_wakeLock);
            m_wake.wait_for(g, recorderTick,
                            [&] { return stop.stop_requested() || m_requested > m_completed; });
            target = m_requested;
        }
        const bool last = stop.stop_requested();
        recordPass();
        {
            std::lock_guard g(m_wakeLock);
            m_completed = target;
        }
        m_passDone.notify_all();
        if (last) return;
    }
}

void Session::recordPass() {
    std::vector<ReadingQueue*> queues;
    {
        std::lock_guard g(m_queuesLock);
        for (auto& q : m_queues)
            queues.push_back(q.get());
    }
    std::lock_guard g(m_recorderLock);
    for (size_t channel = 0; channel < queues.size(); ++channel) {
        if (queues[channel]->takeAll(m_batch) == 0) continue;
        data::TDiskDataBuffer* recording =
            channel < m_recordings.size() ? m_recordings[channel].get() : nullptr;
        try {
            for (const QueuedReading& r : m_batch) {
                const core::TDataPointV3* reading = r.stored ? &r.reading : nullptr;
                if (recording) recording->AddPoint(reading);
                if (m_recorderFn) m_recorderFn(int(channel), reading, recording);
            }
        } catch (const std::exception& e) {
            // The channel's recording says why it stopped; the recorder serves the others on.
            core::logEvent(std::string("recording: ") + e.what());
        }
        m_recorded += m_batch.size();
    }
}

} // namespace pyrolog::acquisition
