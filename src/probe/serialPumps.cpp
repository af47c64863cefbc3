#include "probe/serialPumps.h"

#include <QTimer>

#include "core/exUtils.h"
#include "platform/invoker.h"
#include "probe/ProbeCommConstants.h"

namespace pyrolog::probe {

// A create or remove request. The caller and the pump share it, so a caller that stopped
// waiting leaves nothing dangling: a port made after the caller gave up is destroyed here.
struct CreateMsg {
    std::string name;
    TRcvDataCallback callback;
    platform::TEvent evt{true, false};
    std::unique_ptr<TCommDrv> port;
    std::mutex lock;
    bool answered = false;
    bool abandoned = false;
};

namespace {

// How often the pump looks whether it is asked to end.
constexpr int quitCheckMs = 20;

// Runs a request on the pump. The request is answered (its caller released) when the job is
// destroyed: after it ran, or unrun when the pump stops first.
void serve(CreateMsg& req, bool create) {
    try {
        if (create) {
            auto port = std::make_unique<TCommDrv>(req.name, nullptr, req.callback);
            std::lock_guard g(req.lock);
            if (req.abandoned) return; // destroyed here, on its own thread
            req.port = std::move(port);
            req.answered = true;
            return;
        }
        std::unique_ptr<TCommDrv> port;
        {
            std::lock_guard g(req.lock);
            port = std::move(req.port);
        }
        if (!port) return;
        try {
            port->Disconnect();
        } catch (...) {
            // the port is going anyway
        }
    } catch (const std::exception& ex) {
        core::logEvent(std::string("serial pump: ") + ex.what());
    } catch (...) {
        core::logEvent("serial pump: unknown error");
    }
}

} // namespace

SerialPump::SerialPump() = default;

SerialPump::~SerialPump() {
    kill();
    wait();
    // The thread's last step takes this lock: its end is ordered before the pump is freed.
    std::lock_guard g(m_targetLock);
}

std::unique_ptr<SerialPump> SerialPump::create() {
    auto pump = std::make_unique<SerialPump>();
    pump->start(QThread::TimeCriticalPriority);
    if (!pump->startEvt.Wait(PUMP_ANSWER_TIMEOUT_MS)) return nullptr;
    return pump;
}

void SerialPump::run() {
    // Without the privilege the system keeps normal priority; the pump still works.
    setPriority(QThread::TimeCriticalPriority);
    auto target = std::make_unique<platform::TInvoker>();
    {
        std::lock_guard g(m_targetLock);
        m_target = target.get();
    }
    // The pump ends itself when asked to: a wake-up written from another thread could meet the
    // event dispatcher closing its descriptor as the thread ends.
    QTimer quitCheck;
    QObject::connect(&quitCheck, &QTimer::timeout, [this] {
        if (isInterruptionRequested()) exit(0);
    });
    quitCheck.start(quitCheckMs);
    startEvt.Set();
    exec();
    {
        std::lock_guard g(m_targetLock);
        m_target = nullptr;
    }
    target.reset(); // drops unanswered requests, releasing their callers
}

bool SerialPump::post(std::shared_ptr<CreateMsg> req, bool create) {
    std::lock_guard g(m_targetLock);
    if (m_target == nullptr) return false;
    std::shared_ptr<void> answer(nullptr, [req](void*) { req->evt.Set(); });
    m_target->post([req, create, answer] { serve(*req, create); });
    return true;
}

std::unique_ptr<TCommDrv> SerialPump::createPort(const std::string& portName,
                                                 TRcvDataCallback callback) {
    auto req = std::make_shared<CreateMsg>();
    req->name = portName;
    req->callback = std::move(callback);
    if (!post(req, true)) return nullptr;
    req->evt.Wait(PUMP_ANSWER_TIMEOUT_MS);
    std::lock_guard g(req->lock);
    if (!req->answered) {
        req->abandoned = true;
        return nullptr;
    }
    return std::move(req->port);
}

void SerialPump::removePort(std::unique_ptr<TCommDrv> port) {
    if (!port) return;
    auto req = std::make_shared<CreateMsg>();
    req->port = std::move(port);
    // With the pump gone nobody else serves the port: it is destroyed right here.
    if (!post(req, false)) return;
    // The request keeps the port: a pump busy for longer destroys it when it gets there, never
    // this thread under the pump's feet.
    if (!req->evt.Wait(PUMP_ANSWER_TIMEOUT_MS))
        core::logEvent("serial pump: a port was not released within " +
                       std::to_string(PUMP_ANSWER_TIMEOUT_MS) +
                       " ms; it goes when the pump is free");
}

void SerialPump::kill() {
    requestInterruption();
}

} // namespace pyrolog::probe
