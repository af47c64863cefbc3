#include "probe/serialPumps.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "core/exUtils.h"
#include "probe/ProbeCommConstants.h"

namespace pyrolog::probe {

namespace {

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

class TPumpEvent : public QEvent {
public:
    TPumpEvent(uint32_t message, std::shared_ptr<CreateMsg> request)
        : QEvent(static_cast<QEvent::Type>(message)), req(std::move(request)) {}
    // A request dropped unanswered (the pump is stopping) releases its caller at once.
    ~TPumpEvent() override { req->evt.Set(); }

    std::shared_ptr<CreateMsg> req;
};

class TPumpTarget : public QObject {
public:
    bool event(QEvent* e) override {
        const auto type = static_cast<uint32_t>(e->type());
        if (type != WM_PUMP_CREATE_PORT && type != WM_PUMP_REMOVE_PORT) return QObject::event(e);
        CreateMsg& req = *static_cast<TPumpEvent*>(e)->req;
        try {
            if (type == WM_PUMP_CREATE_PORT)
                createPort(req);
            else
                removePort(req);
        } catch (const std::exception& ex) {
            core::logEvent(std::string("serial pump: ") + ex.what());
        } catch (...) {
            core::logEvent("serial pump: unknown error");
        }
        req.evt.Set();
        return true;
    }

private:
    static void createPort(CreateMsg& req) {
        auto port = std::make_unique<TCommDrv>(req.name, nullptr, req.callback);
        std::lock_guard g(req.lock);
        if (req.abandoned) return; // destroyed here, on its own thread
        req.port = std::move(port);
        req.answered = true;
    }

    static void removePort(CreateMsg& req) {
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
        port.reset();
    }
};

} // namespace

SerialPump::SerialPump() = default;

SerialPump::~SerialPump() {
    kill();
    wait();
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
    auto target = std::make_unique<TPumpTarget>();
    {
        std::lock_guard g(m_targetLock);
        m_target = target.get();
    }
    startEvt.Set();
    exec();
    {
        std::lock_guard g(m_targetLock);
        m_target = nullptr;
    }
    target.reset(); // drops unanswered requests, releasing their callers
}

bool SerialPump::post(std::unique_ptr<QEvent> event) {
    std::lock_guard g(m_targetLock);
    if (m_target == nullptr) return false;
    QCoreApplication::postEvent(m_target, event.release());
    return true;
}

std::unique_ptr<TCommDrv> SerialPump::createPort(const std::string& portName,
                                                 TRcvDataCallback callback) {
    auto req = std::make_shared<CreateMsg>();
    req->name = portName;
    req->callback = std::move(callback);
    if (!post(std::make_unique<TPumpEvent>(WM_PUMP_CREATE_PORT, req))) return nullptr;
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
    if (!post(std::make_unique<TPumpEvent>(WM_PUMP_REMOVE_PORT, req))) return;
    // The request keeps the port: a pump busy for longer destroys it when it gets there, never
    // this thread under the pump's feet.
    if (!req->evt.Wait(PUMP_ANSWER_TIMEOUT_MS))
        core::logEvent("serial pump: a port was not released within " +
                       std::to_string(PUMP_ANSWER_TIMEOUT_MS) +
                       " ms; it goes when the pump is free");
}

void SerialPump::kill() {
    quit();
}

} // namespace pyrolog::probe
