/*
 * Guards a deque of messages with m_lock and keeps m_ready set exactly while the deque holds any:
 * post sets it, and peek resets it when it takes the last one. wait sleeps on the event and then
 * takes the front message through peek.
 */
#include "platform/messageQueue.h"

namespace pyrolog::platform {

void TMessageQueue::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard g(m_lock);
    m_queue.push_back({message, wParam, lParam});
    m_ready.Set();
}

std::optional<TThreadMessage> TMessageQueue::peek() {
    std::lock_guard g(m_lock);
    if (m_queue.empty()) return std::nullopt;
    TThreadMessage m = m_queue.front();
    m_queue.pop_front();
    if (m_queue.empty()) m_ready.Reset();
    return m;
}

std::optional<TThreadMessage> TMessageQueue::wait(uint32_t timeoutMs) {
    if (!m_ready.Wait(timeoutMs)) return std::nullopt;
    return peek();
}

size_t TMessageQueue::size() const {
    std::lock_guard g(m_lock);
    return m_queue.size();
}

} // namespace pyrolog::platform
