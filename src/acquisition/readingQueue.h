#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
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
// on the disk. It holds at most `capacity` readings: past that it counts what it could not take.
class ReadingQueue {
public:
    static constexpr size_t kDefaultCapacity = 10000;

    explicit ReadingQueue(size_t capacity = kDefaultCapacity) : m_capacity(capacity) {}

    // Queues the reading `times` times (none: a sample counted but not stored). False when the
    // queue is full: what did not fit is counted as lost.
    bool push(const core::TDataPointV3* reading, size_t times = 1) {
        std::lock_guard g(m_lock);
        const size_t room = m_capacity - std::min(m_capacity, m_items.size());
        const size_t taken = std::min(room, times);
        m_lost += times - taken;
        for (size_t n = 0; n < taken; ++n)
            m_items.push_back(reading ? QueuedReading{*reading, true} : QueuedReading{{}, false});
        return taken == times;
    }
    // Queues `readings` in order, under one lock; what does not fit is counted as lost. False
    // when the queue is full.
    bool push(std::span<const QueuedReading> readings) {
        std::lock_guard g(m_lock);
        const size_t room = m_capacity - std::min(m_capacity, m_items.size());
        const size_t taken = std::min(room, readings.size());
        m_lost += readings.size() - taken;
        m_items.insert(m_items.end(), readings.begin(), readings.begin() + ptrdiff_t(taken));
        return taken == readings.size();
    }
    // Moves every queued reading into `out` (emptied first) and hands back `out`'s storage for
    // the next readings; the count. `lost` is set to the readings lost since the last call.
    size_t takeAll(std::vector<QueuedReading>& out, uint64_t& lost) {
        out.clear();
        std::lock_guard g(m_lock);
        m_items.swap(out);
        lost = m_lost;
        m_lost = 0;
        return out.size();
    }

private:
    const size_t m_capacity;
    std::mutex m_lock;
    std::vector<QueuedReading> m_items;
    uint64_t m_lost = 0;
};

} // namespace pyrolog::acquisition
