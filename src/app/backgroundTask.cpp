/*
 * Runs one function on a QThread and its done callback through a connection to m_context, on the
 * thread m_context belongs to. Only one task runs at a time.
 */
#include "app/backgroundTask.h"

namespace pyrolog::app {

BackgroundTask::~BackgroundTask() {
    wait();
}

bool BackgroundTask::start(std::function<void()> work, std::function<void()> done) {
    if (m_thread) return false;
    m_thread.reset(QThread::create(std::move(work)));
    QObject::connect(m_thread.get(), &QThread::finished, &m_context,
                     [this, done = std::move(done)] {
                         // The connection goes with the thread: keep what runs next.
                         const std::function<void()> next = done;
                         // Waits so that the QThread has fully stopped before reset deletes it.
                         m_thread->wait();
                         m_thread.reset();
                         if (next) next();
                     });
    m_thread->start();
    return true;
}

void BackgroundTask::wait() {
    if (m_thread) m_thread->wait();
}

} // namespace pyrolog::app
