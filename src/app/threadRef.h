#pragma once
// A probe thread as a window holds it: the registry and an index, looked up at every use. Once
// the registry is cleared (a connection change) the reference is empty for good, so a window
// never touches a freed thread.

#include <cstdint>

#include "probe/threadList.h"

namespace pyrolog::app {

class TThreadRef {
public:
    TThreadRef(probe::TThreadList& threads, int index)
        : m_threads(&threads), m_index(index), m_generation(threads.generation()) {}
    probe::TProbeComm* get() const {
        if (m_threads->generation() != m_generation || m_index < 0 || m_index >= m_threads->Count())
            return nullptr;
        return m_threads->Get(m_index);
    }
    bool present() const { return m_threads->generation() == m_generation; }
    int index() const { return m_index; }

private:
    probe::TThreadList* m_threads;
    int m_index;
    uint64_t m_generation;
};

} // namespace pyrolog::app
