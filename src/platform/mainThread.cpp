#include "platform/mainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace pyrolog::platform {

QEvent::Type numberedMessageEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void TMessageTarget::Reply::finish() {
    {
        std::lock_guard lock(mutex);
        handled = true;
    }
    done.notify_all();
}

TMessageTarget::TMessageTarget(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

TMessageTarget::~TMessageTarget() {
    // A sender still waiting must not wait for ever on a receiver that is gone.
    std::lock_guard lock(m_mutex);
    for (auto& m : m_queue)
        if (m.reply) m.reply->finish();
}

void TMessageTarget::enqueue(Message m) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(m));
        wake = !m_wakePosted;
        m_wakePosted = true;
    }
    if (wake) QCoreApplication::postEvent(this, new QEvent(numberedMessageEventType()));
}

void TMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    enqueue({message, wParam, lParam, nullptr});
}

void TMessageTarget::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (QThread::currentThread() == thread()) {
        m_handler(message, wParam, lParam);
        return;
    }
    auto reply = std::make_shared<Reply>();
    enqueue({message, wParam, lParam, reply});
    std::unique_lock lock(reply->mutex);
    reply->done.wait(lock, [&] { return reply->handled; });
}

void TMessageTarget::customEvent(QEvent*) {
    // The wake-up is the only event this object is given. It was made on the posting thread and
    // is not read here: the messages come from the queue.
    handlePending();
}

void TMessageTarget::handlePending() {
    std::deque<Message> work;
    {
        std::lock_guard lock(m_mutex);
        work.swap(m_queue);
        m_wakePosted = false;
    }
    for (auto& m : work) {
        struct Finish {
            Reply* r;
            ~Finish() {
                if (r) r->finish();
            }
        } finish{m.reply.get()};
        m_handler(m.message, m.wParam, m.lParam);
    }
}

} // namespace pyrolog::platform
