#include "platform/mainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace pyrolog::platform {

namespace {

class TNumberedMessageEvent : public QEvent {
public:
    TNumberedMessageEvent(uint32_t m, uintptr_t w, intptr_t l)
        : QEvent(numberedMessageEventType()), message(m), wParam(w), lParam(l) {}
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

} // namespace

QEvent::Type numberedMessageEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TMessageTarget::TMessageTarget(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

void TMessageTarget::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    QCoreApplication::postEvent(this, new TNumberedMessageEvent(message, wParam, lParam));
}

void TMessageTarget::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (QThread::currentThread() == thread()) {
        m_handler(message, wParam, lParam);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, message, wParam, lParam] { m_handler(message, wParam, lParam); },
        Qt::BlockingQueuedConnection);
}

bool TMessageTarget::event(QEvent* e) {
    if (e->type() == numberedMessageEventType()) {
        auto* m = static_cast<TNumberedMessageEvent*>(e);
        m_handler(m->message, m->wParam, m->lParam);
        return true;
    }
    return QObject::event(e);
}

} // namespace pyrolog::platform
