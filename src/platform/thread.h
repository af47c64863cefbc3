#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "platform/events.h"
#include "platform/messageQueue.h"

namespace pyrolog::platform {

// A worker thread in the shape the program's threads are written in: a derived class implements
// Execute and polls Terminated (or waits on terminateEvent) to end. The owner calls Terminate and
// WaitFor before destroying it; the destructor only joins a thread that has already finished or
// was never started, and otherwise terminates and waits, since Execute cannot outlive its object.
class TThread {
public:
    explicit TThread(std::string name = {});
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate();
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    // Waits until Execute has returned; false when it had not within timeoutMs.
    bool WaitFor(uint32_t timeoutMs = INFINITE);
    bool Finished() const { return m_finished.IsSet(); }
    bool Started() const { return m_thread.joinable(); }

    TMessageQueue& queue() { return m_queue; }
    TEvent& terminateEvent() { return m_terminateEvent; }
    const std::string& name() const { return m_name; }

protected:
    virtual void Execute() = 0;

private:
    void run();

    std::string m_name;
    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    TEvent m_terminateEvent{true, false};
    TEvent m_finished{true, false};
    TMessageQueue m_queue;
};

} // namespace pyrolog::platform
