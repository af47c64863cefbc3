// The registry of probe threads and the counter that close-down waits on.
#include "probe/prbCommThread.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "platform/mainThread.h"
#include "platform/tick.h"
#include "probe/ProbeCommConstants.h"
#include "probe/prbCommDetail.h"
#include "probe/serialPumps.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;
using namespace commdetail;

// ---- thread counter

void TThreadCounter::Inc() {
    std::lock_guard g(m_lock);
    // The event is reset under the same lock Dec sets it under, so it is clear whenever the count
    // is above zero.
    m_event.Reset();
    ++m_count;
}

void TThreadCounter::Dec() {
    std::lock_guard g(m_lock);
    // An extra Dec never takes the count below zero; at zero it sets the event again.
    if (m_count > 0) --m_count;
    if (m_count == 0) m_event.Set();
}

int32_t TThreadCounter::count() const {
    std::lock_guard g(m_lock);
    return m_count;
}

// ---- registry

void TThreadList::Add(std::unique_ptr<TProbeComm> thread) {
    {
        std::unique_lock g(m_listLock);
        m_list.push_back(std::move(thread));
    }
    // The barrier waits for every listed thread, so its target follows the list length; it is set
    // after m_listLock is released, because Count takes that lock itself.
    setWaitTarget();
}

std::unique_ptr<TProbeComm> TThreadList::Put(int index, std::unique_ptr<TProbeComm> thread) {
    std::unique_lock g(m_listLock);
    // The swap leaves the old thread in `thread`, so it is freed by the caller after the lock is
    // released; a bad index throws.
    std::swap(m_list.at(static_cast<size_t>(index)), thread);
    return thread;
}

TProbeComm* TThreadList::Get(int index) const {
    std::shared_lock g(m_listLock);
    // The pointer outlives the lock; it stays valid only until a Put or Clear takes that thread
    // off the list.
    return m_list.at(static_cast<size_t>(index)).get();
}

int TThreadList::Count() const {
    std::shared_lock g(m_listLock);
    return static_cast<int>(m_list.size());
}

ProbeSnapshotPtr TThreadList::snapshotAt(int index) const {
    std::shared_lock g(m_listLock);
    // A negative or too-large index gives null instead of throwing as Get does.
    if (index < 0 || size_t(index) >= m_list.size()) return nullptr;
    return m_list[size_t(index)]->snapshot();
}

std::vector<ProbeSnapshotPtr> TThreadList::snapshots() const {
    std::shared_lock g(m_listLock);
    std::vector<ProbeSnapshotPtr> out;
    out.reserve(m_list.size());
    for (const auto& t : m_list)
        out.push_back(t->snapshot());
    return out;
}

std::vector<TProbeComm*> TThreadList::listed() const {
    std::shared_lock g(m_listLock);
    std::vector<TProbeComm*> out;
    out.reserve(m_list.size());
    for (const auto& t : m_list)
        out.push_back(t.get());
    return out;
}

void TThreadList::setWaitTarget() {
    const int32_t target = Count();
    std::lock_guard g(m_waitLock);
    m_waitTarget = target;
}

void TThreadList::IncWaiting() {
    std::lock_guard g(m_waitLock);
    // With three threads listed, the third call brings the count to 3, sets the event and restarts
    // at 0; with an empty list the target is 0, so every call sets it.
    if (++m_waitCount >= m_waitTarget) {
        m_waitCount = 0;
        m_waitEvent.Set();
    }
}

TProbeComm* TThreadList::findId(const std::string& id) const {
    // Compared case-insensitively, walking a copy of the list so that no lock is held while each
    // thread is asked for its ID.
    const std::string wanted = upper(id);
    for (TProbeComm* t : listed())
        if (upper(t->ID()) == wanted) return t;
    return nullptr;
}

TProbeComm* TThreadList::findByPortName(const std::string& name) const {
    // Only the part before the first colon counts, upper-cased: "com3:x" finds the thread whose
    // PortName is "COM3"; PortName itself is compared as stored.
    const std::string wanted = upper(name.substr(0, name.find(':')));
    for (TProbeComm* t : listed())
        if (t->PortName == wanted) return t;
    return nullptr;
}

void TThreadList::Start() {
    for (TProbeComm* t : listed())
        t->Start();
}

TThreadList::TThreadList(TThreadCounter& counter) : m_counter(counter) {}

TThreadList::~TThreadList() {
    Clear();
    // Joined, not freed under a running thread: a thread that will not end keeps the close-down
    // waiting rather than crash it.
    m_lingering.clear();
}

namespace {

// Tells every thread to end, then waits up to 5000 ms in all; false when one is still running.
template <class Threads> bool stopAll(const Threads& threads) {
    // Every thread is told first so that they all wind down at once, not one after another.
    for (const auto& t : threads)
        t->kill();
    const uint32_t start = GetTickCount();
    bool all = true;
    for (const auto& t : threads) {
        // The 5000 ms are shared: each wait gets what is left, 0 once it is spent; after 4200 ms
        // of earlier waits the next thread gets 800 ms.
        const uint32_t spent = GetTickCount() - start;
        // WaitFor comes before && so that every thread is still waited for after one failed.
        all = t->WaitFor(spent < 5000 ? 5000 - spent : 0) && all;
    }
    return all;
}

} // namespace

bool TThreadList::Stop() {
    return stopAll(listed());
}

void TThreadList::Clear() {
    ++m_generation;
    {
        std::unique_lock g(m_listLock);
        // Moved aside, not freed: the threads are waited for outside m_listLock, so snapshot
        // readers are not held up for up to 5000 ms.
        std::move(m_list.begin(), m_list.end(), std::back_inserter(m_lingering));
        m_list.clear();
    }
    setWaitTarget();
    if (m_lingering.empty()) return;
    // Threads left over from an earlier Clear are told and waited for again as well.
    stopAll(m_lingering);
    // A thread never started or already finished is freed; the rest stay for the next Clear or the
    // destructor.
    std::erase_if(m_lingering, [](const auto& t) { return !t->Started() || t->Finished(); });
    for (const auto& t : m_lingering)
        core::logEvent("The probe thread on " + t->PortName +
                       " did not end in time; it is left running until it ends.");
}

void TThreadList::ResetParsers() {
    // Under the lock: a thread taken off the list by Clear is not freed while its parser resets.
    std::shared_lock g(m_listLock);
    for (const auto& t : m_list)
        t->parser->reset();
}

void TThreadList::DoReading(bool read) {
    m_readData.store(read);
    // The switch is stored first; each waitForCallback then waits out a reading already inside the
    // callback.
    if (!read)
        for (TProbeComm* t : listed())
            t->waitForCallback();
}

bool TThreadList::IsReading() const {
    return m_readData.load();
}

bool TThreadList::IsActive(int32_t bit) const {
    return (m_activeThreads.load() & bit) != 0;
}

void TThreadList::SetActive(int32_t bit, bool state) {
    // Mostly already so (every reading of a run says it again): a look, and no write.
    if (((m_activeThreads.load(std::memory_order_relaxed) & bit) != 0) == state) return;
    // fetch_or and fetch_and change only this bit, so threads setting different bits at once keep
    // each other's changes.
    if (state)
        m_activeThreads.fetch_or(bit);
    else
        m_activeThreads.fetch_and(~bit);
}

} // namespace pyrolog::probe
