#pragma once
#include <QThread>
#include <memory>
#include <mutex>
#include <string>

#include "platform/events.h"
#include "probe/CommPrtDrv.h"

namespace pyrolog::platform {
class TInvoker;
}

namespace pyrolog::probe {

struct CreateMsg;

// The one thread that creates, serves and destroys every serial port of the program. Received
// bytes are handed to each port's receive callback on this thread, so the packet dispatchers of
// all serial probes run here; it runs at the highest priority the system grants.
class SerialPump : public QThread {
public:
    SerialPump();
    // Stops the thread and waits for it; ports still alive then are the owners' to free.
    ~SerialPump() override;

    // Starts a pump and waits until it takes requests; nothing when it did not within 2000 ms.
    static std::unique_ptr<SerialPump> create();

    // A port for the device path `portName` with `callback` receiving its bytes; not connected
    // yet. Nothing when the port could not be made or the pump did not answer within 2000 ms.
    std::unique_ptr<TCommDrv> createPort(const std::string& portName, TRcvDataCallback callback);
    // Disconnects and destroys the port on the pump thread; returns after the pump did so or after
    // 2000 ms, whichever comes first. In the second case the pump destroys the port later, and its
    // callback may still run until then: the owner's callback must guard its target.
    void removePort(std::unique_ptr<TCommDrv> port);
    void kill();

    platform::TEvent startEvt{true, false};

protected:
    void run() override;

private:
    bool post(std::shared_ptr<CreateMsg> req, bool create);

    std::mutex m_targetLock;
    platform::TInvoker* m_target = nullptr;
};

} // namespace pyrolog::probe
