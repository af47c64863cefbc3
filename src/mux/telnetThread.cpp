/*
 * Drives a multiplexer's text console over TCP. The thread connects with retries, then waits for
 * readable data and, through the dispatcher, reads it and splits it into lines for the sink. When
 * the connection fails the sink is told, and the thread idles until terminated before calling
 * on_close. TGetVersionThread is such a sink, collecting banner lines into the shared
 * TMuxHeaderLines until enough are held.
 */
#include "mux/telnetThread.h"

#include "core/globals.h"

namespace pyrolog::mux {

namespace {
constexpr uint32_t kConnectAttemptMs = 1000;
constexpr uint32_t kRetryMs = 100;
constexpr uint32_t kReceiveWaitMs = 200;
constexpr uint32_t kWriteTimeoutMs = 500;
constexpr size_t kReadSize = 2048;
constexpr size_t kVersionLines = 9;
} // namespace

void splitConsoleRead(std::string_view bytes, TTelnetSink& sink, bool& partial) {
    // Example, with a sink whose last line is the partial "AB": the next read "C\r" starts from
    // "AB" and hands "ABC" to add_line.
    std::string text = partial ? sink.get_last_line() : std::string();
    for (const char c : bytes) {
        if (c == '\n') continue;
        if (c == '\r') {
            sink.add_line(text);
            text.clear();
        } else {
            text += c;
            if (text.size() >= kMaxConsoleLine) {
                sink.add_line(text);
                text.clear();
            }
        }
    }
    partial = !text.empty();
    if (partial) sink.add_partial_line(text);
}

TTelnetThread::TTelnetThread(std::string addr, uint16_t port, TTelnetSink& sink,
                             Dispatcher dispatch)
    : TThread("mux console"), m_addr(std::move(addr)), m_port(port), m_sink(sink),
      m_dispatch(std::move(dispatch)) {}

TTelnetThread::~TTelnetThread() {
    Terminate();
    WaitFor();
}

bool TTelnetThread::sendText(const std::string& text) {
    std::lock_guard g(m_writeLock);
    try {
        m_sock.writeAll(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                        kWriteTimeoutMs);
        return true;
    } catch (const platform::ESocketError&) {
        return false;
    }
}

void TTelnetThread::notify() {
    uint8_t buf[kReadSize];
    try {
        const size_t n = m_sock.read(buf, sizeof buf);
        splitConsoleRead({reinterpret_cast<const char*>(buf), n}, m_sink, m_partial);
    } catch (const std::exception&) {
        {
            std::lock_guard g(m_writeLock);
            m_sock.close();
        }
        m_sink.on_sock_disconnect();
    }
}

void TTelnetThread::Execute() {
    auto stopping = [this] { return Terminated() || core::globals().shuttingDown.load(); };
    auto run = [this](const std::function<void()>& work) {
        if (m_dispatch)
            m_dispatch(work);
        else
            work();
    };
    while (!stopping()) {
        if (m_sock.connect(m_addr, m_port, kConnectAttemptMs)) break;
        terminateEvent().Wait(2 * kRetryMs);
    }
    while (!stopping() && m_sock.connected()) {
        // The read runs where the sink lives, and the dispatcher returns only after it ran, so the
        // next wait does not see the same data again.
        if (m_sock.waitReadable(kReceiveWaitMs)) run([this] { notify(); });
    }
    // A closed connection leaves the sink to decide; the thread waits for its end.
    while (!stopping())
        terminateEvent().Wait(kReceiveWaitMs);
    // on_close also goes through the dispatcher, before the socket is finally closed.
    run([this] { m_sink.on_close(); });
    std::lock_guard g(m_writeLock);
    m_sock.close();
}

void TMuxHeaderLines::add(const std::string& line) {
    std::lock_guard g(m_lock);
    m_lines.push_back(line);
}

std::vector<std::string> TMuxHeaderLines::lines() const {
    std::lock_guard g(m_lock);
    return m_lines;
}

std::vector<std::string> TMuxHeaderLines::headerLines() const {
    std::lock_guard g(m_lock);
    // At most five lines: with three held, all three are returned.
    return {m_lines.begin(), m_lines.begin() + long(std::min<size_t>(5, m_lines.size()))};
}

size_t TMuxHeaderLines::size() const {
    std::lock_guard g(m_lock);
    return m_lines.size();
}

std::string TMuxHeaderLines::last() const {
    std::lock_guard g(m_lock);
    return m_lines.empty() ? std::string() : m_lines.back();
}

TGetVersionThread::TGetVersionThread(const std::string& addr, uint16_t consolePort,
                                     TMuxHeaderLines& lines, TTelnetThread::Dispatcher dispatch)
    : m_lines(lines),
      m_thread(std::make_unique<TTelnetThread>(addr, consolePort, *this, std::move(dispatch))) {
    m_thread->Start();
}

TGetVersionThread::~TGetVersionThread() {
    // Joined while m_thread is still set: the thread calls back into this sink until it ends.
    m_thread->Terminate();
    m_thread->WaitFor();
}

void TGetVersionThread::add_line(const std::string& line) {
    // The thread is terminated once the shared list holds more than nine lines, counting lines
    // from every banner added to it.
    if (line.empty() || m_thread->Terminated()) return; // done: the rest of the read is dropped
    m_lines.add(line);
    if (m_lines.size() > kVersionLines) m_thread->Terminate();
}

} // namespace pyrolog::mux
