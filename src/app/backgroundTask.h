#pragma once
// One piece of blocking work run on its own thread, its completion handed back to the owner's
// thread. The owner's window stays responsive while a device takes seconds to answer.

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

namespace pyrolog::app {

class BackgroundTask {
public:
    BackgroundTask() = default;
    // Waits for work still running: nothing it uses may go before it ended.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    bool busy() const { return m_thread != nullptr; }
    // Runs `work` on a new thread, then `done` on the thread that called start (which must run an
    // event loop). False, and nothing runs, while an earlier task is still busy.
    bool start(std::function<void()> work, std::function<void()> done);
    // Blocks until the running work ended; its `done` still follows from the event loop.
    void wait();

private:
    std::unique_ptr<QThread> m_thread;
    QObject m_context;
};

} // namespace pyrolog::app
