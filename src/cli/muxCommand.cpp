#include "cli/muxCommand.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "cli/cliCommand.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "mux/multiMuxSocket.h"
#include "mux/muxDiscovery.h"
#include "mux/telnetThread.h"
#include "platform/events.h"
#include "platform/namedSemaphore.h"
#include "platform/terminationRequest.h"
#include "platform/tick.h"

namespace pyrolog::cli {

void muxHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli mux discover [--seconds N]\n"
           "       pyrolog-cli mux console ADDRESS\n"
           "       pyrolog-cli mux version ADDRESS [--seconds N]\n\n"
           "discover  listens N seconds (default 3) for multiplexer announcements and lists each\n"
           "          multiplexer heard: address, MAC, name ([MuxNames]), kind and probe ports\n"
           "          (asked over its connection); the local USB multiplexer server as well.\n"
           "console   connects to the console of the multiplexer at ADDRESS, prints what it\n"
           "          prints and sends every line read from standard input (ends at its end).\n"
           "version   prints the version banner of the multiplexer at ADDRESS (the lines that\n"
           "          recordings carry), waiting at most N seconds (default 5).\n"
           "Ports come from prb.ini's [Global] MuxPort, MuxConsolePort, MuxDiscoveryPort.\n";
}

namespace {

using namespace std::chrono_literals;

struct Heard {
    std::string ip, kind;
};

const char* kindOf(const std::string& text) {
    if (text.size() == 18 && text.back() == 'i') return "industrial";
    if (text.size() == 18 && text.back() == 'a') return "10-port";
    return "network";
}

// Asks a multiplexer for its configuration and returns its port count, or -1.
int askPorts(const std::string& ip, core::TMuxFlavor flavor, const mux::TMuxEndpoints& e) {
    mux::TMyMuxSocket s(ip, flavor, -1, {}, e.muxPort, ip == e.usbAddress);
    s.start();
    if (!s.connected() || !s.waitEvent.Wait(1000)) return -1;
    return s.num_ports;
}

// Keeps Qt events flowing (a Ctrl+C arrives through them) for `ms`, or until `stop` is set or
// `done` answers true.
void waitEvents(uint32_t ms, const std::atomic<bool>& stop, const std::function<bool()>& done) {
    const uint32_t start = platform::GetTickCount();
    while (!stop && !done() && platform::GetTickCount() - start < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A multiplexer heard, and the question for its configuration, asked as soon as it was heard.
struct Question {
    Heard heard;
    std::shared_ptr<mux::TMyMuxSocket> socket;
    uint32_t asked = 0;
    int ports() const { return socket->waitEvent.IsSet() ? socket->num_ports.load() : -1; }
};

// Every multiplexer gets at least this long to answer, however late it was heard.
constexpr uint32_t kAnswerMs = 1000;

int discover(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    double seconds = 3;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = secondsValue(args, i);
        else
            throw EUsageError("unknown argument " + args[i]);
    }
    const auto e = mux::TMuxEndpoints::fromConfig(core::config());
    std::atomic<bool> stop{false};
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    core::globals().muxMode = true; // the connections deliver their configuration
    std::mutex m;
    std::map<std::string, Heard> heard; // by MAC
    int malformed = 0;
    // Asked all at once, while the announcements still come: one deadline for all of them.
    std::map<std::string, Question> questions; // by MAC
    const auto askNew = [&] {
        std::lock_guard g(m);
        for (const auto& [mac, h] : heard) {
            if (questions.count(mac)) continue;
            Question q{h,
                       std::make_shared<mux::TMyMuxSocket>(h.ip, core::muxEther, -1,
                                                           mux::TMuxNotices{}, e.muxPort,
                                                           h.ip == e.usbAddress),
                       platform::GetTickCount()};
            q.socket->startConnecting();
            questions.emplace(mac, std::move(q));
        }
        return false;
    };
    {
        mux::TMuxDiscovery listener(e.discoveryPort, [&](const std::optional<std::string>& text,
                                                         const std::string& sender) {
            std::lock_guard g(m);
            if (!text) {
                ++malformed;
                return;
            }
            heard.emplace(text->substr(0, 17), Heard{sender, kindOf(*text)});
        });
        waitEvents(static_cast<uint32_t>(seconds * 1000), stop, askNew);
    }
    askNew();
    const auto allAnswered = [&] {
        for (const auto& [mac, q] : questions)
            if (q.ports() < 0 && platform::GetTickCount() - q.asked < kAnswerMs) return false;
        return true;
    };
    waitEvents(kAnswerMs, stop, allAnswered);
    for (auto& [mac, q] : questions)
        q.socket->StopThread(); // all at once: each then ends within its connection attempt
    int found = 0;
    for (auto& [mac, q] : questions) {
        const std::string name = core::config().readString("MuxNames", mac, "");
        const int ports = q.ports();
        out << q.heard.ip << "\t" << mac << "\t" << (name.empty() ? "-" : name) << "\t"
            << q.heard.kind << "\t"
            << (ports < 0 ? std::string("ports unknown (no answer)")
                          : std::to_string(ports) + " ports")
            << "\n";
        ++found;
    }
    questions.clear();
    if (!stop && mux::usbMuxServerAnswers(e)) {
        const int ports = askPorts(e.usbAddress, core::muxUSB, e);
        out << e.usbAddress << "\t-\tUSB\tusb\t"
            << (ports < 0 ? std::string("ports unknown") : std::to_string(ports) + " ports")
            << (platform::namedSemaphoreExists(e.usbSemaphore)
                    ? ""
                    : "\t(no " + e.usbSemaphore + " semaphore)")
            << "\n";
        ++found;
    }
    if (malformed) err << malformed << " malformed announcement(s) ignored\n";
    if (!found) {
        err << "No multiplexer announced itself on UDP port " << e.discoveryPort << " within "
            << seconds << " s.\n";
        return 1;
    }
    return 0;
}

// Prints console text as it comes, made safe for the terminal. A line without its CR yet is
// printed as far as it goes; what the next read adds to it is printed after it, not the line again.
class PrintSink : public mux::TTelnetSink {
public:
    explicit PrintSink(std::ostream& out) : m_out(out) {}
    std::string get_last_line() override {
        std::lock_guard g(m_lock);
        return m_open;
    }
    void add_line(const std::string& line) override { print(line, true); }
    void add_partial_line(const std::string& line) override { print(line, false); }
    void on_sock_disconnect() override { m_closed.Set(); }
    int count() const {
        std::lock_guard g(m_lock);
        return m_count;
    }
    platform::TEvent m_closed{true, false};

private:
    void print(const std::string& line, bool complete) {
        std::lock_guard g(m_lock);
        size_t from = 0;
        if (line.starts_with(m_open))
            from = m_open.size();
        else if (!m_open.empty())
            m_out << "\n";
        m_out << escapeControls(line.substr(from));
        if (complete) m_out << "\n";
        m_out << std::flush;
        m_open = complete ? std::string() : line;
        ++m_count;
    }

    std::ostream& m_out;
    mutable std::mutex m_lock;
    std::string m_open; // the line printed so far without its end
    int m_count = 0;
};

// Standard input as it comes, line by line, without blocking: a Ctrl+C and a console that
// closes are noticed while the user types nothing.
class InputLines {
public:
    // The lines complete so far; false once the input has ended (the last, unfinished line is
    // then among them).
    bool take(std::vector<std::string>& lines, std::chrono::milliseconds wait) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (m_ended || ::poll(&p, 1, int(wait.count())) <= 0) return !m_ended;
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            m_ended = true;
            if (!m_partial.empty()) lines.push_back(std::move(m_partial));
            return false;
        }
        m_partial.append(buf, size_t(n));
        for (size_t nl; (nl = m_partial.find('\n')) != std::string::npos;) {
            std::string line = m_partial.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            m_partial.erase(0, nl + 1);
        }
        return true;
    }

private:
    std::string m_partial;
    bool m_ended = false;
};

int console(const std::string& addr, std::ostream& out, std::ostream& err) {
    const auto e = mux::TMuxEndpoints::fromConfig(core::config());
    std::atomic<bool> stop{false};
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    PrintSink sink(out);
    mux::TTelnetThread t(addr, e.consolePort, sink);
    t.Start();
    waitEvents(5000, stop, [&t] { return t.connected(); });
    if (!t.connected()) {
        if (!stop)
            err << "Cannot connect to the console of the mux at " << addr << ":" << e.consolePort
                << "\n";
        return 1;
    }
    InputLines input;
    bool inputOpen = true;
    std::string lastSent;
    while (inputOpen && !stop && !sink.m_closed.IsSet()) {
        std::vector<std::string> lines;
        inputOpen = input.take(lines, 50ms);
        for (const std::string& line : lines) {
            if (!t.sendText(line + "\r")) break;
            lastSent = line;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
    }
    if (stop) return 130; // interrupted: ended at once, as a shell would
    // Let the last answers arrive: until the console is quiet for 300 ms (at most 2 s).
    for (int i = 0; i < 7 && !sink.m_closed.IsSet() && !stop; ++i) {
        const int before = sink.count();
        waitEvents(300, stop, [] { return false; });
        if (sink.count() == before) break;
    }
    // Closed by the multiplexer while the user still had input, and not because they asked.
    if (sink.m_closed.IsSet() && inputOpen && lastSent != "close" && lastSent != "reset") {
        err << "The console of the mux at " << addr << " closed the connection.\n";
        return 1;
    }
    return 0;
}

int version(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string addr;
    double seconds = 5;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = secondsValue(args, i);
        else if (addr.empty() && args[i][0] != '-')
            addr = args[i];
        else
            throw EUsageError("unknown argument " + args[i]);
    }
    if (addr.empty()) throw EUsageError("mux version needs an ADDRESS");
    const auto e = mux::TMuxEndpoints::fromConfig(core::config());
    std::atomic<bool> stop{false};
    platform::TTerminationRequest endRequest([&stop] { stop = true; });
    mux::TMuxHeaderLines lines;
    {
        mux::TGetVersionThread query(addr, e.consolePort, lines);
        waitEvents(uint32_t(seconds * 1000), stop, [&query] { return query.finished(); });
    }
    for (const auto& l : lines.lines())
        out << escapeControls(l) << "\n";
    if (lines.size() == 0) {
        err << "No banner from the console of the mux at " << addr << ":" << e.consolePort
            << " within " << seconds << " s.\n";
        return 1;
    }
    return 0;
}

} // namespace

int runMuxCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) throw EUsageError("mux needs discover, console or version");
    const std::string& what = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (what == "discover") return discover(rest, out, err);
    if (what == "console") {
        if (rest.size() != 1) throw EUsageError("mux console needs one ADDRESS");
        return console(rest[0], out, err);
    }
    if (what == "version") return version(rest, out, err);
    throw EUsageError("unknown mux command " + what);
}

} // namespace pyrolog::cli
