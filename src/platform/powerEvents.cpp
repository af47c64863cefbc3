/*
 * Reports the computer's sleep and wake to a handler and, on Linux, holds logind inhibitors over
 * the system bus; elsewhere nothing is subscribed and every inhibit yields null. A delay
 * inhibitor, taken once the PrepareForSleep subscription succeeds, is released and taken again by
 * prepareForSleep around each sleep, while keepAwake holds a separate idle inhibitor. Closing a
 * TInhibitor's descriptor releases its inhibitor.
 */
#include "platform/powerEvents.h"

#ifdef __linux__
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#endif

namespace pyrolog::platform {

#ifdef __linux__
namespace {
constexpr const char* service = "org.freedesktop.login1";
constexpr const char* path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
} // namespace

// An inhibitor lasts as long as its file descriptor is open.
struct TPowerEvents::TInhibitor {
    QDBusUnixFileDescriptor fd;
};
#else
struct TPowerEvents::TInhibitor {};
#endif

TPowerEvents::TPowerEvents(std::function<void(int)> onEvent, QObject* parent)
    : QObject(parent), m_onEvent(std::move(onEvent)) {
#ifdef __linux__
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // Stays false without a system bus or when the subscription fails, and then no delay inhibitor
    // is taken.
    m_available =
        bus.connect(service, path, manager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    if (m_available) m_delay = inhibit("sleep", "delay", "Closing the probe connections");
#endif
}

TPowerEvents::~TPowerEvents() = default;

std::unique_ptr<TPowerEvents::TInhibitor> TPowerEvents::inhibit(const char* what, const char* mode,
                                                                const char* why) {
#ifdef __linux__
    QDBusInterface login(service, path, manager, QDBusConnection::systemBus());
    if (!login.isValid()) return nullptr;
    // The arguments go in logind's order: what, who, why, mode. Any failure of the call gives
    // null.
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        login.call(QStringLiteral("Inhibit"), QString::fromLatin1(what), QStringLiteral("Pyrolog"),
                   QString::fromLatin1(why), QString::fromLatin1(mode));
    if (!reply.isValid()) return nullptr;
    auto inhibitor = std::make_unique<TInhibitor>();
    inhibitor->fd = reply.value();
    return inhibitor;
#else
    (void)what;
    (void)mode;
    (void)why;
    return nullptr;
#endif
}

bool TPowerEvents::keepAwake(bool on) {
    if (!on) {
        m_block.reset();
        return true;
    }
    // A second call while on keeps the inhibitor already held.
    if (!m_block) m_block = inhibit("idle", "block", "Watching and recording probes");
    return m_block != nullptr;
}

void TPowerEvents::prepareForSleep(bool sleeping) {
    if (sleeping) {
        // The handler runs while the delay inhibitor still holds the sleep back.
        if (m_onEvent) m_onEvent(pbtSuspend);
        m_delay.reset(); // the links are closed: the computer may sleep now
    } else {
        if (m_onEvent) m_onEvent(pbtResume);
        // The old one was released before sleeping; the next sleep needs a new one.
        m_delay = inhibit("sleep", "delay", "Closing the probe connections");
    }
}

} // namespace pyrolog::platform
