#pragma once
#include <QEvent>
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pyrolog::platform {

// Receives numbered messages on the thread it lives on (the main thread for windows). Any thread
// may post (returns at once) or send (returns after the handler ran, as a synchronous window
// message does). A send from the receiver's own thread calls the handler directly. Posted and
// sent messages are handled in the order they were given.
class TMessageTarget : public QObject {
public:
    using Handler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    explicit TMessageTarget(Handler handler, QObject* parent = nullptr);
    ~TMessageTarget() override;

    void post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    void send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

protected:
    // Qt only wakes the receiver; the messages themselves pass through this object's own queue,
    // so the hand-over between threads is a plain mutex that every tool can follow.
    void customEvent(QEvent* e) override;

private:
    struct Reply {
        std::mutex mutex;
        std::condition_variable done;
        bool handled = false;
        void finish();
    };
    struct Message {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        std::shared_ptr<Reply> reply; // set for a send: the sender waits on it
    };

    void enqueue(Message m);
    void handlePending();

    Handler m_handler;
    std::mutex m_mutex; // guards m_queue and m_wakePosted
    std::deque<Message> m_queue;
    bool m_wakePosted = false;
};

// The Qt event type that wakes a receiver.
QEvent::Type numberedMessageEventType();

} // namespace pyrolog::platform
