/*
 * Runs a derived class's Execute on a std::thread, names the thread on Linux, reports escaping
 * exceptions on stderr and sets m_finished when Execute ends, which WaitFor waits on before
 * joining.
 */
#include "platform/thread.h"

#include <cstdio>
#include <exception>

#ifdef __linux__
#include <pthread.h>
#endif

namespace pyrolog::platform {

TThread::TThread(std::string name) : m_name(std::move(name)) {}

TThread::~TThread() {
    if (m_thread.joinable()) {
        Terminate();
        m_thread.join();
    }
}

void TThread::Start() {
    // Starting again while a thread is joinable does nothing.
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { run(); });
}

void TThread::run() {
#ifdef __linux__
    // Linux thread names hold 15 characters plus the terminator.
    if (!m_name.empty()) pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
#endif
    try {
        Execute();
    } catch (const std::exception& e) {
        // A worker must never take the process down; its owner sees it finished.
        std::fprintf(stderr, "thread %s ended by an error: %s\n", m_name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "thread %s ended by an unknown error\n", m_name.c_str());
    }
    m_finished.Set();
}

void TThread::Terminate() {
    // Release pairs with the acquire in Terminated.
    m_terminated.store(true, std::memory_order_release);
    m_terminateEvent.Set();
}

bool TThread::WaitFor(uint32_t timeoutMs) {
    // True at once for a thread never started or already joined.
    if (!m_thread.joinable()) return true;
    if (!m_finished.Wait(timeoutMs)) return false;
    m_thread.join();
    return true;
}

} // namespace pyrolog::platform
