#pragma once
#include <mutex>

namespace pyrolog::probe {

// Stands between a transport's receive callback and the object it feeds. The transport may call
// on after its owner let go of it (a removal the pump had not served in time); once closed, the
// gate lets nothing through, and close() returns only after a call in progress has left.
class ReceiveGate {
public:
    template <class F> void pass(F&& f) {
        std::lock_guard g(m_lock);
        if (m_open) f();
    }
    void close() {
        std::lock_guard g(m_lock);
        m_open = false;
    }

private:
    std::mutex m_lock;
    bool m_open = true;
};

} // namespace pyrolog::probe
