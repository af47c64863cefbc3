#include "platform/invoker.h"

#include <QCoreApplication>
#include <QEvent>

namespace pyrolog::platform {

namespace {

QEvent::Type wakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

TInvoker::TInvoker(QObject* parent) : QObject(parent) {}

void TInvoker::post(Job job) {
    {
        std::lock_guard lock(m_jobsLock);
        m_jobs.push_back(std::move(job));
    }
    QCoreApplication::postEvent(this, new QEvent(wakeEventType()));
}

void TInvoker::customEvent(QEvent*) {
    // One wake-up per job. The event was made on the posting thread and is not read here: the
    // job comes from the queue, whose mutex orders the hand-over.
    Job job;
    {
        std::lock_guard lock(m_jobsLock);
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    job();
}

} // namespace pyrolog::platform
