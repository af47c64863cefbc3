/*
 * Runs one thread's event loop that combines epoll readiness on watched descriptors, a min-heap of
 * timers ordered by deadline and then id, and a mutex-guarded queue of posted callbacks whose
 * arrival is signalled through an eventfd. Each pass of run() derives the epoll timeout from the
 * earliest live timer, dispatches descriptor handlers, drains posted work, then fires the timers
 * that are due. Cancelling only erases the callback, and stale heap entries are discarded lazily.
 * Only post and stop take a lock; the timer and watch maps are unguarded.
 */
#include "sim/simLoop.h"

#include <stdexcept>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pyrolog::sim {

TSimLoop::TSimLoop()
    : epfd_(epoll_create1(EPOLL_CLOEXEC)), wakefd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (epfd_ < 0 || wakefd_ < 0)
        throw std::runtime_error("cannot create the simulator's event loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakefd_;
    epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
}

TSimLoop::~TSimLoop() {
    close(wakefd_);
    close(epfd_);
}

// Ids start at 1 and only grow, so 0 never names a timer and cancel(0) erases nothing; equal
// deadlines fire in id order through TEntry's tie-break.
TSimLoop::TimerId TSimLoop::at(SimClock::time_point when, std::function<void()> fn) {
    const TimerId id = nextId_++;
    timers_.emplace(id, std::move(fn));
    heap_.push({when, id});
    return id;
}

TSimLoop::TimerId TSimLoop::after(std::chrono::microseconds delay, std::function<void()> fn) {
    return at(SimClock::now() + delay, std::move(fn));
}

// The heap entry stays; run() discards it once it reaches the top or comes due and finds no
// callback.
void TSimLoop::cancel(TimerId id) {
    timers_.erase(id);
}

void TSimLoop::watch(int fd, std::function<void(uint32_t)> fn) {
    watches_[fd] = std::move(fn);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    // ADD fails for a descriptor that is already registered, so MOD re-registers it; the handler
    // in watches_ is replaced either way.
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

void TSimLoop::unwatch(int fd) {
    watches_.erase(fd);
    epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

void TSimLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(postM_);
        posted_.push_back(std::move(fn));
    }
    const uint64_t one = 1;
    // The eventfd becoming readable makes epoll_wait return, so posted work runs without waiting
    // for a timer or other input.
    [[maybe_unused]] ssize_t n = write(wakefd_, &one, sizeof one);
}

void TSimLoop::stop() {
    // Posted rather than set directly so stop_ is written only on the loop thread, and the write
    // also wakes the loop to see it.
    post([this] { stop_ = true; });
}

bool TSimLoop::onLoopThread() const {
    return std::this_thread::get_id() == loopThread_;
}

void TSimLoop::runPosted() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(postM_);
        // Swapping under the lock lets callbacks post more work without blocking on postM_; such
        // work runs on the next pass.
        work.swap(posted_);
    }
    for (auto& fn : work)
        fn();
}

void TSimLoop::run() {
    loopThread_ = std::this_thread::get_id();
    stop_ = false;
    epoll_event events[64];
    while (!stop_) {
        int timeoutMs = -1;
        // Cancelled entries are popped so they cannot shorten the wait.
        while (!heap_.empty() && !timers_.count(heap_.top().id))
            heap_.pop();
        if (!heap_.empty()) {
            const auto wait = heap_.top().when - SimClock::now();
            // Round up so the loop never spins on a timer that is due in less than a millisecond.
            timeoutMs = static_cast<int>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
        // A timeout of -1 waits without limit for input or a post when no timer is pending.
        const int n = epoll_wait(epfd_, events, 64, timeoutMs);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakefd_) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(wakefd_, &v, sizeof v);
                continue;
            }
            auto it = watches_.find(fd);
            if (it != watches_.end()) {
                auto fn = it->second; // the handler may unwatch its own fd
                fn(events[i].events);
            }
        }
        runPosted();
        const auto now = SimClock::now();
        while (!heap_.empty() && heap_.top().when <= now) {
            const TimerId id = heap_.top().id;
            heap_.pop();
            auto it = timers_.find(id);
            if (it == timers_.end()) continue;
            // Moved out and erased before the call, so the callback may schedule or cancel timers,
            // its own id included.
            auto fn = std::move(it->second);
            timers_.erase(it);
            fn();
        }
    }
    // Runs work posted after the stop request before run() returns.
    runPosted();
}

} // namespace pyrolog::sim
