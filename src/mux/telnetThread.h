#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netSocket.h"
#include "platform/thread.h"

// The multiplexer's text console: a thread that connects to it and hands what it prints, line by
// line, to a sink; the version query that keeps the first lines for the recording header.
namespace pyrolog::mux {

// Where the console's lines go. Called through the thread's dispatcher (the main thread in the
// window), one read at a time.
class TTelnetSink {
public:
    virtual ~TTelnetSink() = default;
    virtual std::string get_last_line() = 0;
    virtual void add_line(const std::string& line) = 0;
    // The text so far of a line whose CR has not come yet; the next read that continues it hands
    // the whole text again. A line by default.
    virtual void add_partial_line(const std::string& line) { add_line(line); }
    virtual void on_sock_disconnect() {}
    virtual void on_close() {}
};

// The longest console line: a console that never sends CR has its text cut into lines this long,
// so no read costs more than a line's worth however long the console goes on.
inline constexpr size_t kMaxConsoleLine = 1024;

// One read of the console: LF is ignored, CR hands the text so far to add_line and starts anew,
// as does a text that reaches kMaxConsoleLine; an unfinished non-empty text goes to
// add_partial_line and `partial` is set. When the previous read left such a partial line, the
// text starts from the sink's last line, so a line split across reads shows first as its
// beginning and then whole.
void splitConsoleRead(std::string_view bytes, TTelnetSink& sink, bool& partial);

class TTelnetThread : public platform::TThread {
public:
    // Runs a piece of work where the sink lives and returns when it ran.
    using Dispatcher = std::function<void(const std::function<void()>& work)>;
    // Without a dispatcher the sink is called on this thread.
    TTelnetThread(std::string addr, uint16_t port, TTelnetSink& sink, Dispatcher dispatch = {});
    ~TTelnetThread() override;

    bool connected() const { return m_sock.connected(); }
    // Writes the text, one byte per character; false when not connected or the write failed.
    bool sendText(const std::string& text);
    const std::string& addr() const { return m_addr; }

protected:
    void Execute() override;

private:
    void notify();

    std::string m_addr;
    uint16_t m_port;
    TTelnetSink& m_sink;
    Dispatcher m_dispatch;
    platform::TTcpClient m_sock;
    std::mutex m_writeLock;
    bool m_partial = false;
};

// The multiplexer header lines of the recordings: every multiplexer's version banner, kept for
// the whole run of the program.
class TMuxHeaderLines {
public:
    void add(const std::string& line);
    std::vector<std::string> lines() const;
    // The first five lines, as recordings carry them.
    std::vector<std::string> headerLines() const;
    size_t size() const;
    std::string last() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Reads the banner of a network multiplexer's console into the header lines and ends once they
// hold more than nine lines.
class TGetVersionThread : public TTelnetSink {
public:
    TGetVersionThread(const std::string& addr, uint16_t consolePort, TMuxHeaderLines& lines,
                      TTelnetThread::Dispatcher dispatch = {});
    ~TGetVersionThread() override;
    bool finished() const { return m_thread->Finished(); }
    bool waitFor(uint32_t timeoutMs) { return m_thread->WaitFor(timeoutMs); }

private:
    std::string get_last_line() override { return m_lines.last(); }
    void add_line(const std::string& line) override;
    void on_close() override { m_thread->Terminate(); }

    TMuxHeaderLines& m_lines;
    std::unique_ptr<TTelnetThread> m_thread;
};

} // namespace pyrolog::mux
