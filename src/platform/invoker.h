#pragma once
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace pyrolog::platform {

// Runs jobs handed over from any thread on the thread this object lives on, one job per turn of
// that thread's event loop and in the order they were posted. The jobs pass through this object's
// own queue under a mutex; Qt's event only wakes the receiver. Jobs not run when the object is
// destroyed are dropped with it (their captures are destroyed on the destroying thread).
class TInvoker : public QObject {
public:
    using Job = std::function<void()>;

    explicit TInvoker(QObject* parent = nullptr);

    void post(Job job);

protected:
    void customEvent(QEvent* e) override;

private:
    std::mutex m_jobsLock; // guards m_jobs
    std::deque<Job> m_jobs;
};

} // namespace pyrolog::platform
