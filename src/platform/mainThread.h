#pragma once
#include <QEvent>
#include <QObject>
#include <cstdint>
#include <functional>

namespace pyrolog::platform {

// Receives numbered messages on the thread it lives on (the main thread for windows). Any thread
// may post (returns at once) or send (returns after the handler ran, as a synchronous window
// message does). A send from the receiver's own thread calls the handler directly.
class TMessageTarget : public QObject {
public:
    using Handler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    explicit TMessageTarget(Handler handler, QObject* parent = nullptr);

    void post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    void send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

protected:
    bool event(QEvent* e) override;

private:
    Handler m_handler;
};

// The Qt event type that carries a posted message.
QEvent::Type numberedMessageEventType();

} // namespace pyrolog::platform
