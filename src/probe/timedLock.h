#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pyrolog::probe {

// A lock that can be waited for with a time limit, usable with std::unique_lock. Built on a
// mutex and a condition variable rather than std::timed_mutex, whose timed wait the thread
// sanitizer does not see (it then takes the holder's unlock for an unlock of a free mutex).
class TimedLock {
public:
    void lock() {
        std::unique_lock g(m_lock);
        m_free.wait(g, [this] { return !m_held; });
        m_held = true;
    }
    bool try_lock() {
        std::lock_guard g(m_lock);
        if (m_held) return false;
        m_held = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
        std::unique_lock g(m_lock);
        if (!m_free.wait_for(g, limit, [this] { return !m_held; })) return false;
        m_held = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard g(m_lock);
            m_held = false;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    bool m_held = false;
};

} // namespace pyrolog::probe
