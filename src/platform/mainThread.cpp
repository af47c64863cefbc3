/*
 * Wraps TInvoker so that numbered messages reach one handler on the receiver's thread. post queues
 * a job that calls the handler. send queues the same kind of job from another thread and then
 * blocks until that job has been destroyed.
 */
#include "platform/mainThread.h"

#include <QThread>
#include <memory>

#include "platform/events.h"

namespace pyrolog::platform {

TMessageTarget::TMessageTarget(Handler handler, QObject* parent)
    : TInvoker(parent), m_handler(std::move(handler)) {}

void TMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    TInvoker::post([this, message, wParam, lParam] { m_handler(message, wParam, lParam); });
}

void TMessageTarget::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (QThread::currentThread() == thread()) {
        m_handler(message, wParam, lParam);
        return;
    }
    // Set when the job is destroyed: after the handler ran, or when it was dropped unrun.
    struct Release {
        TEvent done{true, false};
    };
    auto release = std::make_shared<Release>();
    {
        // onDrop holds no pointer; its deleter runs when its last copy, the one inside the job,
        // goes. The braces end the local copy before Wait, or the sender would never be released.
        std::shared_ptr<void> onDrop(nullptr, [release](void*) { release->done.Set(); });
        TInvoker::post(
            [this, message, wParam, lParam, onDrop] { m_handler(message, wParam, lParam); });
    }
    release->done.Wait();
}

} // namespace pyrolog::platform
