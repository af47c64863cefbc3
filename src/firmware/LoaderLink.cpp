/*
 * deliver() appends bytes under one mutex and wakes waiters; receive() waits there for bytes or a
 * cancel and takes the whole queue, and once cancel() has run every send or receive throws.
 */
#include "firmware/LoaderLink.h"

namespace pyrolog::firmware {

bool QueuedLoaderLink::send(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(m_lock);
        if (m_cancelled) throw LinkCancelledError();
    }
    // A short or negative count from the send function gives false.
    return m_send(bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

std::vector<uint8_t> QueuedLoaderLink::receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_lock);
    m_arrived.wait_for(lock, timeout, [this] { return m_cancelled || !m_queue.empty(); });
    if (m_cancelled) throw LinkCancelledError();
    std::vector<uint8_t> out;
    out.swap(m_queue);
    return out;
}

void QueuedLoaderLink::cancel() {
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    m_arrived.notify_all();
}

void QueuedLoaderLink::deliver(const uint8_t* data, size_t size) {
    std::lock_guard lock(m_lock);
    m_queue.insert(m_queue.end(), data, data + size);
    m_arrived.notify_all();
}

} // namespace pyrolog::firmware
