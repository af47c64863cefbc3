#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/events.h"
#include "probe/probeSnapshot.h"

namespace pyrolog::probe {

class TProbeComm;

// Counts running probe threads so that close-down can wait until all of them are gone.
class TThreadCounter {
public:
    void Inc();
    void Dec();
    bool WaitForZero(uint32_t timeoutMs) { return m_event.Wait(timeoutMs); }
    int32_t count() const;

private:
    mutable std::mutex m_lock;
    int32_t m_count = 0;
    platform::TEvent m_event{true, true}; // set while the count is zero
};

// The registry of probe threads. It owns them; Clear ends them all. The list is changed on the
// thread that owns the registry (the session's); a multiplexer's receive thread walks it at the
// same time (ResetParsers), so every change and every walk takes m_listLock.
class TThreadList {
public:
    explicit TThreadList(TThreadCounter& counter);
    // Ends every thread and joins it, however long that takes.
    ~TThreadList();

    void Add(std::unique_ptr<TProbeComm> thread);
    TProbeComm* Get(int index) const;
    // Puts a thread in the place of the one at index and hands the old one back to the caller,
    // whose freeing ends and joins it.
    std::unique_ptr<TProbeComm> Put(int index, std::unique_ptr<TProbeComm> thread);
    int Count() const;
    // The snapshot of the thread at index (none past the end), and of every listed thread:
    // taken under the list's lock, so a thread that a Clear on another thread frees meanwhile
    // is never touched.
    ProbeSnapshotPtr snapshotAt(int index) const;
    std::vector<ProbeSnapshotPtr> snapshots() const;
    TProbeComm* findId(const std::string& id) const;
    TProbeComm* findByPortName(const std::string& name) const;
    void Start();
    // Ends every thread and waits up to 5000 ms in all for them to end; the threads stay listed.
    // True when all of them ended.
    bool Stop();
    // Ends every thread and waits up to 5000 ms for them; each thread that ended is freed. A thread
    // still running then is reported and kept alive (never freed under its own feet); the next
    // Clear or the destructor waits for it again.
    void Clear();
    // Raised by every Clear: a holder of an index into the list sees that its thread is gone.
    uint64_t generation() const { return m_generation.load(); }
    // Threads that did not end when last told to.
    int Lingering() const { return static_cast<int>(m_lingering.size()); }
    void ResetParsers();

    // Switching off returns only when no probe is still inside the reading callback, so that no
    // reading reaches it afterwards.
    void DoReading(bool read);
    bool IsReading() const;
    bool IsActive(int32_t bit) const;
    void SetActive(int32_t bit, bool state);
    bool AllThreadsActive() const { return true; }

    // A barrier over the listed threads: each one that reaches it calls IncWaiting; the last of
    // them sets waitEvent (auto-reset) and the count starts again.
    void IncWaiting();
    bool IsWaitRequested() const { return false; }
    platform::TEvent& waitEvent() { return m_waitEvent; }

private:
    // The threads the list holds now, for a walk outside the lock.
    std::vector<TProbeComm*> listed() const;

    TThreadCounter& m_counter;
    mutable std::shared_mutex m_listLock; // guards m_list
    std::vector<std::unique_ptr<TProbeComm>> m_list;
    std::vector<std::unique_ptr<TProbeComm>> m_lingering;
    std::atomic<uint64_t> m_generation{0}; // read from any thread that holds a ProbeRef
    // Read with every reading by each receiving thread: plain atomics, so that the 64 probes of a
    // plant do not meet on one lock. A thread reads the switch under its own callback lock, which
    // DoReading(false) then waits for: no reading passes it after the switch-off returned.
    std::atomic<int32_t> m_activeThreads{0};
    std::atomic<bool> m_readData{false};
    // The barrier: the count and the number of threads it waits for, both under m_waitLock.
    std::mutex m_waitLock;
    int32_t m_waitCount = 0;
    int32_t m_waitTarget = 0;
    platform::TEvent m_waitEvent{false, false};
    void setWaitTarget();
};

} // namespace pyrolog::probe
