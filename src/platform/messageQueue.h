#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/events.h"

namespace pyrolog::platform {

// One numbered message with its two parameters, as the main thread hands requests to a worker.
struct TThreadMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// A thread's own message queue: any thread posts, the owner peeks. `event()` is set while messages
// are waiting, so the owner's waits can wake on it together with its other events.
class TMessageQueue {
public:
    TMessageQueue() : m_ready(true, false) {}

    void post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Takes the oldest message, if any.
    std::optional<TThreadMessage> peek();
    // Waits up to timeoutMs for a message and takes it.
    std::optional<TThreadMessage> wait(uint32_t timeoutMs);
    size_t size() const;
    TEvent& event() { return m_ready; }

private:
    mutable std::mutex m_lock;
    std::deque<TThreadMessage> m_queue;
    TEvent m_ready; // manual-reset: set exactly while m_queue is not empty
};

} // namespace pyrolog::platform
