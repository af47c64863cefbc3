#pragma once
// A stand-in multiplexer on loopback: the connection protocol on its own address and port, the
// console, discovery announcements, and behind it P probe ports, each a line to a stand-in probe
// of the host (the multiplexer opens the probe's pseudo-terminal as a serial port and relays).
// A multiplexer with `usb` set plays the local server of a USB multiplexer instead: no console,
// no announcements, and it holds the named semaphore while it runs.
//
//   pyrolog::sim::TSimHost host;
//   pyrolog::sim::TSimMux mux(host, {.address = "127.0.0.2", .probes = {"swl", "swl"}});
//   mux.port();   // connect here; mux.log() journals every frame, connection and state change
//
// Everything runs on the host's event-loop thread; the public methods may be called from any
// thread. Destroy the multiplexers before their host.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/simHost.h"
#include "sim/simMuxWire.h"

namespace pyrolog::sim {

// What the probe on one port says of itself. An empty field takes the port's default, distinct
// for every port and multiplexer: serial "SN" + (k * 1000 + port + 1) and a plant name with k
// ("Furnace 2", "Ladle 2", ...; k: the last number of the multiplexer's address), a seed of its
// own, and for probes whose profile draws the standard cycle, a curve of its own: sine or cycle,
// at a level and phase of its own.
struct MuxPortIdentity {
    std::string serial, name, waveform;
    std::optional<uint64_t> seed;
};

struct TSimMuxOptions {
    std::string name;                  // default: "mux" + the last number of the address
    std::string address = "127.0.0.2"; // its own address; never the wildcard
    uint16_t port = 0;                 // connection protocol (0 = a free port)
    uint16_t consolePort = 0;          // console (0 = a free port)
    uint16_t discoveryPort = 0;        // where announcements go (0 = none)
    std::string discoveryTarget = "127.0.0.1";
    int announceMs = 1000;
    bool usb = false;
    std::string semaphore = "MUX_SERVER"; // held by a USB server
    std::string mac;                      // "00-50-C2-12-34-56"; default from the address
    char flavorLetter = 0;                // 'i' industrial, 'a' the 10-port kind, 0 plain
    // One entry per probe port: a probe profile, or "" for an empty port.
    std::vector<std::string> probes = {"swl", "swl", "swl", "swl"};
    // Constant temperature of the probe on port i (degC); empty: the profile's waveform.
    std::vector<double> constantTemps;
    // Identity of the probe on port i; ports beyond the list take the defaults.
    std::vector<MuxPortIdentity> identities;
    double probeRate = 0; // readings per second of every probe (0: profile's)
    TBaudEmulation line = TBaudEmulation::Strict;
    bool reportNumChan = true; // NUM_CHAN in the configuration reply
    int numChan = -1;          // NUM_CHAN value (-1: the number of ports)
    bool analogOn = true;
    std::string product = "ZRM8 MUX";
    int16_t temps[3] = {200, -32768, -32768}; // 1/8 degC; -32768: no sensor
    int configDelayMs = 0;                    // configuration replies this late
    bool refuse = false;                      // start with the listener closed
    std::vector<std::string> banner = {"ZRM8-x multiplexer", "Firmware 2.14 (build 0412)",
                                       "Serial 77-0042", "Ports: 8", "Ready"};
};

// Faults, injected while it runs.
enum class TMuxFault {
    Refuse,        // listener closed: connections are refused (value 0 reopens it)
    Drop,          // every connection closed now (value 1: reset, else an orderly close)
    Overflow,      // the overflow marker is sent now
    Garbage,       // `value` random bytes outside any frame, now
    Oversized,     // one frame body of `value` bytes, now
    SlowConfig,    // configuration replies `value` ms late (0: prompt again)
    BadDatagram,   // the next announcements are `value` bytes long
    Silent,        // announcements stop (value 0: resume)
    NoTempReplies, // ":T" is ignored (value 0: answered again)
};

std::optional<TMuxFault> muxFaultFromName(const std::string& name);

// The probe description of port `port` as the multiplexer of `options` builds it: the port's
// profile with its identity (given or default), constant temperature and rate applied. Throws
// std::invalid_argument for an unknown profile or waveform. Not for empty ports.
TSimProbeDescription muxPortProbe(const TSimMuxOptions& options, size_t port);

// "ADDR[,key=value...]" of pyrolog-sim's --mux and --usb-mux options; see its help text.
TSimMuxOptions parseMuxOption(const std::string& text, bool usb);
extern const char* const MUX_OPTION_HELP;

class TSimMux {
public:
    TSimMux(TSimHost& host, TSimMuxOptions options);
    ~TSimMux();
    TSimMux(const TSimMux&) = delete;
    TSimMux& operator=(const TSimMux&) = delete;

    const std::string& name() const { return opt_.name; }
    const std::string& address() const { return opt_.address; }
    uint16_t port() const { return port_; }
    uint16_t consolePort() const { return consolePort_; }
    const std::string& mac() const { return opt_.mac; }
    // The probe of port i (nullptr for an empty port).
    TSimDevice* probe(size_t i) const { return i < probes_.size() ? probes_[i] : nullptr; }
    size_t portCount() const { return opt_.probes.size(); }
    TSimLog& log() { return log_; }

    void inject(TMuxFault fault, int value = 0);
    // State as the program set it.
    bool power() const { return power_.load(); }
    bool analog() const { return analog_.load(); }
    int probeBaud() const { return baud_.load(); }
    int connections() const { return connCount_.load(); }
    uint64_t bytesToProgram() const { return bytesOut_.load(); }

private:
    struct TConn;
    struct TPort;
    struct TConsole;
    template <class F> void sync(F f);
    void start();
    void shutdown();
    int listenOn(uint16_t& port);
    void openListener();
    void closeListener();
    void onAccept();
    void onConsoleAccept();
    void onConnReadable(TConn& c);
    void onConsoleReadable(TConsole& c);
    void onCommand(TConn& c, const Bytes& body);
    void onPortReadable(TPort& p);
    void flushPorts();
    void sendTo(TConn& c, const Bytes& bytes, bool data);
    void pumpOut(TConn& c);
    void closeConn(TConn& c, bool reset);
    void reapClosed();
    // Runs fn on the loop after ms; cancelled when the multiplexer shuts down.
    void later(int ms, std::function<void()> fn);
    void setProbeBaud(int baud);
    void announce();
    std::string configText() const;
    TConn* active();

    TSimHost& host_;
    TSimLoop& loop_;
    TSimMuxOptions opt_;
    TSimLog log_;
    std::vector<TSimDevice*> probes_;
    std::vector<std::unique_ptr<TPort>> ports_;
    std::vector<std::unique_ptr<TConn>> conns_;
    std::vector<std::unique_ptr<TConsole>> consoles_;
    int listenFd_ = -1, consoleFd_ = -1;
    uint16_t port_ = 0, consolePort_ = 0;
    void* sem_ = nullptr;
    uint64_t nextConnId_ = 1;
    uint64_t activeConn_ = 0;
    bool overflowPending_ = false;
    int configDelayMs_ = 0;
    int badDatagram_ = 0;
    bool silent_ = false, noTemps_ = false;
    TSimLoop::TimerId flushTimer_ = 0, announceTimer_ = 0;
    std::vector<TSimLoop::TimerId> timers_;
    std::atomic<bool> power_{true}, analog_{true};
    std::atomic<int> baud_{115200};
    std::atomic<int> connCount_{0};
    std::atomic<uint64_t> bytesOut_{0};
    std::mt19937 rng_{4242};
    bool running_ = false;
};

} // namespace pyrolog::sim
