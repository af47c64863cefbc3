/*
 * TEvent keeps a signalled flag and a list of attached waiters, both under its own mutex.
 * WaitForAny attaches one stack-held TEventWaiter to every event, polls the events with
 * tryConsume, and sleeps on the waiter's condition variable until a Set marks it woken. Wait is
 * WaitForAny over a single event. Set takes the event lock first and then each waiter's lock.
 */
#include "platform/events.h"

#include <algorithm>
#include <chrono>

namespace pyrolog::platform {

struct TEventWaiter {
    std::mutex lock;
    std::condition_variable cv;
    // Records that a Set happened even before the waiter sleeps, and guards the condition-variable
    // waits against spurious wake-ups.
    bool woken = false;
};

TEvent::TEvent(bool manualReset, bool initialState)
    : m_signalled(initialState), m_manualReset(manualReset) {}

TEvent::~TEvent() = default;

void TEvent::Set() {
    std::lock_guard g(m_lock);
    m_signalled = true;
    // Every attached waiter is woken, even for an auto-reset event. The waiters then race in
    // tryConsume; only one takes the signal, and the others loop back to sleep.
    for (TEventWaiter* w : m_waiters) {
        std::lock_guard wg(w->lock);
        w->woken = true;
        w->cv.notify_one();
    }
}

void TEvent::Reset() {
    std::lock_guard g(m_lock);
    m_signalled = false;
}

bool TEvent::IsSet() const {
    std::lock_guard g(m_lock);
    return m_signalled;
}

bool TEvent::Wait(uint32_t timeoutMs) {
    TEvent* self = this;
    return WaitForAny(std::span<TEvent* const>(&self, 1), timeoutMs) == 0;
}

bool TEvent::tryConsume() {
    std::lock_guard g(m_lock);
    if (!m_signalled) return false;
    // A manual-reset event stays set, so every waiter that polls it succeeds.
    if (!m_manualReset) m_signalled = false;
    return true;
}

void TEvent::attach(TEventWaiter* w) {
    std::lock_guard g(m_lock);
    m_waiters.push_back(w);
}

void TEvent::detach(TEventWaiter* w) {
    std::lock_guard g(m_lock);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

int WaitForAny(std::span<TEvent* const> events, uint32_t timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    TEventWaiter waiter;
    // Attach before looking, so a Set between the look and the sleep still wakes us.
    for (TEvent* e : events)
        e->attach(&waiter);
    int found = WAIT_TIMEOUT;
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->tryConsume()) {
                found = static_cast<int>(i);
                break;
            }
        }
        // A timeout of 0 makes a single poll with no sleep.
        if (found != WAIT_TIMEOUT || timeoutMs == 0) break;
        std::unique_lock wl(waiter.lock);
        if (timeoutMs == INFINITE) {
            waiter.cv.wait(wl, [&] { return waiter.woken; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
            wl.unlock();
            // One last look: an event set exactly at the deadline still counts.
            for (size_t i = 0; i < events.size() && found == WAIT_TIMEOUT; ++i)
                if (events[i]->tryConsume()) found = static_cast<int>(i);
            break;
        }
        // Cleared before the next poll. A Set arriving after this sets it again, so that Set is
        // not lost.
        waiter.woken = false;
    }
    // The waiter lives on this stack frame, so it must leave every list before returning, or a
    // later Set would touch a dead object.
    for (TEvent* e : events)
        e->detach(&waiter);
    return found;
}

} // namespace pyrolog::platform
