#pragma once
#include <QObject>
#include <functional>

namespace pyrolog::platform {

// Turns the system's polite end requests (SIGTERM, SIGINT, SIGHUP on POSIX: logout, Ctrl+C, a
// service manager) into a call on the main thread, so the program closes as if the user had
// closed its window. Make one, on the main thread, after the application object.
class TTerminationRequest : public QObject {
public:
    explicit TTerminationRequest(std::function<void()> onRequest, QObject* parent = nullptr);
    ~TTerminationRequest() override;

private:
    std::function<void()> m_onRequest;
};

} // namespace pyrolog::platform
