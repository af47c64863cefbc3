#include "cli/muxCommand.h"

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/cliCommand.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "mux/multiMuxSocket.h"
#include "mux/muxDiscovery.h"
#include "mux/telnetThread.h"
#include "platform/events.h"
#include "platform/namedSemaphore.h"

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

struct THeard {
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

int discover(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    double seconds = 3;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = secondsValue(args, i);
        else
            throw EUsageError("unknown argument " + args[i]);
    }
    const auto e = mux::TMuxEndpoints::fromConfig(core::config());
    std::mutex m;
    std::map<std::string, THeard> heard; // by MAC
    int malformed = 0;
    {
        mux::TMuxDiscovery listener(e.discoveryPort, [&](const std::optional<std::string>& text,
                                                         const std::string& sender) {
            std::lock_guard g(m);
            if (!text) {
                ++malformed;
                return;
            }
            heard[text->substr(0, 17)] = {sender, kindOf(*text)};
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    core::globals().muxMode = true; // the connections deliver their configuration
    int found = 0;
    for (const auto& [mac, h] : heard) {
        const std::string name = core::config().readString("MuxNames", mac, "");
        const int ports = askPorts(h.ip, core::muxEther, e);
        out << h.ip << "\t" << mac << "\t" << (name.empty() ? "-" : name) << "\t" << h.kind << "\t"
            << (ports < 0 ? std::string("ports unknown (no answer)")
                          : std::to_string(ports) + " ports")
            << "\n";
        ++found;
    }
    if (mux::usbMuxServerAnswers(e)) {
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

// Prints console lines as they come.
class TPrintSink : public mux::TTelnetSink {
public:
    explicit TPrintSink(std::ostream& out) : m_out(out) {}
    std::string get_last_line() override {
        std::lock_guard g(m_lock);
        return m_last;
    }
    void add_line(const std::string& line) override {
        std::lock_guard g(m_lock);
        m_out << line << "\n" << std::flush;
        m_last = line;
        ++m_count;
    }
    void on_sock_disconnect() override { m_closed.Set(); }
    int count() const {
        std::lock_guard g(m_lock);
        return m_count;
    }
    platform::TEvent m_closed{true, false};

private:
    std::ostream& m_out;
    mutable std::mutex m_lock;
    std::string m_last;
    int m_count = 0;
};

int console(const std::string& addr, std::ostream& out, std::ostream& err) {
    const auto e = mux::TMuxEndpoints::fromConfig(core::config());
    TPrintSink sink(out);
    mux::TTelnetThread t(addr, e.consolePort, sink);
    t.Start();
    for (int i = 0; i < 100 && !t.connected(); ++i)
        std::this_thread::sleep_for(50ms);
    if (!t.connected()) {
        err << "Cannot connect to the console of the mux at " << addr << ":" << e.consolePort
            << "\n";
        return 1;
    }
    std::string line;
    while (!sink.m_closed.IsSet() && std::getline(std::cin, line)) {
        if (!t.sendText(line + "\r")) break;
    }
    // Let the last answers arrive: until the console is quiet for 300 ms (at most 2 s).
    for (int i = 0; i < 7 && !sink.m_closed.IsSet(); ++i) {
        const int before = sink.count();
        std::this_thread::sleep_for(300ms);
        if (sink.count() == before) break;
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
    mux::TMuxHeaderLines lines;
    {
        mux::TGetVersionThread query(addr, e.consolePort, lines);
        query.waitFor(uint32_t(seconds * 1000));
    }
    for (const auto& l : lines.lines())
        out << l << "\n";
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
