/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of onRequest on the object's thread through a
 * self-pipe: the handler writes one byte and a socket notifier on the read end runs the callback.
 * The destructor restores the default actions.
 */
#include "platform/terminationRequest.h"

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pyrolog::platform {

#ifndef _WIN32
namespace {
int g_pipe[2] = {-1, -1}; // the self-pipe: the only thing a signal handler may touch

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}
} // namespace
#endif

TTerminationRequest::TTerminationRequest(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), m_onRequest(std::move(onRequest)) {
#ifndef _WIN32
    // The pipe is created once and reused by any later instance.
    if (g_pipe[0] < 0 && ::pipe(g_pipe) != 0) return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        // Up to 16 bytes that piled up are drained at once, so signals arriving together may give
        // one call.
        [[maybe_unused]] auto n = ::read(g_pipe[0], buf, sizeof buf);
        if (m_onRequest) m_onRequest();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
#endif
}

TTerminationRequest::~TTerminationRequest() {
#ifndef _WIN32
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
#endif
}

} // namespace pyrolog::platform
