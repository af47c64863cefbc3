#pragma once
// The one event-loop thread of the stand-in devices: epoll over the pty masters plus a timer heap.
// Every device object lives on this thread; other threads reach it through post().
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pyrolog::sim {

using SimClock = std::chrono::steady_clock;

class TSimLoop {
public:
    using TimerId = uint64_t;
    TSimLoop();
    ~TSimLoop();
    TSimLoop(const TSimLoop&) = delete;
    TSimLoop& operator=(const TSimLoop&) = delete;

    TimerId at(SimClock::time_point when, std::function<void()> fn);
    TimerId after(std::chrono::microseconds delay, std::function<void()> fn);
    void cancel(TimerId id);

    // Level-triggered readiness for input; fn gets the epoll event bits.
    void watch(int fd, std::function<void(uint32_t)> fn);
    void unwatch(int fd);

    void post(std::function<void()> fn); // thread-safe
    void run();                          // until stop()
    void stop();                         // thread-safe
    bool onLoopThread() const;

private:
    struct TEntry {
        SimClock::time_point when;
        TimerId id;
        bool operator>(const TEntry& o) const {
            return when > o.when || (when == o.when && id > o.id);
        }
    };
    int epfd_ = -1;
    int wakefd_ = -1;
    TimerId nextId_ = 1;
    std::priority_queue<TEntry, std::vector<TEntry>, std::greater<>> heap_;
    std::unordered_map<TimerId, std::function<void()>> timers_;
    std::unordered_map<int, std::function<void(uint32_t)>> watches_;
    std::mutex postM_;
    std::vector<std::function<void()>> posted_;
    bool stop_ = false;
    std::thread::id loopThread_;
    void runPosted();
};

} // namespace pyrolog::sim
