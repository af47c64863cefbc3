#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pyrolog::probe {

// Exclusive use of a probe's boot monitor, taken again by the thread that holds it (a jump inside
// a monitor entry) and given up with a time limit. Only the holder may release it; a release by
// another thread is ignored rather than corrupting the lock.
class MonitorLock {
public:
    bool tryLockFor(uint32_t timeoutMs) {
        const auto self = std::this_thread::get_id();
        std::unique_lock g(m_lock);
        if (m_depth > 0 && m_owner == self) {
            ++m_depth;
            return true;
        }
        if (!m_free.wait_for(g, std::chrono::milliseconds(timeoutMs),
                             [this] { return m_depth == 0; }))
            return false;
        m_owner = self;
        m_depth = 1;
        return true;
    }

    // False when the calling thread does not hold the lock.
    bool unlock() {
        std::lock_guard g(m_lock);
        if (m_depth == 0 || m_owner != std::this_thread::get_id()) return false;
        if (--m_depth == 0) {
            m_owner = {};
            m_free.notify_one();
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

} // namespace pyrolog::probe
