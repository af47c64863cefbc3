/*
 * Emulates a network serial multiplexer on the simulator's loop thread. Host TCP connections send
 * framed commands; XD frames are written to probe pseudo-terminals, while probe output is batched
 * into serial-data frames for the active connection. A separate console listener answers text
 * lines, and non-USB units periodically send a discovery datagram built from the MAC. Public
 * methods hand their work to sync(), which posts to the loop and blocks, so multiplexer state is
 * touched on the loop thread. Injected faults close listeners, drop connections, send junk or
 * change replies, and each exchange is logged to log_.
 */
#include "sim/simMux.h"

#include "sim/simSignal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iterator>
#include <netinet/in.h>
#include <semaphore.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace pyrolog::sim {

using std::chrono::milliseconds;

namespace {
constexpr size_t kMaxBody = 8192;          // bytes of one frame body it sends
constexpr size_t kFlushBytes = 4096;       // serial data sent at once from this much on
constexpr int kFlushMs = 2;                // else after this long
constexpr size_t kQueueLimit = 256 * 1024; // per connection; beyond it probe data is dropped

sockaddr_in inetAddress(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + address);
    return a;
}

// Any rate but 230400 falls back to 115200, e.g. 9600 yields B115200.
speed_t speedOf(int baud) {
    return baud == 230400 ? B230400 : B115200;
}

// Bytes outside 0x20..0x7E become '.', so command bodies such as "SB230" compare as text while
// binary bodies stay loggable.
std::string printable(const Bytes& b) {
    std::string s;
    for (uint8_t c : b)
        s += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    return s;
}
} // namespace

// One host connection: rx assembles frames from received bytes, out holds what send() has not
// taken, retry is the pending resend timer (0 when none), and closed marks it for reapClosed
// rather than erasing it while handlers may still hold its pointer.
struct TSimMux::TConn {
    uint64_t id = 0;
    int fd = -1;
    TMuxCommandReceiver rx;
    Bytes out;
    TSimLoop::TimerId retry = 0;
    bool closed = false;
};

// fd is -1 for an empty port or while its pseudo-terminal is being reopened; pending collects
// probe output until flushPorts sends it.
struct TSimMux::TPort {
    size_t index = 0;
    int fd = -1;
    std::string path;
    Bytes pending;
    TSimLoop::TimerId reopen = 0;
};

// line accumulates characters of the console session until a carriage return.
struct TSimMux::TConsole {
    int fd = -1;
    std::string line;
    bool closed = false;
};

// Never called on the loop thread itself (the public methods are for the test's threads).
template <class F> void TSimMux::sync(F f) {
    // The caller blocks until the loop thread has run f; task may live on this stack because
    // fut.get() waits for it, and get() rethrows anything f threw. On the loop thread itself the
    // posted task could never run while this waits.
    std::packaged_task<void()> task(std::move(f));
    auto fut = task.get_future();
    loop_.post([&task] { task(); });
    fut.get();
}

namespace {
// Names of the default probes, one per port; a multiplexer with more ports numbers the rounds.
constexpr const char* kPlantNames[] = {
    "Furnace", "Ladle",    "Caster", "Kiln",  "Converter", "Tundish",  "Mould", "Reheater",
    "Roller",  "Annealer", "Quench", "Forge", "Smelter",   "Crucible", "Dryer", "Oven"};
constexpr size_t kPlantNameCount = std::size(kPlantNames);

// The last number of a dotted address (2 for 127.0.0.2).
unsigned addressNumber(const std::string& address) {
    const auto dot = address.rfind('.');
    return unsigned(std::atoi(address.c_str() + (dot == std::string::npos ? 0 : dot + 1)));
}
} // namespace

TSimProbeDescription muxPortProbe(const TSimMuxOptions& o, size_t port) {
    // at() throws when port is past the probe list.
    const std::string& profile = o.probes.at(port);
    TSimProbeDescription d = probeProfile(profile == "zrx-probe" ? "swl" : profile);
    const MuxPortIdentity given =
        port < o.identities.size() ? o.identities[port] : MuxPortIdentity{};
    const unsigned k = addressNumber(o.address);
    d.params.strings[2] =
        given.serial.empty() ? "SN" + std::to_string(k * 1000 + port + 1) : given.serial;
    if (!given.name.empty()) {
        d.params.strings[3] = given.name;
    } else {
        std::string name = kPlantNames[port % kPlantNameCount] + (" " + std::to_string(k));
        if (port >= kPlantNameCount) name += "-" + std::to_string(port / kPlantNameCount + 1);
        d.params.strings[3] = name;
    }
    d.seed = given.seed.value_or(k * 1000 + port + 1);
    if (!given.waveform.empty()) {
        if (const std::string why = TSimSignal::checkWaveform(given.waveform); !why.empty())
            throw std::invalid_argument("port " + std::to_string(port) + ": " + why);
        d.waveform = given.waveform;
    } else if (port < o.constantTemps.size()) {
        d.waveform = "constant:" + std::to_string(o.constantTemps[port]);
    } else if (d.waveform == "cycle") {
        // Up to eight levels spread over the calibrated range's middle, sines first, then cycles;
        // each a quarter of a sine's period further along than the port before.
        const size_t levels = std::clamp<size_t>(o.probes.size(), 2, 8);
        d.waveform = (port / 8) % 2 == 0 ? "sine" : "cycle";
        // Only a profile whose default waveform is "cycle" gets here. Example with 4 probes:
        // levels = 4, so ports 0..3 are shifted by -250, about -83.3, about 83.3 and 250, and
        // started 0, 5, 10 and 15 s along; ports 0-7 use sine, 8-15 cycle, 16-23 sine again. The
        // clamp keeps levels - 1 at least 1.
        d.waveShiftC = -250.0 + 500.0 * double(port % levels) / double(levels - 1);
        d.wavePhaseS = 5.0 * double(port);
    }
    // A rate of 0 or less keeps the profile's own rate.
    if (o.probeRate > 0) d.params.userRate = o.probeRate;
    return d;
}

static TSimMuxOptions withDefaults(TSimMuxOptions o) {
    const auto dot = o.address.rfind('.');
    const std::string last = dot == std::string::npos ? "0" : o.address.substr(dot + 1);
    if (o.name.empty()) o.name = (o.usb ? "usbmux" : "mux") + last;
    if (o.mac.empty()) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00-50-C2-00-%02X-%02X", unsigned(o.usb),
                      unsigned(std::atoi(last.c_str()) & 0xFF));
        o.mac = mac;
    }
    return o;
}

TSimMux::TSimMux(TSimHost& host, TSimMuxOptions options)
    : host_(host), loop_(host.loop()), opt_(withDefaults(std::move(options))),
      log_(opt_.name, SimClock::now()) {
    analog_ = opt_.analogOn;
    for (size_t i = 0; i < opt_.probes.size(); ++i) {
        if (opt_.probes[i].empty()) {
            probes_.push_back(nullptr);
            continue;
        }
        TSimDeviceOptions d;
        d.name = opt_.name + "-p" + std::to_string(i);
        d.baud = opt_.line;
        const std::string& profile = opt_.probes[i];
        if (profile != "zrx") d.probe = muxPortProbe(opt_, i);
        probes_.push_back(&host_.addProbe(profile, std::move(d)));
    }
    std::string error;
    // Catching inside the task lets shutdown() run on the loop thread before the error crosses
    // back to this thread.
    sync([&] {
        try {
            start();
        } catch (const std::exception& e) {
            error = e.what();
            shutdown();
        }
    });
    if (!error.empty()) throw std::runtime_error(opt_.name + ": " + error);
}

TSimMux::~TSimMux() {
    // shutdown() runs on the loop thread, where it unwatches the descriptors and cancels the
    // timers whose callbacks capture this.
    sync([this] { shutdown(); });
}

// port is in and out: 0 asks the kernel for a free port, and the bound number is written back.
// SO_REUSEADDR lets a reopened listener rebind a port still in TIME_WAIT, and on failure the
// socket is closed before throwing.
int TSimMux::listenOn(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = inetAddress(opt_.address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + opt_.address + ":" + std::to_string(port) +
                                 ": " + why);
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

void TSimMux::openListener() {
    if (listenFd_ >= 0) return;
    // A previously bound port is reused, so reopening after a Refuse fault keeps the address hosts
    // already know.
    port_ = port_ ? port_ : opt_.port;
    listenFd_ = listenOn(port_);
    loop_.watch(listenFd_, [this](uint32_t) { onAccept(); });
    log_.add(TSimDir::Event, "listen", opt_.address + ":" + std::to_string(port_));
}

void TSimMux::closeListener() {
    if (listenFd_ < 0) return;
    loop_.unwatch(listenFd_);
    ::close(listenFd_);
    listenFd_ = -1;
    log_.add(TSimDir::Event, "listen", "closed");
}

void TSimMux::start() {
    running_ = true;
    configDelayMs_ = opt_.configDelayMs;
    if (!opt_.refuse) {
        openListener();
    } else { // refusing from the start: the port number is fixed now, the listener opens later
        // With port 0 a socket is bound once only to learn a free number and closed at once;
        // inject(Refuse, 0) later listens on that number.
        port_ = opt_.port;
        if (port_ == 0) ::close(listenOn(port_));
    }
    if (!opt_.usb) {
        consolePort_ = opt_.consolePort;
        consoleFd_ = listenOn(consolePort_);
        loop_.watch(consoleFd_, [this](uint32_t) { onConsoleAccept(); });
        if (opt_.discoveryPort && opt_.announceMs > 0) announce();
    } else {
        // USB units have no console or discovery; they create a named POSIX semaphore instead, and
        // failure to create it is tolerated.
        sem_t* s = sem_open(("/" + opt_.semaphore).c_str(), O_CREAT, 0600, 1);
        if (s != SEM_FAILED) sem_ = s;
    }
    for (size_t i = 0; i < probes_.size(); ++i) {
        auto p = std::make_unique<TPort>();
        p->index = i;
        if (probes_[i]) {
            p->path = probes_[i]->portPath();
            p->fd = ::open(p->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (p->fd < 0) throw std::runtime_error("cannot open probe line " + p->path);
            TPort* raw = p.get();
            // raw stays valid because each TPort is owned by a unique_ptr, so growing ports_ does
            // not move it.
            loop_.watch(p->fd, [this, raw](uint32_t) { onPortReadable(*raw); });
        }
        ports_.push_back(std::move(p));
    }
    // Every port starts raw at 115200 until an SB command changes it.
    setProbeBaud(115200);
}

void TSimMux::shutdown() {
    // running_ makes a second call a no-op, so the destructor may follow a failed start's
    // shutdown.
    if (!running_) return;
    running_ = false;
    loop_.cancel(flushTimer_);
    loop_.cancel(announceTimer_);
    for (TSimLoop::TimerId id : timers_)
        loop_.cancel(id);
    timers_.clear();
    // Listeners close before connections so no new connection arrives while the rest is torn down.
    closeListener();
    if (consoleFd_ >= 0) {
        loop_.unwatch(consoleFd_);
        ::close(consoleFd_);
        consoleFd_ = -1;
    }
    for (auto& c : conns_)
        closeConn(*c, false);
    for (auto& c : consoles_)
        if (!c->closed) {
            loop_.unwatch(c->fd);
            ::close(c->fd);
            c->closed = true;
        }
    for (auto& p : ports_) {
        loop_.cancel(p->reopen);
        if (p->fd >= 0) {
            loop_.unwatch(p->fd);
            ::close(p->fd);
            p->fd = -1;
        }
    }
    reapClosed();
    // Closing the connections queued reaps of their own: they must not outlive the multiplexer.
    for (TSimLoop::TimerId id : timers_)
        loop_.cancel(id);
    timers_.clear();
    if (sem_) {
        sem_close(static_cast<sem_t*>(sem_));
        sem_unlink(("/" + opt_.semaphore).c_str());
        sem_ = nullptr;
    }
}

// baud_ is kept so a reopened pseudo-terminal gets the same speed; ports that are closed or fail
// tcgetattr are skipped, and cfmakeraw turns off line processing so bytes pass unchanged.
void TSimMux::setProbeBaud(int baud) {
    baud_ = baud;
    for (auto& p : ports_) {
        if (p->fd < 0) continue;
        termios t{};
        if (tcgetattr(p->fd, &t) != 0) continue;
        cfmakeraw(&t);
        cfsetispeed(&t, speedOf(baud));
        cfsetospeed(&t, speedOf(baud));
        tcsetattr(p->fd, TCSANOW, &t);
    }
}

// ---- connection protocol

void TSimMux::onAccept() {
    // Connections get increasing ids from nextConnId_; the frame callback ignores its second
    // argument, and stray bytes outside a frame are only logged.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<TConn>();
    c->id = nextConnId_++;
    c->fd = fd;
    TConn* raw = c.get();
    c->rx.onFrame = [this, raw](const Bytes& body, bool) { onCommand(*raw, body); };
    c->rx.outside = [this, raw](uint8_t b) {
        log_.add(TSimDir::HostToDevice, "violation",
                 "connection " + std::to_string(raw->id) + " byte outside a frame", "ignored",
                 toHex(Bytes{b}));
    };
    loop_.watch(fd, [this, raw](uint32_t) { onConnReadable(*raw); });
    conns_.push_back(std::move(c));
    ++connCount_;
    log_.add(TSimDir::Event, "accept", "connection " + std::to_string(raw->id));
}

void TSimMux::onConnReadable(TConn& c) {
    uint8_t buf[65536];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    // recv returning 0 means the peer closed; other errors except EAGAIN and EINTR close too. The
    // watch is level-triggered, so anything beyond 64 KiB is read on the next pass.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closeConn(c, false);
        return;
    }
    if (n > 0) c.rx.feed({buf, size_t(n)});
}

// Prefers the connection that last sent "V"; if it is closed or none has, the open connection
// latest in conns_ wins, and null means all are closed. Example: connections 1, 2 and 3 open with
// 1 active returns 1; after 1 closes it returns 3.
TSimMux::TConn* TSimMux::active() {
    TConn* last = nullptr;
    for (auto& c : conns_) {
        if (c->closed) continue;
        if (c->id == activeConn_) return c.get();
        last = c.get();
    }
    return last;
}

// Example: "PRODUCT=X;NUM_CHAN=4;ANALOG_OUT=0;FW_VERSION=2.14;MAC=...;SERIAL=77-0042". NUM_CHAN is
// left out unless reportNumChan, and a negative numChan reports the port count.
std::string TSimMux::configText() const {
    std::string t = "PRODUCT=" + opt_.product;
    if (opt_.reportNumChan)
        t += ";NUM_CHAN=" +
             std::to_string(opt_.numChan >= 0 ? opt_.numChan : int(opt_.probes.size()));
    t += ";ANALOG_OUT=" + std::string(analog_ ? "1" : "0");
    t += ";FW_VERSION=2.14;MAC=" + opt_.mac + ";SERIAL=77-0042";
    return t;
}

void TSimMux::onCommand(TConn& c, const Bytes& body) {
    const std::string text = printable(body);
    TMuxXd xd;
    // XD frames are checked before any text command: a length that disagrees with the data is
    // dropped, an empty or closed port is reported, and with power off the bytes are logged but
    // not written.
    if (parseXd(body, xd)) {
        std::string what =
            "XD port " + std::to_string(xd.port) + " len " + std::to_string(xd.length);
        if (xd.length != xd.data.size()) {
            log_.add(TSimDir::HostToDevice, "violation",
                     what + " but " + std::to_string(xd.data.size()) + " data bytes", "dropped",
                     toHex(xd.data));
            return;
        }
        if (xd.port >= ports_.size() || ports_[xd.port]->fd < 0) {
            log_.add(TSimDir::HostToDevice, "command", what, "no probe on that port");
            return;
        }
        log_.add(TSimDir::HostToDevice, "command", what, power_ ? "ok" : "ignored: power off",
                 toHex(xd.data));
        if (power_) {
            [[maybe_unused]] ssize_t w =
                ::write(ports_[xd.port]->fd, xd.data.data(), xd.data.size());
        }
        return;
    }
    log_.add(TSimDir::HostToDevice, "command", text, "ok", toHex(body));
    if (text == "V") {
        // The reply captures the id rather than the pointer, so a connection that closes during
        // the configuration delay gets nothing; the port count is sent as one byte, which
        // parseMuxOption caps at 255.
        activeConn_ = c.id;
        const uint64_t id = c.id;
        auto reply = [this, id] {
            for (auto& k : conns_) {
                if (k->id != id || k->closed) continue;
                Bytes body{'V'};
                const std::string t = configText();
                body.insert(body.end(), t.begin(), t.end());
                sendTo(*k, muxFrame(body), false);
                const Bytes nd{'N', 'D', uint8_t(opt_.probes.size())};
                sendTo(*k, muxFrame(nd), false);
                log_.add(TSimDir::DeviceToHost, "reply", "V " + t);
            }
        };
        if (configDelayMs_ > 0)
            later(configDelayMs_, reply);
        else
            reply();
    } else if (text == "T") {
        // With no-temps set the command is logged but gets no reply.
        if (noTemps_) return;
        sendTo(c, muxFrame(muxTempBody(opt_.temps[0], opt_.temps[1], opt_.temps[2])), false);
        log_.add(TSimDir::DeviceToHost, "reply", "TR");
    } else if (body.size() == 2 && body[0] == 'A') {
        // A second byte of 1 turns analog on; any other value turns it off.
        analog_ = body[1] == 1;
        log_.add(TSimDir::Event, "state", std::string("analog ") + (analog_ ? "on" : "off"));
    } else if (text == "SB230" || text == "SB115") {
        setProbeBaud(text == "SB230" ? 230400 : 115200);
        log_.add(TSimDir::Event, "state", "probe baud " + std::to_string(baud_.load()));
    } else if (text == "PC0" || text == "PC1") {
        const bool on = text == "PC1";
        // Acting only on a change keeps a repeated PC1 or PC0 from restarting the probes.
        if (on != power_) {
            power_ = on;
            // Off: the probes stay dark until power returns; on: they start from power-on.
            for (TSimDevice* p : probes_)
                if (p) p->setFault({TFaultKind::PowerCycle, 0, 1, on ? 1 : 24 * 3600 * 1000});
        }
        log_.add(TSimDir::Event, "state", std::string("power ") + (on ? "on" : "off"));
    } else {
        log_.add(TSimDir::HostToDevice, "violation", "unknown command " + text, "ignored");
    }
}

void TSimMux::onPortReadable(TPort& p) {
    uint8_t buf[8192];
    const ssize_t n = ::read(p.fd, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // The probe's line went away (its pseudo-terminal is reopened): try again shortly.
        loop_.unwatch(p.fd);
        ::close(p.fd);
        p.fd = -1;
        TPort* raw = &p;
        // One reopen is scheduled after 200 ms; if open fails then, fd stays -1.
        p.reopen = loop_.after(milliseconds(200), [this, raw] {
            raw->fd = ::open(raw->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (raw->fd >= 0) {
                loop_.watch(raw->fd, [this, raw](uint32_t) { onPortReadable(*raw); });
                setProbeBaud(baud_);
            }
        });
        return;
    }
    // Reading while power is off still drains the pseudo-terminal, so the level-triggered watch
    // does not fire again for the same bytes.
    if (!power_) return;
    p.pending.insert(p.pending.end(), buf, buf + n);
    size_t total = 0;
    for (auto& q : ports_)
        total += q->pending.size();
    // Pending bytes across all ports decide: 4096 or more flush at once, otherwise the first data
    // arms a 2 ms timer that later data joins. Example: 1000 bytes on port 0 arm the timer; 3100
    // more on port 2 make 4100, so the timer is cancelled and everything is sent now.
    if (total >= kFlushBytes) {
        loop_.cancel(flushTimer_);
        flushTimer_ = 0;
        flushPorts();
    } else if (!flushTimer_) {
        flushTimer_ = loop_.after(milliseconds(kFlushMs), [this] {
            flushTimer_ = 0;
            flushPorts();
        });
    }
}

void TSimMux::flushPorts() {
    TConn* c = active();
    // Without an open connection, probe output is discarded rather than kept.
    if (!c) {
        for (auto& p : ports_)
            p->pending.clear();
        return;
    }
    // The marker, an empty part for port 0, goes out once the queue has drained below half the
    // limit (128 KiB).
    if (overflowPending_ && c->out.size() < kQueueLimit / 2) {
        overflowPending_ = false;
        sendTo(*c, muxFrame(muxSerialBody({{0, {}}})), false);
        log_.add(TSimDir::DeviceToHost, "overflow", "marker sent");
    }
    std::vector<std::pair<uint8_t, Bytes>> parts;
    // Parts cost 3 bytes plus their data after a 5-byte start, and a frame is emitted when a part
    // of one more byte would pass kMaxBody or 255 parts are queued. Example: 10000 bytes on one
    // port give a first part of 8192 - 5 - 3 = 8184 bytes, then a second frame with 1816.
    size_t body = 5;
    auto emit = [&] {
        if (parts.empty()) return;
        sendTo(*c, muxFrame(muxSerialBody(parts)), true);
        parts.clear();
        body = 5;
    };
    for (auto& p : ports_) {
        size_t off = 0;
        while (off < p->pending.size()) {
            if (body + 3 + 1 > kMaxBody || parts.size() == 255) emit();
            const size_t room = kMaxBody - body - 3;
            const size_t n = std::min(room, p->pending.size() - off);
            parts.emplace_back(uint8_t(p->index), Bytes(p->pending.begin() + long(off),
                                                        p->pending.begin() + long(off + n)));
            body += 3 + n;
            off += n;
        }
        p->pending.clear();
    }
    emit();
}

void TSimMux::sendTo(TConn& c, const Bytes& bytes, bool data) {
    if (c.closed) return;
    // Only probe data (data true) obeys the limit: past 256 KiB queued it is dropped, logged once
    // until the marker is sent, while replies always queue.
    if (data && c.out.size() > kQueueLimit) {
        if (!overflowPending_) log_.add(TSimDir::Event, "overflow", "probe data dropped");
        overflowPending_ = true;
        return;
    }
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    pumpOut(c);
}

void TSimMux::pumpOut(TConn& c) {
    if (c.closed || c.out.empty()) return;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; send may take only part of out.
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        bytesOut_ += uint64_t(n);
        c.out.erase(c.out.begin(), c.out.begin() + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        closeConn(c, false);
        return;
    }
    // Leftover bytes are retried by one 1 ms timer at a time, since the watch only reports input.
    if (!c.out.empty() && !c.retry) {
        TConn* raw = &c;
        c.retry = loop_.after(milliseconds(1), [this, raw] {
            raw->retry = 0;
            pumpOut(*raw);
        });
    }
}

void TSimMux::closeConn(TConn& c, bool reset) {
    if (c.closed) return;
    c.closed = true;
    loop_.cancel(c.retry);
    c.retry = 0;
    if (reset) {
        // A zero linger makes close() reset the connection instead of closing it gracefully.
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    loop_.unwatch(c.fd);
    ::close(c.fd);
    log_.add(TSimDir::Event, "close",
             "connection " + std::to_string(c.id) + (reset ? " reset" : " closed"));
    // The TConn is not erased here because the caller may be looping over conns_ or running inside
    // its handler; a 0 ms timer reaps it afterwards.
    later(0, [this] { reapClosed(); });
}

void TSimMux::later(int ms, std::function<void()> fn) {
    // Ids stay in timers_ after firing so shutdown can cancel the pending ones; cancelling a fired
    // id erases nothing.
    timers_.push_back(loop_.after(milliseconds(ms), std::move(fn)));
}

void TSimMux::reapClosed() {
    std::erase_if(conns_, [](const auto& c) { return c->closed; });
    std::erase_if(consoles_, [](const auto& c) { return c->closed; });
}

// ---- console

void TSimMux::onConsoleAccept() {
    const int fd = accept4(consoleFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<TConsole>();
    c->fd = fd;
    TConsole* raw = c.get();
    std::string banner;
    // Each banner line goes out with CRLF before any input is read.
    for (const auto& l : opt_.banner)
        banner += l + "\r\n";
    [[maybe_unused]] ssize_t w = ::send(fd, banner.data(), banner.size(), MSG_NOSIGNAL);
    loop_.watch(fd, [this, raw](uint32_t) { onConsoleReadable(*raw); });
    consoles_.push_back(std::move(c));
    log_.add(TSimDir::Event, "console", "connected");
}

void TSimMux::onConsoleReadable(TConsole& c) {
    char buf[1024];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    auto close = [&] {
        loop_.unwatch(c.fd);
        ::close(c.fd);
        c.closed = true;
        later(0, [this] { reapClosed(); });
        log_.add(TSimDir::Event, "console", "closed");
    };
    // Returning close() stops handling the rest of the buffer, so bytes after "close" are not
    // processed.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return close();
    for (ssize_t i = 0; i < n; ++i) {
        const char ch = buf[i];
        // Lines end at CR and LF is skipped, so both CR and CRLF line endings work.
        if (ch == '\n') continue;
        if (ch != '\r') {
            c.line += ch;
            continue;
        }
        const std::string line = std::move(c.line);
        // Cleared after the move because a moved-from string's contents are unspecified.
        c.line.clear();
        log_.add(TSimDir::HostToDevice, "console", line);
        if (line == "close" || line == "reset") return close();
        const std::string reply =
            (line == "ver" || line == "version" ? opt_.banner.at(1) : "OK " + line) + "\r\n";
        [[maybe_unused]] ssize_t w = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

// ---- discovery

void TSimMux::announce() {
    // Rescheduling first keeps the cycle running while silent or when the socket fails, so
    // clearing the Silent fault resumes announcements.
    announceTimer_ = loop_.after(milliseconds(opt_.announceMs), [this] { announce(); });
    if (silent_) return;
    Bytes d;
    // Normally six bytes parsed from the MAC plus an optional flavor letter; a MAC that fails to
    // parse leaves zeros. The BadDatagram fault replaces the datagram with that many 0x5A bytes.
    if (badDatagram_ > 0) {
        d.assign(size_t(badDatagram_), 0x5A);
    } else {
        unsigned v[6] = {};
        std::sscanf(opt_.mac.c_str(), "%x-%x-%x-%x-%x-%x", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5]);
        for (unsigned b : v)
            d.push_back(uint8_t(b));
        if (opt_.flavorLetter) d.push_back(uint8_t(opt_.flavorLetter));
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from = inetAddress(opt_.address, 0);
    sockaddr_in to = inetAddress(opt_.discoveryTarget, opt_.discoveryPort);
    // Binding to the multiplexer's address makes it the datagram's source.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0)
        ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    log_.add(TSimDir::DeviceToHost, "announce", toHex(d));
}

// ---- options and faults

const char* const MUX_OPTION_HELP =
    R"(MUX is  ADDRESS[,key=value...]   (ADDRESS 127.0.0.k, k >= 2; --usb-mux: 127.0.0.1)
  keys      ports=N (swl probes on N ports, default 4)  probe=PROFILE (for every port)
            probes=P1:P2:... (one profile per port, "-" = empty port)  rate=HZ
            temps=T1:T2:... (constant degC per port)  name=NAME  mac=00-50-C2-00-00-02
            flavor=ether|industrial|velmark  numchan=N|none  analog=0|1
            product=TEXT  line=strict|off  announce=MS  config-delay=MS  refuse=1
  port keys N.kind=PROFILE|-  N.serial=TEXT  N.name=TEXT  N.seed=N
            N.waveform=cycle|pulses|sine|constant:DEGC   (N: the port, 0 = COM0)
            Ports without them still differ: serial SN<k*1000+N+1>, names Furnace <k>,
            Ladle <k>, Caster <k>, ... (k: the address's last number), each its own curve.
)";

std::optional<TMuxFault> muxFaultFromName(const std::string& n) {
    static const std::pair<const char*, TMuxFault> names[] = {
        {"refuse", TMuxFault::Refuse},
        {"drop", TMuxFault::Drop},
        {"overflow", TMuxFault::Overflow},
        {"garbage", TMuxFault::Garbage},
        {"oversized", TMuxFault::Oversized},
        {"slow-config", TMuxFault::SlowConfig},
        {"bad-datagram", TMuxFault::BadDatagram},
        {"silent", TMuxFault::Silent},
        {"no-temps", TMuxFault::NoTempReplies}};
    // Unknown names give nullopt.
    for (const auto& [name, f] : names)
        if (n == name) return f;
    return std::nullopt;
}

TSimMuxOptions parseMuxOption(const std::string& text, bool usb) {
    auto split = [](const std::string& s, char sep) {
        std::vector<std::string> out;
        size_t start = 0;
        for (;;) {
            const size_t at = s.find(sep, start);
            // A length of npos takes the rest of the string for the last field.
            out.push_back(s.substr(start, at == std::string::npos ? at : at - start));
            if (at == std::string::npos) return out;
            start = at + 1;
        }
    };
    const auto parts = split(text, ',');
    TSimMuxOptions o;
    o.usb = usb;
    o.address = parts.at(0).empty() && usb ? "127.0.0.1" : parts.at(0);
    inetAddress(o.address, 0); // checks the address
    std::string profile = "swl";
    int ports = -1;
    // "N.key=value": one port's probe, applied once the ports are known.
    std::vector<std::tuple<size_t, std::string, std::string>> portKeys;
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string::npos) throw std::invalid_argument("expected key=value: " + parts[i]);
        const std::string k = parts[i].substr(0, eq), v = parts[i].substr(eq + 1);
        // All characters before the dot must be digits: "12.name" is a port key, "a.name" is not,
        // and ".name" fails dot > 0.
        if (const auto dot = k.find('.');
            dot != std::string::npos && dot > 0 && k.find_first_not_of("0123456789") == dot) {
            portKeys.emplace_back(std::stoul(k.substr(0, dot)), k.substr(dot + 1), v);
            continue;
        }
        if (k == "ports")
            ports = std::stoi(v);
        else if (k == "probe")
            profile = v;
        else if (k == "probes") {
            o.probes.clear();
            for (const auto& p : split(v, ':'))
                o.probes.push_back(p == "-" ? "" : p);
        } else if (k == "rate")
            o.probeRate = std::stod(v);
        else if (k == "temps") {
            for (const auto& t : split(v, ':'))
                o.constantTemps.push_back(std::stod(t));
        } else if (k == "name")
            o.name = v;
        else if (k == "mac")
            o.mac = v;
        else if (k == "flavor")
            o.flavorLetter = v == "industrial" ? 'i' : v == "velmark" ? 'a' : 0;
        else if (k == "numchan") {
            o.reportNumChan = v != "none";
            if (o.reportNumChan) o.numChan = std::stoi(v);
        } else if (k == "analog")
            o.analogOn = v == "1";
        else if (k == "product")
            o.product = v;
        else if (k == "line")
            o.line = v == "off" ? TBaudEmulation::Off : TBaudEmulation::Strict;
        else if (k == "announce")
            o.announceMs = std::stoi(v);
        else if (k == "config-delay")
            o.configDelayMs = std::stoi(v);
        else if (k == "refuse")
            o.refuse = v == "1";
        else
            throw std::invalid_argument("unknown multiplexer key " + k);
    }
    // ports= rebuilds the list from profile; without it, probe= rewrites only the non-empty
    // entries of a probes= list.
    if (ports >= 0)
        o.probes.assign(size_t(ports), profile);
    else if (profile != "swl")
        for (auto& p : o.probes)
            if (!p.empty()) p = profile;
    // Port numbers and the port count travel as single bytes, so more than 255 ports are rejected.
    if (o.probes.size() > 255) throw std::invalid_argument("at most 255 ports");
    // Port keys are applied after ports, probe and probes, so they override both whatever their
    // order in the text.
    for (const auto& [port, key, v] : portKeys) {
        const std::string what = std::to_string(port) + "." + key;
        if (port >= o.probes.size())
            throw std::invalid_argument(what + ": no port " + std::to_string(port) + " (ports 0.." +
                                        std::to_string(o.probes.size() - 1) + ")");
        // identities grows only up to the highest port named; muxPortProbe treats ports beyond it
        // as having no identity.
        if (o.identities.size() <= port) o.identities.resize(port + 1);
        MuxPortIdentity& id = o.identities[port];
        if (key == "kind") {
            // probeProfile is called only so an unknown profile throws; its result is discarded.
            if (v != "-" && v != "zrx" && v != "zrx-probe") probeProfile(v); // checks the name
            o.probes[port] = v == "-" ? "" : v;
        } else if (key == "serial") {
            id.serial = v;
        } else if (key == "name") {
            id.name = v;
        } else if (key == "waveform") {
            if (const std::string why = TSimSignal::checkWaveform(v); !why.empty())
                throw std::invalid_argument(what + ": " + why);
            id.waveform = v;
        } else if (key == "seed") {
            id.seed = std::stoull(v);
        } else {
            throw std::invalid_argument("unknown port key " + what);
        }
    }
    return o;
}

void TSimMux::inject(TMuxFault fault, int value) {
    // Runs on the loop thread and logs the fault as its enum number. Refuse 0 reopens the listener
    // and other values close it; Drop 1 resets and other values close; Garbage sends value random
    // bytes, skipping ':'; Oversized sends a frame of value 'Z' bytes; SlowConfig delays later "V"
    // replies.
    sync([this, fault, value] {
        log_.add(TSimDir::Event, "fault", std::to_string(int(fault)) + " " + std::to_string(value));
        switch (fault) {
        case TMuxFault::Refuse:
            if (value == 0)
                openListener();
            else
                closeListener();
            break;
        case TMuxFault::Drop:
            for (auto& c : conns_)
                closeConn(*c, value == 1);
            break;
        case TMuxFault::Overflow:
            // Sends the same empty port-0 part that flushPorts uses as its overflow marker.
            if (TConn* c = active()) sendTo(*c, muxFrame(muxSerialBody({{0, {}}})), false);
            break;
        case TMuxFault::Garbage:
            if (TConn* c = active()) {
                Bytes g;
                std::uniform_int_distribution<int> byte(0, 255);
                while (g.size() < size_t(value)) {
                    const uint8_t b = uint8_t(byte(rng_));
                    if (b != ':') g.push_back(b);
                }
                sendTo(*c, g, false);
            }
            break;
        case TMuxFault::Oversized:
            if (TConn* c = active()) sendTo(*c, muxFrame(Bytes(size_t(value), 'Z')), false);
            break;
        case TMuxFault::SlowConfig:
            configDelayMs_ = value;
            break;
        case TMuxFault::BadDatagram:
            badDatagram_ = value;
            break;
        case TMuxFault::Silent:
            silent_ = value != 0;
            break;
        case TMuxFault::NoTempReplies:
            noTemps_ = value != 0;
            break;
        }
    });
}

} // namespace pyrolog::sim
