// pyrolog-sim: stand-in probes, interface devices and loaders on pseudo-terminals.
#include "sim/simHost.h"
#include "sim/simMux.h"
#include "sim/simSignal.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <type_traits>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pyrolog::sim;

namespace {

// Printed by --help, followed by MUX_OPTION_HELP; the device syntax it gives is what parseDevice
// and parseFault accept.
const char* HELP = R"(Usage: pyrolog-sim [options] [DEVICE...]

Starts stand-in devices on pseudo-terminals, prints one line per device
    <name> <port path>
and runs until SIGINT/SIGTERM or a "quit" on the control socket. Open the port path
as a serial port (115200 8N1, raw).

DEVICE is  PROFILE[@PATH][,key=value...]
  PROFILE   swl        single-wavelength probe (dual-EEPROM, running at 10 Hz)
            dwl        dual-wavelength probe
            dualhead   probe with its second head enabled
            peak       peak mode at 1000 Hz
            variance   variance mode, groups of 10 at 100 Hz
            mon23      probe with a "2.3" boot monitor (single address space)
            legacy     very old probe (legacy images)
            zrx-probe  single-wavelength probe behind a ZRX interface device
            zrx        ZRX alone, no probe attached
  PATH      the stable link path (a symlink to the pty, re-pointed on reopen);
            default: <dir>/<name>
  keys      name=NAME  state=monitor|running|modbus|loader  rate=HZ  baud=CODE
            seed=N  waveform=cycle|pulses|sine|constant:DEGC  serial=TEXT
            probe-serial=TEXT  probe-name=TEXT (the serial number and name the probe's
            parameters carry)
            loader=secure|legacy|none  module=1 (analog-output module on the line)
            module-replies=1  line=strict|garble|off  latency=MS  log-stream=1
            features=HEX (records preset in the feature area of a dual-EEPROM probe)
            fault=KIND[:CMD[:COUNT[:VALUE]]]   (repeatable; see faults below)

Multiplexers (each on its own loopback address, all on one protocol port)
  --mux MUX            a network multiplexer with probes behind it (repeatable)
  --usb-mux MUX        the local USB multiplexer server (address default 127.0.0.1)
  --mux-port N         connection protocol port (default 6789)
  --mux-console-port N console port (default 23)
  --mux-discovery-port N  announcements go to 127.0.0.1:N (default 6790; 0 = none)
  --mux-semaphore NAME semaphore the USB server holds (default MUX_SERVER)
  Each prints "mux <name> <address> <port> <console port> <mac>".

Options
  -f, --file FILE      read devices from FILE, one DEVICE per line (# comments)
  -d, --dir DIR        folder for default link paths (default: a new temporary folder)
  -l, --log FILE       write every exchange as JSON lines to FILE
  -c, --control PATH   listen on a Unix socket at PATH for commands (local only)
  -h, --help           this text

Control commands (one per line; the reply is "ok", or "error ...")
  fault NAME KIND [CMD [COUNT [VALUE]]]   inject a fault (CMD "-" = any command)
  clear NAME                              remove all faults of a device
  list                                    "<name> <path> <state>" per device, then "ok"
  quit                                    stop

  mux NAME KIND [VALUE]                   multiplexer fault: refuse (VALUE 0 reopens),
                                          drop (1 = reset), overflow, garbage (VALUE bytes),
                                          oversized (VALUE bytes), slow-config (VALUE ms),
                                          bad-datagram (VALUE bytes), silent (0 resumes),
                                          no-temps (0 answers again)

Faults: silence, nak, late (VALUE ms), garbage (VALUE bytes before each unit),
  drop-link (reopen after VALUE ms), wrong-baud (VALUE baud), eeprom-read-error
  (VALUE 0 short reply, 1 no reply), stream-stop, power-cycle (off for VALUE ms).
  COUNT -1 (default) = until cleared.
)";

// Set by SIGINT, SIGTERM or the quit command; the main loop looks at it at least every 200 ms, its
// poll timeout.
std::atomic<bool> g_stop{false};
void onSignal(int) {
    g_stop = true;
}

// A number given as key=value in a device description; std::invalid_argument naming both when
// the text is not one.
template <typename T> T numberOf(const std::string& key, const std::string& text) {
    T v{};
    // The whole text must be consumed: "10x" stops short of the end and is refused, an empty text
    // is refused outright, and a value out of T's range gives a non-zero error code.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw std::invalid_argument(key + "=" + text + ": not a number");
    // from_chars takes "inf" and "nan" for floating types, so rate=nan is refused here.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v)) throw std::invalid_argument(key + "=" + text + ": not a number");
    return v;
}

// The words are kind, then optional command, count and value: "late:-:3:200" split on ':' gives a
// late fault on any command, 3 times, 200 ms.
TFault parseFault(const std::vector<std::string>& f) {
    // at(0) throws std::out_of_range on an empty list, as from "fault NAME" with no kind; control
    // turns that into an error reply.
    auto kind = faultFromName(f.at(0));
    if (!kind) throw std::invalid_argument("unknown fault " + f.at(0));
    TFault fault;
    fault.kind = *kind;
    // Only the command's first character is used; "-" or an empty word leaves the fault's default
    // command.
    if (f.size() > 1 && f[1] != "-" && !f[1].empty()) fault.command = f[1][0];
    if (f.size() > 2) fault.count = numberOf<int>("fault count", f[2]);
    if (f.size() > 3) fault.value = numberOf<int>("fault value", f[3]);
    return fault;
}

// "a,b" gives {"a","b"}, a trailing separator adds no empty part ("a," gives {"a"}), and an empty
// string gives no parts, so parts.at(0) in parseDevice throws for an empty spec.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep))
        out.push_back(part);
    return out;
}

// The index gives the default name: "dwl" as the second device is named "dwl2".
std::pair<std::string, TSimDeviceOptions> parseDevice(const std::string& spec, int index) {
    auto parts = split(spec, ',');
    std::string head = parts.at(0);
    TSimDeviceOptions o;
    // Text after '@' is the link path: "swl@/tmp/p,rate=5" gives profile "swl" and path "/tmp/p".
    const auto at = head.find('@');
    if (at != std::string::npos) {
        o.linkPath = head.substr(at + 1);
        head = head.substr(0, at);
    }
    const std::string profile = head;
    o.name = profile + std::to_string(index);
    // zrx has no probe, so every probe key below throws "needs a probe" for it; zrx-probe carries
    // the swl probe.
    if (profile != "zrx" && profile != "zrx-probe")
        o.probe = probeProfile(profile);
    else if (profile == "zrx-probe")
        o.probe = probeProfile("swl");
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string::npos) throw std::invalid_argument("expected key=value: " + parts[i]);
        const std::string k = parts[i].substr(0, eq), v = parts[i].substr(eq + 1);
        auto needProbe = [&]() -> TSimProbeDescription& {
            if (!o.probe) throw std::invalid_argument(k + " needs a probe");
            return *o.probe;
        };
        // Keys apply in order, so a repeated key takes its last value, while each fault key adds a
        // fault.
        if (k == "name")
            o.name = v;
        else if (k == "state")
            needProbe().powerOnState = v == "monitor"  ? TSimState::Monitor
                                       : v == "modbus" ? TSimState::Modbus
                                       : v == "loader" ? TSimState::Loader
                                                       : TSimState::AppRun;
        else if (k == "rate")
            needProbe().params.userRate = numberOf<double>(k, v);
        else if (k == "baud")
            needProbe().params.baudCode = numberOf<int>(k, v);
        else if (k == "seed")
            needProbe().seed = numberOf<unsigned long long>(k, v);
        else if (k == "waveform") {
            // checkWaveform returns why a waveform is not accepted, empty when it is.
            if (const std::string why = TSimSignal::checkWaveform(v); !why.empty())
                throw std::invalid_argument(why);
            needProbe().waveform = v;
        } else if (k == "serial")
            needProbe().monSerial = v;
        else if (k == "probe-serial")
            needProbe().params.strings[2] = v;
        else if (k == "probe-name")
            needProbe().params.strings[3] = v;
        else if (k == "latency")
            needProbe().latencyMs = numberOf<int>(k, v);
        else if (k == "log-stream")
            needProbe().logStream = v == "1";
        else if (k == "features")
            needProbe().featureRecords = fromHex(v);
        else if (k == "loader")
            needProbe().loader = v == "legacy" ? TLoaderKind::Legacy
                                 : v == "none" ? TLoaderKind::None
                                               : TLoaderKind::Secure;
        else if (k == "module")
            o.analogModule = v == "1";
        else if (k == "module-replies")
            o.moduleReplies = v == "1";
        else if (k == "line")
            o.baud = v == "garble" ? TBaudEmulation::Garble
                     : v == "off"  ? TBaudEmulation::Off
                                   : TBaudEmulation::Strict;
        else if (k == "fault")
            o.faults.push_back(parseFault(split(v, ':')));
        else
            throw std::invalid_argument("unknown key " + k);
    }
    // The ZRX options are set after the keys, so no key can change them here; zrx alone gets no
    // probe attached.
    if (profile == "zrx") {
        o.zrx = TZrxOptions{};
        o.zrx->probeAttached = false;
    } else if (profile == "zrx-probe") {
        o.zrx = TZrxOptions{};
    }
    return {profile, o};
}

// Global so the control command "mux" can reach them; cleared before host.shutdown() and on a
// failed start, so every multiplexer goes while the host they were built with still exists.
std::vector<std::unique_ptr<TSimMux>> g_muxes;

std::string muxControl(std::istringstream& in) {
    std::string name, kind;
    int value = 0;
    in >> name >> kind >> value;
    // The first multiplexer with that name takes the fault; the kind is checked only once the name
    // was found, so an unknown name is reported first.
    for (auto& m : g_muxes)
        if (m->name() == name) {
            const auto f = muxFaultFromName(kind);
            if (!f) return "error unknown multiplexer fault " + kind;
            m->inject(*f, value);
            return "ok";
        }
    return "error no multiplexer " + name;
}

// Answers one control line, without the trailing newline the caller adds; the list reply is one
// line per device, then "ok".
std::string control(TSimHost& host, const std::string& line) {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd;
    // quit, mux and list need no device name, so they are handled before one is read.
    if (cmd == "quit") {
        g_stop = true;
        return "ok";
    }
    if (cmd == "mux") return muxControl(in);
    if (cmd == "list") {
        std::string out;
        for (auto& d : host.devices())
            out += d->name() + " " + d->portPath() + " " + stateName(d->state()) + "\n";
        return out + "ok";
    }
    in >> name;
    // Every remaining command names a device; an unknown device is reported before the command is
    // checked, so "bogus x" with no device x gives "error no device x".
    TSimDevice* dev = host.device(name);
    if (!dev) return "error no device " + name;
    if (cmd == "clear") {
        dev->clearFaults();
        return "ok";
    }
    if (cmd == "fault") {
        std::vector<std::string> f;
        std::string w;
        while (in >> w)
            f.push_back(w);
        // A bad fault becomes an error reply instead of ending the program.
        try {
            dev->setFault(parseFault(f));
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
        return "ok";
    }
    return "error unknown command " + cmd;
}

} // namespace

// Parses the arguments, starts the devices and multiplexers, prints their lines and then "ready",
// serves the control socket until told to stop, and tears everything down.
int main(int argc, char** argv) {
    std::vector<std::string> specs;
    std::string dir, logPath, controlPath;
    std::vector<TSimMuxOptions> muxSpecs;
    uint16_t muxPort = 6789, consolePort = 23, discoveryPort = 6790;
    std::string semaphore = "MUX_SERVER";
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Takes the next argument as this option's value, moving i past it; a missing value
            // throws into the catch below.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "-h" || a == "--help") {
                std::fputs(HELP, stdout);
                std::fputs(MUX_OPTION_HELP, stdout);
                return 0;
            } else if (a == "-d" || a == "--dir") {
                dir = value();
            } else if (a == "-l" || a == "--log") {
                logPath = value();
            } else if (a == "-c" || a == "--control") {
                controlPath = value();
            } else if (a == "-f" || a == "--file") {
                std::ifstream f(value());
                if (!f) throw std::invalid_argument("cannot read the device file");
                std::string line;
                while (std::getline(f, line)) {
                    // Cuts a comment from '#' on and trims blanks: "  swl,rate=5  # main" becomes
                    // "swl,rate=5"; a line of only blanks or a comment ends empty and is skipped.
                    line = line.substr(0, line.find('#'));
                    line.erase(0, line.find_first_not_of(" \t"));
                    line.erase(line.find_last_not_of(" \t\r") + 1);
                    if (!line.empty()) specs.push_back(line);
                }
            } else if (a == "--mux" || a == "--usb-mux") {
                muxSpecs.push_back(parseMuxOption(value(), a == "--usb-mux"));
            } else if (a == "--mux-port") {
                // std::stoi throws on text that is no number, caught below like every other
                // argument error.
                muxPort = uint16_t(std::stoi(value()));
            } else if (a == "--mux-console-port") {
                consolePort = uint16_t(std::stoi(value()));
            } else if (a == "--mux-discovery-port") {
                discoveryPort = uint16_t(std::stoi(value()));
            } else if (a == "--mux-semaphore") {
                semaphore = value();
            } else if (!a.empty() && a[0] == '-') {
                throw std::invalid_argument("unknown option " + a);
            } else {
                specs.push_back(a);
            }
        }
        // At least one device or multiplexer is needed.
        if (specs.empty() && muxSpecs.empty()) throw std::invalid_argument("no devices given");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pyrolog-sim: %s (try --help)\n", e.what());
        return 2;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Ignoring SIGPIPE makes a write to a control client that has gone fail with an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    TSimHost host(dir, logPath);
    try {
        // One counter numbers devices and unnamed multiplexers: two devices then an unnamed --mux
        // give "mux3".
        int index = 1;
        for (const std::string& s : specs) {
            auto [profile, opt] = parseDevice(s, index++);
            TSimDevice& d = host.addProbe(profile, std::move(opt));
            // A caller reads these "<name> <path>" lines to find the ports, then waits for
            // "ready".
            std::printf("%s %s\n", d.name().c_str(), d.portPath().c_str());
        }
        for (TSimMuxOptions& o : muxSpecs) {
            o.port = muxPort;
            o.consolePort = consolePort;
            o.discoveryPort = discoveryPort;
            o.semaphore = semaphore;
            if (o.name.empty()) o.name = (o.usb ? "usbmux" : "mux") + std::to_string(index++);
            g_muxes.push_back(std::make_unique<TSimMux>(host, o));
            const TSimMux& m = *g_muxes.back();
            std::printf("mux %s %s %u %u %s\n", m.name().c_str(), m.address().c_str(),
                        unsigned(m.port()), unsigned(m.consolePort()), m.mac().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pyrolog-sim: %s\n", e.what());
        g_muxes.clear();
        return 2;
    }
    std::printf("ready\n");
    // Flushed so a parent reading through a pipe, where stdout is fully buffered, sees the lines
    // at once.
    std::fflush(stdout);

    // The control socket is a Unix-domain socket: local processes only, never the network.
    int listenFd = -1;
    if (!controlPath.empty()) {
        listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path is copied with room left for the terminating zero; unlink removes a socket file
        // left at that path, which would make bind fail.
        std::strncpy(addr.sun_path, controlPath.c_str(), sizeof addr.sun_path - 1);
        ::unlink(controlPath.c_str());
        if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listenFd, 4) != 0) {
            std::fprintf(stderr, "pyrolog-sim: cannot listen on %s\n", controlPath.c_str());
            return 1;
        }
    }
    std::vector<std::pair<int, std::string>> clients;
    // Each pass rebuilds the poll set: the listening socket first, when there is one, then the
    // clients in order, so fds[k] lines up with clients[i].
    while (!g_stop) {
        std::vector<pollfd> fds;
        if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
        for (auto& c : clients)
            fds.push_back({c.first, POLLIN, 0});
        // A timeout, an error or an interrupting signal returns at most 0 and goes back to the
        // g_stop check.
        if (poll(fds.data(), fds.size(), 200) <= 0) continue;
        size_t k = 0;
        const bool incoming = listenFd >= 0 && (fds[k++].revents & POLLIN);
        // Only the clients that were polled are read; one accepted in this pass is added after the
        // loop.
        const size_t polled = clients.size();
        for (size_t i = 0; i < polled; ++i, ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
            char buf[512];
            const ssize_t n = ::read(clients[i].first, buf, sizeof buf);
            // 0 means the peer closed, below 0 an error: the socket is closed and marked -1, and
            // removed only after the loop, so indexes do not shift during it.
            if (n <= 0) {
                ::close(clients[i].first);
                clients[i].first = -1;
                continue;
            }
            clients[i].second.append(buf, static_cast<size_t>(n));
            size_t nl;
            // Each complete line is answered in order; a partial line stays buffered until the
            // rest arrives.
            while ((nl = clients[i].second.find('\n')) != std::string::npos) {
                const std::string reply = control(host, clients[i].second.substr(0, nl)) + "\n";
                clients[i].second.erase(0, nl + 1);
                [[maybe_unused]] ssize_t w = ::write(clients[i].first, reply.data(), reply.size());
            }
        }
        std::erase_if(clients, [](auto& c) { return c.first < 0; });
        // Accepting after the reads keeps a new client out of this pass's fds indexing.
        if (incoming) {
            const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients.push_back({c, {}});
        }
    }
    // Teardown in order: clients, the listening socket and its file, the multiplexers, then the
    // host.
    for (auto& c : clients)
        ::close(c.first);
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(controlPath.c_str());
    }
    g_muxes.clear();
    host.shutdown();
    return 0;
}
