#include "sim/simDevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/epoll.h>
#include <unistd.h>

namespace pyrolog::sim {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

constexpr int NATIVE_SPEED = 115200;
constexpr size_t OUTPUT_LIMIT = 64 * 1024;

std::string hexWord(unsigned v, int digits = 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

double leDouble(const Bytes& b, size_t at) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | b[at + static_cast<size_t>(i)];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

unsigned beU16(const Bytes& b, size_t at) {
    return b[at] * 256u + b[at + 1];
}

// Linear interpolation bounded at the table's ends (x ascending).
double lookup(const TTable& t, double x) {
    if (t.empty()) return 1.0;
    if (x <= t.front().x) return t.front().y;
    if (x >= t.back().x) return t.back().y;
    for (size_t i = 1; i < t.size(); ++i)
        if (x <= t[i].x)
            return t[i - 1].y + (t[i].y - t[i - 1].y) * (x - t[i - 1].x) / (t[i].x - t[i - 1].x);
    return t.back().y;
}

} // namespace

const char* faultName(TFaultKind k) {
    switch (k) {
    case TFaultKind::Silence:
        return "silence";
    case TFaultKind::Nak:
        return "nak";
    case TFaultKind::Late:
        return "late";
    case TFaultKind::Garbage:
        return "garbage";
    case TFaultKind::DropLink:
        return "drop-link";
    case TFaultKind::WrongBaud:
        return "wrong-baud";
    case TFaultKind::EepromReadError:
        return "eeprom-read-error";
    case TFaultKind::StreamStop:
        return "stream-stop";
    case TFaultKind::PowerCycle:
        return "power-cycle";
    }
    return "?";
}

std::optional<TFaultKind> faultFromName(const std::string& name) {
    for (int i = 0; i <= static_cast<int>(TFaultKind::PowerCycle); ++i)
        if (name == faultName(static_cast<TFaultKind>(i))) return static_cast<TFaultKind>(i);
    return std::nullopt;
}

TSimDevice::TSimDevice(TSimLoop& loop, TSimDeviceOptions options, SimClock::time_point epoch,
                       std::shared_ptr<TSimJsonSink> sink)
    : loop_(loop), opt_(std::move(options)), log_(opt_.name, epoch, std::move(sink)),
      pty_(opt_.linkPath), faults_(opt_.faults) {
    rx_.onFrame = [this](TFrameReceiver::TFrame& f) { onFrame(f); };
    rx_.outside = [this](uint8_t b) { onOutside(b); };
    if (opt_.zrx) {
        zrxDefaults_ = opt_.zrx->keys;
        zrxCurrent_ = zrxStored_ = zrxDefaults_;
    }
    if (opt_.probe) eeproms_ = buildEeproms(*opt_.probe);
}

TSimDevice::~TSimDevice() = default;

template <class F> auto TSimDevice::sync(F f) -> decltype(f()) {
    if (loop_.onLoopThread()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto fut = task.get_future();
    loop_.post([&task] { task(); });
    return fut.get();
}

bool TSimDevice::start() {
    if (!pty_.open()) {
        log_.add(TSimDir::Event, "port", "open " + pty_.linkPath(),
                 "failed: " + std::string(std::strerror(errno)));
        return false;
    }
    log_.add(TSimDir::Event, "port", "created " + pty_.linkPath() + " -> " + pty_.slavePath());
    hung_ = true;
    pollReattach();
    if (opt_.probe)
        powerOn();
    else
        stateAtomic_ = state_ = TSimState::Monitor;
    return true;
}

void TSimDevice::shutdown() {
    for (auto id : {reattachTimer_, flushTimer_, streamTimer_, bootTimer_, modbusTimer_})
        loop_.cancel(id);
    if (pty_.isOpen() && !hung_) loop_.unwatch(pty_.fd());
    pty_.close();
}

// ---- line ------------------------------------------------------------------------------------

void TSimDevice::pollReattach() {
    if (!pty_.isOpen()) return;
    if (pty_.hostAttached()) {
        hung_ = false;
        host_ = pty_.hostLine();
        log_.add(TSimDir::Event, "port", "opened by host, " + std::to_string(host_.speed) + " baud",
                 host_.raw ? "ok" : "not raw: " + host_.problems);
        loop_.watch(pty_.fd(), [this](uint32_t ev) { onReadable(ev); });
        return;
    }
    reattachTimer_ = loop_.after(10ms, [this] { pollReattach(); });
}

void TSimDevice::onReadable(uint32_t events) {
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(pty_.fd(), buf, sizeof buf);
        if (n > 0) {
            onBytes(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) < sizeof buf) break;
            continue;
        }
        if (n < 0 && errno == EAGAIN && !(events & EPOLLHUP)) return;
        // EIO or hang-up: the program closed the port. Bytes still queued would reach the next
        // opener as stale data, which a real line would have lost.
        loop_.unwatch(pty_.fd());
        pty_.flush();
        out_.clear();
        hung_ = true;
        log_.add(TSimDir::Event, "port", "closed by host");
        pollReattach();
        return;
    }
}

bool TSimDevice::speedOk(int hostSpeed, int deviceSpeed) const {
    return opt_.baud == TBaudEmulation::Off || hostSpeed == deviceSpeed;
}

int TSimDevice::probeSpeed() const {
    if (state_ == TSimState::Modbus) return baudForCode(ram_.baudCode);
    for (const TFault& f : faults_)
        if (f.kind == TFaultKind::WrongBaud && f.count != 0) return f.value;
    return NATIVE_SPEED;
}

void TSimDevice::onBytes(std::span<const uint8_t> bytes) {
    const THostLine h = pty_.hostLine();
    if (h.speed != host_.speed || h.raw != host_.raw)
        log_.add(TSimDir::Event, "port", "host line " + std::to_string(h.speed) + " baud",
                 h.raw ? "ok" : "not raw: " + h.problems);
    host_ = h;
    if (state_ == TSimState::Boot || activeFault(TFaultKind::PowerCycle)) {
        log_.add(TSimDir::HostToDevice, "bytes", "received while powered down", "ignored",
                 toHex(bytes));
        return;
    }
    const bool probeHears = opt_.probe && speedOk(h.speed, probeSpeed());
    const bool frontHears = (opt_.zrx || opt_.analogModule) && speedOk(h.speed, NATIVE_SPEED);
    if (!probeHears && !frontHears) {
        log_.add(TSimDir::HostToDevice, "bytes", "line at " + std::to_string(h.speed) + " baud",
                 "ignored: device at " + std::to_string(opt_.probe ? probeSpeed() : NATIVE_SPEED),
                 toHex(bytes));
        return;
    }
    if (state_ == TSimState::Loader && probeHears) {
        loaderBytes(bytes);
        return;
    }
    if (state_ == TSimState::Modbus && probeHears) {
        for (uint8_t b : bytes)
            modbusByte(b);
        if (!(opt_.zrx && frontHears)) return;
    }
    rx_.feed(bytes);
}

void TSimDevice::send(Bytes unit, int speed, const std::string& what, bool logIt) {
    if (!pty_.isOpen() || hung_) return; // nobody listening: a real line loses the bytes
    if (TFault* g = activeFault(TFaultKind::Garbage)) {
        Bytes noise;
        std::uniform_int_distribution<int> d(0x30, 0x7A);
        for (int i = 0; i < g->value; ++i)
            noise.push_back(static_cast<uint8_t>(d(noiseRng_)));
        noise.insert(noise.end(), unit.begin(), unit.end());
        unit.swap(noise);
    }
    const THostLine h = pty_.hostLine();
    if (!speedOk(h.speed, speed)) {
        if (opt_.baud == TBaudEmulation::Strict) {
            if (logIt)
                log_.add(TSimDir::DeviceToHost, "reply", what,
                         "lost: line at " + std::to_string(h.speed) + " baud", toHex(unit));
            return;
        }
        std::uniform_int_distribution<int> d(0, 255);
        for (uint8_t& b : unit)
            b = static_cast<uint8_t>(d(noiseRng_));
    }
    if (out_.size() + unit.size() > OUTPUT_LIMIT) {
        if (logIt) log_.add(TSimDir::DeviceToHost, "reply", what, "lost: host not reading");
        return;
    }
    if (logIt) log_.add(TSimDir::DeviceToHost, "reply", what, "ok", toHex(unit));
    out_.insert(out_.end(), unit.begin(), unit.end());
    flush();
}

void TSimDevice::flush() {
    while (!out_.empty() && pty_.isOpen()) {
        const ssize_t n = ::write(pty_.fd(), out_.data(), out_.size());
        if (n <= 0) {
            // The pty's buffer is full: the rest goes out as soon as the host reads. Units stay
            // whole because nothing else is written before this tail.
            if (!flushTimer_ || !loop_.onLoopThread())
                flushTimer_ = loop_.after(2ms, [this] {
                    flushTimer_ = 0;
                    flush();
                });
            return;
        }
        out_.erase(out_.begin(), out_.begin() + n);
    }
}

TFault* TSimDevice::activeFault(TFaultKind k, uint8_t cmd) {
    for (TFault& f : faults_)
        if (f.kind == k && f.count != 0 && (f.command == 0 || cmd == 0 || f.command == char(cmd)))
            return &f;
    return nullptr;
}

static void consume(TFault* f) {
    if (f && f->count > 0) --f->count;
}

void TSimDevice::reply(uint8_t cmd, Bytes unit, const std::string& what, int extraDelayMs) {
    if (TFault* f = activeFault(TFaultKind::Silence, cmd)) {
        consume(f);
        log_.add(TSimDir::DeviceToHost, "reply", what, "fault: silence");
        return;
    }
    std::string label = what;
    if (TFault* f = activeFault(TFaultKind::Nak, cmd)) {
        consume(f);
        unit = {NAK};
        label = "NAK (fault) instead of " + what;
    }
    int delay = (opt_.probe ? opt_.probe->latencyMs : 2) + extraDelayMs;
    if (TFault* f = activeFault(TFaultKind::Late, cmd)) {
        consume(f);
        delay += f->value;
        label += " (late " + std::to_string(f->value) + " ms)";
    }
    const int speed = probeSpeed();
    loop_.after(milliseconds(delay), [this, unit = std::move(unit), label, speed]() mutable {
        send(std::move(unit), speed, label);
    });
}

void TSimDevice::dropLink(int ms) {
    if (pty_.isOpen() && !hung_) loop_.unwatch(pty_.fd());
    loop_.cancel(reattachTimer_);
    pty_.close();
    out_.clear();
    hung_ = true;
    log_.add(TSimDir::Event, "fault", "link dropped for " + std::to_string(ms) + " ms");
    loop_.after(milliseconds(ms), [this] {
        if (pty_.open()) {
            log_.add(TSimDir::Event, "port",
                     "reopened " + pty_.linkPath() + " -> " + pty_.slavePath());
            pollReattach();
        }
    });
}

// ---- public, thread-safe ----------------------------------------------------------------------

void TSimDevice::setFault(TFault f) {
    sync([this, f] {
        log_.add(TSimDir::Event, "fault",
                 std::string(faultName(f.kind)) +
                     (f.command ? std::string(" cmd ") + f.command : "") + " count " +
                     std::to_string(f.count) + " value " + std::to_string(f.value));
        if (f.kind == TFaultKind::DropLink) {
            dropLink(f.value > 0 ? f.value : 1000);
            return;
        }
        if (f.kind == TFaultKind::PowerCycle) {
            stopStream();
            loop_.cancel(bootTimer_);
            setState(TSimState::Boot);
            bootTimer_ = loop_.after(milliseconds(std::max(1, f.value)), [this] { powerOn(); });
            return;
        }
        faults_.push_back(f);
    });
}

void TSimDevice::clearFaults() {
    sync([this] {
        faults_.clear();
        log_.add(TSimDir::Event, "fault", "cleared");
    });
}

Bytes TSimDevice::eeprom(int n) {
    return sync([this, n] { return eeproms_.at(n); });
}

void TSimDevice::writeEeprom(int n, uint16_t addr, const Bytes& bytes) {
    sync([&] {
        for (size_t i = 0; i < bytes.size(); ++i)
            eeproms_.at(n)[(addr + i) & 0xFFFF] = bytes[i];
    });
}

TSimParams TSimDevice::params() {
    return sync([this] { return ram_; });
}

TLoaderRecord TSimDevice::loaderRecord() {
    return sync([this] { return loaderRec_; });
}

std::string TSimDevice::zrxValue(const std::string& key) {
    return sync([this, &key] {
        auto it = zrxCurrent_.find(key);
        return it == zrxCurrent_.end() ? std::string() : it->second;
    });
}

// ---- dispatch ---------------------------------------------------------------------------------

void TSimDevice::onOutside(uint8_t b) {
    if (inModule_) {
        if (b == 0x0D) {
            inModule_ = false;
            onModuleString(moduleBuf_);
        } else if (moduleBuf_.size() < 32) {
            moduleBuf_ += static_cast<char>(b);
        }
        return;
    }
    if (b == '~') {
        inModule_ = true;
        moduleBuf_ = "~";
        return;
    }
    modbusByte(b);
}

void TSimDevice::onModuleString(const std::string& s) {
    const auto now = SimClock::now();
    const auto gap = std::chrono::duration<double, std::milli>(now - lastModule_).count();
    lastModule_ = now;
    std::string meaning = "unknown";
    if (s == "~**")
        meaning = "host alive";
    else if (s == "~011")
        meaning = "clear status";
    else if (s.size() == 7 && s.rfind("~013", 0) == 0)
        meaning = std::string(s[4] == '0' ? "watchdog off" : "watchdog on") + ", timeout " +
                  s.substr(5) + " x 0.1 s";
    char gapText[32];
    std::snprintf(gapText, sizeof gapText, " (gap %.1f ms)", gap);
    log_.add(TSimDir::HostToDevice, "module", s + gapText,
             opt_.analogModule ? meaning : "no module");
    if (opt_.analogModule && opt_.moduleReplies)
        loop_.after(5ms, [this] { send(Bytes{'!', '0', '1', 0x0D}, NATIVE_SPEED, "module !01"); });
}

void TSimDevice::modbusByte(uint8_t b) {
    modbusBuf_.push_back(b);
    if (modbusBuf_.size() > 16) modbusBuf_.erase(modbusBuf_.begin());
    if (modbusBuf_.size() < 8) return;
    const Bytes frame(modbusBuf_.end() - 8, modbusBuf_.end());
    const uint16_t crc = modbusCrc(std::span<const uint8_t>(frame.data(), 6));
    if (frame[6] != (crc & 0xFF) || frame[7] != (crc >> 8)) return;
    modbusBuf_.clear();
    const bool exitFrame = frame == Bytes{0x00, 0x06, 0x80, 0x00, 0x70, 0x00, 0x84, 0x1B};
    const bool resetFrame = frame == Bytes{0x01, 0x06, 0x80, 0x00, 0x80, 0x80, 0xC0, 0x6A};
    const std::string name = exitFrame    ? "exit MODBUS"
                             : resetFrame ? "MODBUS reset"
                                          : "MODBUS frame";
    if (state_ != TSimState::Modbus || !opt_.probe) {
        log_.add(TSimDir::HostToDevice, "modbus", name, "ignored: not in MODBUS mode",
                 toHex(frame));
        return;
    }
    log_.add(TSimDir::HostToDevice, "modbus", name, "ok", toHex(frame));
    if (exitFrame) {
        // ACK at the MODBUS speed, then the monitor at 0x7000 talks 115200 at once.
        const int speed = probeSpeed();
        loop_.after(milliseconds(opt_.probe->latencyMs), [this, speed] {
            send(Bytes{ACK}, speed, "ACK to exit MODBUS");
            stopStream();
            setState(TSimState::Monitor);
        });
    } else if (resetFrame) {
        const int speed = probeSpeed();
        loop_.after(milliseconds(opt_.probe->latencyMs), [this, speed, frame] {
            send(frame, speed, "MODBUS reset echo");
            stopStream();
            setState(TSimState::Boot);
            bootTimer_ = loop_.after(milliseconds(opt_.probe->rebootMs), [this] { powerOn(); });
        });
    }
}

void TSimDevice::onFrame(TFrameReceiver::TFrame& f) {
    TCommand c = parseCommand(f.data);
    std::string verdict = c.checkOk ? "ok" : "bad check byte";
    if (!f.anomalies.empty()) verdict += "; " + f.anomalies;
    const bool plainIdentify = !c.tunnel && c.cmd == 'V';
    if (c.tunnel && opt_.zrx && speedOk(host_.speed, NATIVE_SPEED)) {
        log_.add(TSimDir::HostToDevice, "tunnel", c.name, verdict, toHex(f.data));
        zrxTunnel(c);
        return;
    }
    if (plainIdentify && opt_.zrx && (!opt_.zrx->probeAttached || !opt_.probe)) {
        log_.add(TSimDir::HostToDevice, "command", "V", verdict, toHex(f.data));
        reply('V', monitorPacket(Bytes{0xED, 0xDE, 'Z', 'R', 'X'}), "ED identify (ZRX, no probe)");
        return;
    }
    if (!opt_.probe || !speedOk(host_.speed, probeSpeed()) || state_ == TSimState::Modbus ||
        state_ == TSimState::Boot) {
        log_.add(TSimDir::HostToDevice, c.tunnel ? "tunnel" : "command", c.name,
                 std::string("ignored: probe ") + stateName(state_), toHex(f.data));
        return;
    }
    if (activeFault(TFaultKind::Silence, 0) && activeFault(TFaultKind::Silence, 0)->command == 0) {
        log_.add(TSimDir::HostToDevice, "command", c.name, "fault: silence", toHex(f.data));
        return;
    }
    probeCommand(c);
    (void)verdict;
}

void TSimDevice::probeCommand(const TCommand& c) {
    std::string detail = c.name;
    if (c.cmd == 'R' && state_ == TSimState::Monitor && c.args.size() >= 3) {
        const size_t o = c.args.size() == 4 ? 1 : 0;
        detail = "R" + (o ? " e=" + std::to_string(c.args[0]) : std::string()) +
                 " addr=" + hexWord(beU16(c.args, o)) + " len=" + std::to_string(c.args[o + 2]);
    } else if (c.cmd == 'A' && c.args.size() >= 3) {
        const size_t o = opt_.probe->monitor23() ? 0 : 1;
        detail = "A" + (o ? " e=" + std::to_string(c.args[0]) : std::string()) +
                 " addr=" + hexWord(beU16(c.args, o)) +
                 " len=" + std::to_string(c.args.size() - o - 2);
    } else if (c.cmd == 'G' && c.args.size() == 2) {
        detail = "G " + hexWord(beU16(c.args, 0));
    } else if (c.tunnel) {
        detail = std::string("tunnel ") + char(c.sub) + " (answered as identify)";
    }
    log_.add(TSimDir::HostToDevice, c.tunnel ? "tunnel" : "command", detail,
             c.checkOk ? "ok" : "bad check byte", toHex(c.args));
    if (!c.checkOk) {
        reply(c.cmd, Bytes{NAK}, "NAK (bad check byte)");
        return;
    }
    // Every frame whose command byte is 'V' is an identify, tunnels included: a probe without an
    // interface device in front answers tunnel messages with its identity, never with NAK.
    if (c.cmd == 'V') {
        if (state_ == TSimState::Loader) return;
        reply('V', identifyReply(), state_ == TSimState::Monitor ? "85 identify" : "95 identify");
        return;
    }
    if (state_ == TSimState::Monitor)
        monitorCommand(c);
    else if (state_ == TSimState::AppRun || state_ == TSimState::AppStop)
        appCommand(c);
}

Bytes TSimDevice::identifyReply() const {
    const TSimProbeDescription& d = *opt_.probe;
    Bytes p;
    if (state_ == TSimState::Monitor) {
        p = {0x85, d.monVersion};
        for (size_t i = 0; i < 10; ++i)
            p.push_back(i < d.monSerial.size() ? static_cast<uint8_t>(d.monSerial[i]) : 0);
    } else {
        p = {0x95,           d.monVersion, d.appVersion[0], d.appVersion[1], d.appVersion[2],
             d.appVersion[3]};
    }
    return monitorPacket(p);
}

void TSimDevice::monitorCommand(const TCommand& c) {
    const TSimProbeDescription& d = *opt_.probe;
    const size_t eByte = d.monitor23() ? 0 : 1;
    switch (c.cmd) {
    case 'P':
        reply('P',
              monitorPacket(Bytes{d.pageSize, static_cast<uint8_t>(d.endAddr >> 8),
                                  static_cast<uint8_t>(d.endAddr)}),
              "page info");
        return;
    case 'S':
        if (c.args.empty()) {
            reply('S',
                  monitorPacket(
                      Bytes{static_cast<uint8_t>(d.appAddr >> 8), static_cast<uint8_t>(d.appAddr)}),
                  "application address");
            return;
        }
        break;
    case 'R': {
        if (c.args.size() != eByte + 3) break;
        const int e = eByte ? c.args[0] : 1;
        if (e > 2) break;
        const unsigned addr = beU16(c.args, eByte);
        const size_t len = c.args[eByte + 2];
        Bytes data = eeproms_.read(d.monitor23() ? 1 : e, addr, len);
        if (TFault* f = activeFault(TFaultKind::EepromReadError, 'R')) {
            consume(f);
            if (f->value == 1) {
                log_.add(TSimDir::DeviceToHost, "reply", "EEPROM data", "fault: no reply");
                return;
            }
            if (!data.empty()) data.pop_back();
        }
        reply('R', monitorPacket(data), "EEPROM data " + std::to_string(data.size()) + " bytes");
        return;
    }
    case 'A': {
        if (c.args.size() != eByte + 2 + d.pageSize) break;
        const int e = eByte ? c.args[0] : 1;
        const unsigned addr = beU16(c.args, eByte);
        if (e > 2 || addr % d.pageSize) break;
        Bytes& mem = eeproms_.at(d.monitor23() ? 1 : e);
        int changed = 0;
        for (size_t i = 0; i < d.pageSize; ++i) {
            uint8_t& cell = mem[(addr + i) & 0xFFFF];
            changed += cell != c.args[eByte + 2 + i];
            cell = c.args[eByte + 2 + i];
        }
        log_.add(TSimDir::Event, "eeprom",
                 "write e=" + std::to_string(e) + " addr=" + hexWord(addr) +
                     " changed=" + std::to_string(changed));
        reply('A', Bytes{ACK}, "ACK page written", d.pageWriteMs);
        return;
    }
    case 'K':
        reply('K', Bytes{d.dualEeprom() ? ACK : NAK}, d.dualEeprom() ? "ACK" : "NAK");
        return;
    case 'L':
        startApplication(d.appBootMs);
        return;
    case '0':
    case '1':
    case 'G':
        reply(c.cmd, Bytes{ACK}, "ACK (monitor: no effect)");
        return;
    case 'M':
        log_.add(TSimDir::Event, "state", "M in the monitor", "no effect");
        return;
    case 'H':
        if (c.args.empty()) {
            enterLoader();
            return;
        }
        break;
    default:
        break;
    }
    reply(c.cmd, Bytes{NAK}, "NAK (monitor)");
}

void TSimDevice::appCommand(const TCommand& c) {
    const TSimProbeDescription& d = *opt_.probe;
    switch (c.cmd) {
    case '0':
        // Nothing of the application follows the ACK.
        stopStream();
        setState(TSimState::AppStop);
        reply('0', Bytes{ACK}, "ACK stream stopped");
        return;
    case '1':
        reply('1', Bytes{ACK}, "ACK stream resumes");
        if (state_ == TSimState::AppStop) {
            setState(TSimState::AppRun);
            // The program resets its parsers right after the ACK: leave it 10 ms before the stream.
            startStream(d.latencyMs + 10);
        }
        return;
    case 'G':
        if (c.args == Bytes{0x70, 0x00}) {
            stopStream();
            setState(TSimState::Boot);
            reply('G', Bytes{ACK}, "ACK to monitor");
            loop_.cancel(bootTimer_);
            bootTimer_ = loop_.after(milliseconds(d.monitorReadyMs),
                                     [this] { setState(TSimState::Monitor); });
            return;
        }
        break;
    case 'K':
        reply('K', Bytes{d.dualEeprom() ? ACK : NAK}, d.dualEeprom() ? "ACK" : "NAK");
        return;
    case 'M':
        stopStream();
        setState(TSimState::Modbus);
        log_.add(TSimDir::Event, "state", "MODBUS at " + std::to_string(probeSpeed()) + " baud");
        if (ram_.analogMode()) modbusTick();
        return;
    case 'R':
    case 'S':
        if (!c.args.empty()) {
            softParams(c);
            return;
        }
        break;
    case 'D':
    case 'Z':
        tableMessage(c);
        return;
    case 'H':
        if (c.args.empty() && state_ == TSimState::AppStop) {
            enterLoader();
            return;
        }
        break;
    default:
        break;
    }
    reply(c.cmd, Bytes{NAK}, "NAK (application)");
}

void TSimDevice::softParams(const TCommand& c) {
    const Bytes& m = c.args;
    const size_t n = m.size();
    static const std::set<size_t> lengths{52, 72, 82, 88, 98, 120, 130, 136, 146};
    if (!lengths.count(n)) {
        reply(c.cmd, Bytes{NAK},
              "NAK (soft parameters of unknown length " + std::to_string(n) + ")");
        return;
    }
    const bool second = n != 52 && (m[1] & 0x20);
    TSimParams& p = second ? ram2_ : ram_;
    std::string info = std::to_string(n) + " bytes";
    if (n == 52) {
        p.flagA = (m[0] & 0x07) | ((m[0] & 0x40) ? 0x20 : 0);
        p.calFactor = leDouble(m, 1);
        p.radiance = leDouble(m, 9);
        p.userRate = leDouble(m, 17);
        p.currentThreshold = leDouble(m, 33);
    } else {
        const bool dwl = n == 82 || n == 98 || n == 130 || n == 146;
        const bool dual = n >= 120;
        const bool merged = n == 88 || n == 98 || n == 136 || n == 146;
        p.flagA = m[0];
        p.flagB = static_cast<uint8_t>(m[1] & ~0x20);
        p.flagC = m[2];
        p.flagD = m[3];
        p.calFactor = leDouble(m, 6);
        p.radiance = leDouble(m, 14);
        p.userRate = leDouble(m, 22);
        p.currentThreshold = leDouble(m, 38);
        p.currentOffset = -leDouble(m, 54);
        size_t at = 62;
        if (dwl) {
            p.flagE = m[at];
            p.crossTemp = leDouble(m, at + 2);
            at += 10;
        }
        if (dual) {
            p.calFactor2 = leDouble(m, at);
            p.radiance2 = leDouble(m, at + 8);
            p.currentThreshold2 = leDouble(m, at + 16);
            p.currentOffset2 = -leDouble(m, at + 32);
            at += 40;
        }
        p.peakTrigger1 = leDouble(m, at);
        p.peakIgnore1 = beU16(m, at + 8);
        at += 10;
        if (dual) {
            p.currentFloor = leDouble(m, at);
            at += 8;
        }
        if (merged) {
            p.peakTrigger2 = leDouble(m, at);
            p.peakIgnore2 = beU16(m, at + 8);
            p.peakType = m[at + 10];
            p.varNPoints = beU16(m, at + 11);
            p.peakCountCap = beU16(m, at + 13);
            p.watchdogTimeout = m[at + 15];
        }
        info += std::string(second ? ", second head" : ", main head") + (dwl ? ", dwl" : "") +
                (dual ? ", dual" : "") + (merged ? ", merged" : "");
        if (dwl != p.dwl() || dual != p.dualHead()) info += " (parts do not match flags C/D)";
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, ", rate %g", p.userRate);
    log_.add(TSimDir::Event, "params", "soft parameters " + info + rate,
             state_ == TSimState::AppRun ? "accepted while streaming" : "ok");
    if (state_ == TSimState::AppRun && !second) startStream(0);
    reply(c.cmd, Bytes{ACK}, "ACK soft parameters");
}

void TSimDevice::tableMessage(const TCommand& c) {
    if (c.cmd == 'D' && c.args.size() == 26) {
        TTable& t = pendingTables_[c.args[0]];
        const size_t idx = c.args[1];
        if (t.size() <= idx) t.resize(idx + 1);
        t[idx] = {leDouble(c.args, 2), leDouble(c.args, 10)};
        reply('D', Bytes{ACK}, "ACK table entry");
        return;
    }
    if (c.cmd == 'Z' && c.args.size() == 2) {
        const uint8_t code = c.args[0];
        TTable t = pendingTables_[code];
        pendingTables_.erase(code);
        std::string verdict = "ok";
        if ((t.size() & 0xFF) != c.args[1])
            verdict = "count " + std::to_string(c.args[1]) + " but " + std::to_string(t.size()) +
                      " entries received";
        switch (code) {
        case 'F':
            ram_.fit = t;
            break;
        case 'V':
            ram_.vdepth = t;
            break;
        case 'E':
            (ram_.dwl() ? ram_.emissivity1 : ram_.emissivity) = t;
            break;
        case 'S':
            ram_.emissivity = t;
            break;
        case 'P':
            ram_.analogVoltage = t;
            break;
        case 'I':
            ram_.analogCurrent = t;
            break;
        case 'R':
            ram_.emissivity2 = t;
            break;
        default:
            verdict = "unknown table code";
            break;
        }
        log_.add(TSimDir::Event, "params",
                 std::string("table ") + char(code) + " " + std::to_string(t.size()) + " rows",
                 verdict);
        reply('Z', Bytes{ACK}, "ACK table end");
        return;
    }
    reply(c.cmd, Bytes{NAK}, "NAK (table message)");
}

void TSimDevice::zrxTunnel(const TCommand& c) {
    if (SimClock::now() < zrxBusyUntil_) {
        log_.add(TSimDir::Event, "zrx", "resetting", "ignored");
        return;
    }
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    const uint8_t sub = c.sub;
    switch (sub) {
    case 'K':
        reply(sub, monitorPacket("KOK"), "ZRX KOK");
        return;
    case 'R': {
        const std::string key = text(c.args);
        auto it = zrxCurrent_.find(key);
        if (it == zrxCurrent_.end()) {
            reply(sub, Bytes{NAK}, "ZRX NAK (unknown key " + key + ")");
            return;
        }
        reply(sub, monitorPacket("R" + key + "=" + it->second), "ZRX R" + key + "=" + it->second);
        return;
    }
    case 'W': {
        const std::string kv = text(c.args);
        const auto eq = kv.find('=');
        if (eq == std::string::npos || !zrxCurrent_.count(kv.substr(0, eq))) {
            reply(sub, Bytes{NAK}, "ZRX NAK (write " + kv + ")");
            return;
        }
        zrxCurrent_[kv.substr(0, eq)] = kv.substr(eq + 1);
        reply(sub, monitorPacket("WOK"), "ZRX WOK");
        return;
    }
    case 'S':
        zrxStored_ = zrxCurrent_;
        reply(sub, monitorPacket("SOK"), "ZRX SOK");
        return;
    case 'T':
        reply(sub, monitorPacket("TOK"), "ZRX TOK");
        zrxCurrent_ = zrxStored_;
        zrxBusyUntil_ = SimClock::now() + 2000ms;
        return;
    case 'V':
        zrxCurrent_ = zrxStored_;
        reply(sub, monitorPacket("VOK"), "ZRX VOK");
        return;
    case 'D':
        zrxCurrent_ = zrxDefaults_;
        reply(sub, monitorPacket("OK"), "ZRX OK (defaults)");
        return;
    case 'A': {
        Bytes p{0x56, 0x56, 0xED, 0xDE, 0x41};
        for (double t : opt_.zrx->temps) {
            const auto v = static_cast<uint16_t>(std::lround(t * 8.0));
            p.push_back(static_cast<uint8_t>(v));
            p.push_back(static_cast<uint8_t>(v >> 8));
        }
        reply(sub, monitorPacket(p), "ZRX ambient");
        return;
    }
    case 'C':
        if (c.args.size() == 2) {
            log_.add(TSimDir::Event, "zrx",
                     "analog output " + std::to_string(beU16(c.args, 0) / 100.0) + " mA");
            reply(sub, monitorPacket("COK"), "ZRX COK");
            return;
        }
        break;
    case 'I':
        log_.add(TSimDir::Event, "zrx", "identify (blink)");
        return;
    default:
        break;
    }
    reply(sub, Bytes{NAK}, "ZRX NAK");
}

// ---- loader -----------------------------------------------------------------------------------

void TSimDevice::enterLoader() {
    const TSimProbeDescription& d = *opt_.probe;
    if (d.loader == TLoaderKind::None) {
        log_.add(TSimDir::Event, "loader", "entry", "no loader: ignored");
        return;
    }
    stopStream();
    setState(TSimState::Loader);
    loaderBuf_.clear();
    erased_.clear();
    loaderRec_ = {};
    reply('H', Bytes{ACK}, "loader ACK");
    if (d.loader == TLoaderKind::Secure) // second ACK in a separate read of the program
        reply('H', Bytes{ACK}, "secure loader second ACK", 100);
}

void TSimDevice::loaderBytes(std::span<const uint8_t> bytes) {
    const auto now = SimClock::now();
    if (!loaderBuf_.empty() && now - loaderLast_ > 200ms) {
        log_.add(TSimDir::HostToDevice, "loader", "partial frame dropped", "timeout",
                 toHex(loaderBuf_));
        loaderBuf_.clear();
    }
    loaderLast_ = now;
    loaderBuf_.insert(loaderBuf_.end(), bytes.begin(), bytes.end());
    while (loaderBuf_.size() >= 2) {
        const size_t len = 2u * loaderBuf_[1] + 3;
        if (loaderBuf_.size() < len) return;
        const Bytes f(loaderBuf_.begin(), loaderBuf_.begin() + static_cast<long>(len));
        loaderBuf_.erase(loaderBuf_.begin(), loaderBuf_.begin() + static_cast<long>(len));
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < f.size(); ++i)
            sum = static_cast<uint8_t>(sum + f[i]);
        const char cmd = static_cast<char>(f[0]);
        std::vector<uint16_t> words;
        for (size_t i = 2; i + 1 < f.size(); i += 2)
            words.push_back(static_cast<uint16_t>(f[i] * 256 + f[i + 1]));
        auto nak = [&](const std::string& why) {
            log_.add(TSimDir::HostToDevice, "loader", std::string(1, cmd), why, toHex(f));
            reply(f[0], Bytes{NAK}, "loader NAK");
        };
        if (sum != f.back()) {
            nak("bad checksum");
            continue;
        }
        if (cmd == 'E' && words.size() == 1) {
            const int bit = words[0] & 0xFF;
            int sector = -1;
            for (int i = 0; i < 8; ++i)
                if (bit == (0x80 >> i)) sector = i;
            if (sector < 0) {
                nak("bad sector bit");
                continue;
            }
            erased_.insert(sector);
            for (auto it = flash_.begin(); it != flash_.end();)
                it = ((it->first - 0x300000) >> 15) == static_cast<uint32_t>(sector)
                         ? flash_.erase(it)
                         : std::next(it);
            loaderRec_.erasedSectors.push_back(bit);
            log_.add(TSimDir::HostToDevice, "loader", "E sector bit " + std::to_string(bit), "ok",
                     toHex(f));
            reply(f[0], Bytes{ACK}, "loader ACK erase", 50);
        } else if ((cmd == 'W' || cmd == 'C') && words.size() >= 2) {
            const uint32_t addr = (uint32_t(words[0]) << 16) | words[1];
            const size_t k = words.size() - 2;
            bool ok = addr >= 0x300000 && addr + k <= 0x340000;
            if (ok && cmd == 'W')
                for (size_t i = 0; i < k; ++i)
                    ok = ok && erased_.count(static_cast<int>((addr + i - 0x300000) >> 15)) &&
                         !flash_.count(addr + static_cast<uint32_t>(i));
            if (!ok) {
                nak("address outside flash or not erased");
                continue;
            }
            TLoaderRecord::TWrite w{cmd, addr, {words.begin() + 2, words.end()}};
            for (size_t i = 0; i < k; ++i)
                flash_[addr + static_cast<uint32_t>(i)] = w.words[i];
            loaderRec_.writes.push_back(std::move(w));
            log_.add(TSimDir::HostToDevice, "loader",
                     std::string(1, cmd) + " " + hexWord(addr, 6) + " " + std::to_string(k) +
                         " words",
                     "ok");
            reply(f[0], Bytes{ACK}, "loader ACK program", 5);
        } else if (cmd == 'X') {
            loaderRec_.exited = true;
            log_.add(TSimDir::HostToDevice, "loader", "X exit", "ok", toHex(f));
            reply(f[0], Bytes{ACK}, "loader ACK exit");
            loop_.after(5ms, [this] { setState(TSimState::Boot); });
            bootTimer_ = loop_.after(milliseconds(opt_.probe->rebootMs), [this] { powerOn(); });
        } else {
            nak("unknown command");
        }
    }
}

// ---- probe life -------------------------------------------------------------------------------

void TSimDevice::setState(TSimState s) {
    if (s == state_) return;
    log_.add(TSimDir::Event, "state", std::string(stateName(state_)) + " -> " + stateName(s));
    state_ = s;
    stateAtomic_ = s;
}

void TSimDevice::powerOn() {
    stopStream();
    const TSimProbeDescription& d = *opt_.probe;
    pendingTables_.clear();
    switch (d.powerOnState) {
    case TSimState::AppRun:
        setState(TSimState::Monitor);
        startApplication(0);
        break;
    case TSimState::Modbus:
        if (loadParameters()) {
            setState(TSimState::Modbus);
            if (ram_.analogMode()) modbusTick();
        } else {
            setState(TSimState::Monitor);
        }
        break;
    case TSimState::Loader:
        setState(TSimState::Loader);
        break;
    default:
        setState(TSimState::Monitor);
        break;
    }
}

bool TSimDevice::loadParameters() {
    const TSimProbeDescription& d = *opt_.probe;
    std::string error;
    auto load = [&](int n, TSimParams& p, TCalibration& cal) {
        const int slot = d.monitor23() ? 1 : n;
        const TDataHeader h = eeproms_.header(slot, n == 2 ? 0 : d.headerAddr());
        if (auto c = parseCalibrationImage(eeproms_.read(slot, h.calAddr, h.calSize), &error))
            cal = *c;
        else
            log_.add(TSimDir::Event, "params", "calibration of EEPROM " + std::to_string(n),
                     "unreadable: " + error + "; the description's is used");
        auto parsed =
            parseParameterImage(eeproms_.read(slot, h.parAddr, h.parSize), d.dualEeprom(), &error);
        if (!parsed) {
            log_.add(TSimDir::Event, "params", "parameter image of EEPROM " + std::to_string(n),
                     "invalid: " + error);
            return false;
        }
        p = *parsed;
        return true;
    };
    cal1_ = d.cal;
    if (!load(1, ram_, cal1_)) return false;
    ram2_ = ram_;
    cal2_ = cal1_;
    if (d.dualEeprom()) load(2, ram2_, cal2_);
    char text[64];
    std::snprintf(text, sizeof text, "loaded from EEPROM, rate %g", ram_.userRate);
    log_.add(TSimDir::Event, "params", text);
    return true;
}

void TSimDevice::startApplication(int bootMs) {
    if (!loadParameters()) {
        // The application cannot run without its parameters: it stays in the monitor, silent.
        log_.add(TSimDir::Event, "state", "application start", "failed: no valid parameters");
        return;
    }
    const TSimProbeDescription& d = *opt_.probe;
    if (!signal_) {
        const double lo = cal1_.ch1.empty() ? 600 : cal1_.ch1.front().y;
        const double hi = cal1_.ch1.empty() ? 2000 : cal1_.ch1.back().y;
        signal_ = std::make_unique<TSimSignal>(d.seed, d.waveform, lo, hi);
    }
    setState(TSimState::AppRun);
    startStream(bootMs);
}

void TSimDevice::startStream(int delayMs) {
    stopStream();
    varGroup_.clear();
    peakSamples_.clear();
    inPeak_ = false;
    lastPeakT_ = -1e9f;
    sampleIndex_ = 0;
    streamStart_ = SimClock::now() + milliseconds(delayMs);
    nextAmbient_ = streamStart_;
    log_.add(TSimDir::Event, "stream", "starts in " + std::to_string(delayMs) + " ms");
    streamTimer_ = loop_.at(streamStart_, [this] { streamTick(); });
}

void TSimDevice::stopStream() {
    if (streamTimer_) {
        loop_.cancel(streamTimer_);
        streamTimer_ = 0;
        log_.add(TSimDir::Event, "stream",
                 "stopped after " + std::to_string(sampleIndex_) + " samples");
    }
    loop_.cancel(modbusTimer_);
    modbusTimer_ = 0;
}

double TSimDevice::currentFor(const TTable& i2t, double t, bool emissivity) const {
    if (i2t.size() < 2) return 0;
    // Invert the I2T table with log-linear interpolation in temperature (currents rise roughly
    // exponentially), exact at the table's rows.
    double logI;
    if (t <= i2t.front().y) {
        logI = std::log(i2t.front().x) + (t - i2t.front().y) *
                                             (std::log(i2t[1].x) - std::log(i2t[0].x)) /
                                             (i2t[1].y - i2t[0].y);
    } else {
        size_t i = 1;
        while (i + 1 < i2t.size() && t > i2t[i].y)
            ++i;
        const double f = (t - i2t[i - 1].y) / (i2t[i].y - i2t[i - 1].y);
        logI = std::log(i2t[i - 1].x) + f * (std::log(i2t[i].x) - std::log(i2t[i - 1].x));
    }
    double e = 1.0;
    if (emissivity && ram_.emissivityOn() && !ram_.emissivity.empty())
        e = lookup(ram_.emissivity, t);
    return e * std::exp(logI);
}

void TSimDevice::emitSample(Bytes& out, double t, double dt) {
    const TSimParams& p = ram_;
    double T = signal_->sample(t, dt);
    lastT_ = T;
    const double maxT = cal1_.ch1.empty() ? 1e9 : cal1_.ch1.back().y;
    float reported = static_cast<float>(T);
    if (T > maxT) reported = p.send9sOnMax() ? 10000.0f : static_cast<float>(maxT);
    const auto I = static_cast<float>(currentFor(cal1_.ch1, std::min(T, maxT), true));
    const double rate = p.userRate;
    if (p.varMode()) {
        varGroup_.push_back(reported);
        const size_t n = std::max<unsigned>(1, p.varNPoints);
        if (varGroup_.size() < n) {
            appendAppPacket(out, 0x81, reported);
            return;
        }
        double mean = 0;
        for (double v : varGroup_)
            mean += v;
        mean /= static_cast<double>(n);
        double ss = 0;
        for (double v : varGroup_)
            ss += (v - mean) * (v - mean);
        const double sd = n > 1 ? std::sqrt(ss / static_cast<double>(n - 1)) : 0.0;
        varGroup_.clear();
        appendAppPacket(out, 0x83, static_cast<float>(mean), static_cast<float>(sd));
        return;
    }
    if (p.peakMode()) {
        const bool valley = (p.peakType & 3) == 1;
        const double x = valley ? -T : T;
        const double on = valley ? -p.peakTrigger1 : p.peakTrigger1;
        const double off = valley ? -p.peakTrigger2 : p.peakTrigger2;
        float peak = -512.0f;
        if (!inPeak_ && x > on) {
            inPeak_ = true;
            peakSamples_.clear();
        }
        if (inPeak_) {
            peakSamples_.push_back(T);
            if (x < off) {
                inPeak_ = false;
                const size_t a = p.peakIgnore1, b = p.peakIgnore2;
                const bool capped = (p.peakType & 0x10) && peakSamples_.size() > p.peakCountCap;
                if (peakSamples_.size() > a + b && !capped) {
                    double acc = p.peakAverage() ? 0 : (valley ? 1e9 : -1e9);
                    for (size_t i = a; i < peakSamples_.size() - b; ++i)
                        acc = p.peakAverage() ? acc + peakSamples_[i]
                                              : (valley ? std::min(acc, peakSamples_[i])
                                                        : std::max(acc, peakSamples_[i]));
                    if (p.peakAverage()) acc /= static_cast<double>(peakSamples_.size() - a - b);
                    peak = static_cast<float>(acc);
                }
            }
        }
        // At 1000 Hz and above the detector's output is refreshed every second sample; a packet
        // that would repeat the previous one exactly goes out as a single '#'.
        if (rate >= 1000) {
            if (sampleIndex_ % 2 == 1 && peak == -512.0f) {
                out.push_back(REPEAT);
                return;
            }
            lastPeakT_ = reported;
        }
        appendAppPacket(out, 0x83, peak, rate >= 1000 ? lastPeakT_ : reported);
        return;
    }
    if (opt_.probe->dualEeprom() && p.secondHeadEnabled()) {
        const auto iz = static_cast<float>(currentFor(cal2_.ch1, std::min(T - 8.0, maxT), false));
        appendAppPacket(out, 0x83, I, iz);
        return;
    }
    if (p.dualHead() || p.dwl()) {
        if (p.sendCurrent() || !p.dwl()) {
            const double L = opt_.probe->loss;
            const double Tc = std::min(T, maxT);
            appendAppPacket(
                out, 0x83, static_cast<float>(L * currentFor(cal1_.ch1, Tc, false)),
                static_cast<float>(
                    L * currentFor(cal1_.ch2.empty() ? cal1_.ch1 : cal1_.ch2, Tc, false)));
        } else {
            // Bit 0 of the single carries the crossover flag; no crossover here.
            auto bits = std::bit_cast<uint32_t>(reported) & ~1u;
            appendAppPacket(out, 0x81, std::bit_cast<float>(bits));
        }
        return;
    }
    if (rate > 1000) {
        const float v = p.sendTemp() ? reported : I;
        if (sampleIndex_ % 2 == 0) {
            pairFirst_ = v;
            return;
        }
        appendAppPacket(out, 0x83, pairFirst_, v);
        return;
    }
    if (p.sendTemp() && p.sendCurrent())
        appendAppPacket(out, 0x83, reported, I);
    else if (p.sendTemp())
        appendAppPacket(out, 0x81, reported);
    else if (p.sendCurrent())
        appendAppPacket(out, 0x82, I);
}

void TSimDevice::streamTick() {
    streamTimer_ = 0;
    const auto now = SimClock::now();
    const double rate = std::clamp(ram_.userRate, 1.0 / 60.0, 2000.0);
    const double elapsed = std::chrono::duration<double>(now - streamStart_).count();
    uint64_t due = static_cast<uint64_t>(std::floor(elapsed * rate)) + 1;
    // After a long stall the device does not make up more than half a second of readings.
    const auto maxBatch = static_cast<uint64_t>(std::max(1.0, rate / 2));
    if (due > sampleIndex_ + maxBatch) {
        late_ += due - sampleIndex_ - maxBatch;
        sampleIndex_ = due - maxBatch;
    }
    const bool quiet =
        activeFault(TFaultKind::StreamStop) ||
        (activeFault(TFaultKind::Silence) && activeFault(TFaultKind::Silence)->command == 0);
    Bytes batch;
    const uint64_t first = sampleIndex_;
    while (sampleIndex_ < due) {
        if (!quiet) emitSample(batch, static_cast<double>(sampleIndex_) / rate, 1.0 / rate);
        ++sampleIndex_;
    }
    if (ram_.sendAmbient() && now >= nextAmbient_) {
        // The probe's own temperatures drift slowly; sent once a second whatever the rate.
        ambient_ = 31.0f + 3.0f * static_cast<float>(std::sin(elapsed / 97.0));
        ambient2_ = 38.0f + 4.0f * static_cast<float>(std::sin(elapsed / 131.0));
        if (!quiet) appendAppPacket(batch, 0x84, ambient_, ambient2_);
        nextAmbient_ += milliseconds(opt_.probe->ambientPeriodMs);
    }
    if (!batch.empty()) {
        samples_ += sampleIndex_ - first;
        const bool logIt = opt_.probe->logStream;
        send(std::move(batch), probeSpeed(),
             "stream " + std::to_string(sampleIndex_ - first) + " samples", logIt);
    }
    SimClock::time_point next;
    if (rate >= 200) {
        next = now + 5ms;
    } else {
        next = streamStart_ +
               std::chrono::duration_cast<SimClock::duration>(
                   std::chrono::duration<double>(static_cast<double>(sampleIndex_) / rate));
        if (ram_.sendAmbient()) next = std::min(next, nextAmbient_);
    }
    streamTimer_ = loop_.at(next, [this] { streamTick(); });
}

void TSimDevice::modbusTick() {
    // A probe driving an analog-output module over MODBUS writes its two outputs as registers.
    const double fs = ram_.analogCurrentOut() ? 20.0 : 10.0;
    auto reg = [fs](const TTable& t, double T) {
        const double v = t.empty() ? 0.0 : lookup(t, T);
        return static_cast<uint16_t>(std::clamp(std::lround(v / fs * 4095.0), 0L, 4095L));
    };
    const double T = signal_ ? signal_->sample(0, 0.01) : 1000.0;
    const uint16_t r1 = reg(ram_.analogVoltage, T), r2 = reg(ram_.analogCurrent, T);
    Bytes f{0x01,
            0x10,
            0x00,
            0x00,
            0x00,
            0x02,
            0x04,
            static_cast<uint8_t>(r1 >> 8),
            static_cast<uint8_t>(r1),
            static_cast<uint8_t>(r2 >> 8),
            static_cast<uint8_t>(r2)};
    const uint16_t crc = modbusCrc(f);
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    send(std::move(f), probeSpeed(), "MODBUS registers", opt_.probe->logStream);
    const double hz = std::clamp(ram_.userRate, 0.1, 100.0);
    modbusTimer_ = loop_.after(std::chrono::microseconds(static_cast<int64_t>(1e6 / hz)),
                               [this] { modbusTick(); });
}

} // namespace pyrolog::sim
