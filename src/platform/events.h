#pragma once
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "platform/tick.h"

namespace pyrolog::platform {

struct TEventWaiter;

// An event a thread waits on. Auto-reset: a successful wait consumes the signal, so one waiter
// wakes per Set. Manual-reset: it stays set until Reset and wakes every waiter.
class TEvent {
public:
    explicit TEvent(bool manualReset = false, bool initialState = false);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    bool Wait(uint32_t timeoutMs = INFINITE);
    bool IsSet() const;

private:
    friend int WaitForAny(std::span<TEvent* const> events, uint32_t timeoutMs);
    bool tryConsume();
    void attach(TEventWaiter* w);
    void detach(TEventWaiter* w);

    mutable std::mutex m_lock;
    bool m_signalled;
    const bool m_manualReset;
    std::vector<TEventWaiter*> m_waiters;
};

inline constexpr int WAIT_TIMEOUT = -1;

// Waits until one of the events is set and returns its index (the lowest index when several are),
// consuming it when it is auto-reset; WAIT_TIMEOUT when none was set within timeoutMs.
int WaitForAny(std::span<TEvent* const> events, uint32_t timeoutMs);
inline int WaitForAny(std::initializer_list<TEvent*> events, uint32_t timeoutMs) {
    return WaitForAny(std::span<TEvent* const>(events.begin(), events.size()), timeoutMs);
}

} // namespace pyrolog::platform
