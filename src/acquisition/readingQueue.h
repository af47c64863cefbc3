#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/dataPoint.h"

namespace pyrolog::acquisition {

// One reading on its way to the recorder; `stored` is false for a sample that is counted but not
// kept (a peak-only recording between peaks).
struct QueuedReading {
    core::TDataPointV3 reading;
    bool stored = true;
};

// The readings of one channel between the thread that receives them and the recorder thread. A
// short lock guards a vector that the recorder swaps out whole, so the receiving side never waits
// on the disk.
class ReadingQueue {
public:
    void push(const core::TDataPointV3* reading) {
        std::lock_guard g(m_lock);
        if (reading)
            m_items.push_back({*reading, true});
        else
            m_items.push_back({{}, false});
    }
    // Moves every queued reading into `out` (emptied first); the count.
    size_t takeAll(std::vector<QueuedReading>& out) {
        out.clear();
        std::lock_guard g(m_lock);
        m_items.swap(out);
        return out.size();
    }

private:
    std::mutex m_lock;
    std::vector<QueuedReading> m_items;
};

} // namespace pyrolog::acquisition
