#pragma once
#include <QObject>
#include <cstdint>
#include <functional>

#include "platform/invoker.h"

namespace pyrolog::platform {

// Receives numbered messages on the thread it lives on (the main thread for windows). Any thread
// may post (returns at once) or send (returns after the handler ran, as a synchronous window
// message does). A send from the receiver's own thread calls the handler directly. Posted and
// sent messages are handled in the order they were given; a sender whose message is dropped
// because the receiver is destroyed is released.
class TMessageTarget : public TInvoker {
public:
    using Handler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    explicit TMessageTarget(Handler handler, QObject* parent = nullptr);

    void post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    void send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

private:
    Handler m_handler;
};

} // namespace pyrolog::platform
