/*
 * Simulates devices on one pseudo-terminal line. Host bytes arrive in onReadable, and onBytes
 * routes them by probe state and line speed to the flash loader, the MODBUS frame matcher or the
 * frame receiver. The receiver's callbacks, onFrame and onOutside, dispatch to probe commands, the
 * interface tunnel and analog-module strings. Answers pass through reply, which applies the
 * Silence, Nak and Late faults and the delay, then send, which applies noise, the speed check and
 * the output cap, then flush. Public getters and setters wrap their work in sync so that all
 * device state is touched only on the loop thread.
 */
#include "sim/simDevice.h"
#include "sim/simDeviceDetail.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/epoll.h>
#include <unistd.h>

namespace pyrolog::sim {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using namespace simdetail;

// Gives the lowercase name used in fault log lines and matched by faultFromName; "?" is returned
// only for a value outside the listed enumerators.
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

// Tries each enumerator from 0 through PowerCycle in turn, which relies on the enum being
// contiguous with PowerCycle last; for example, "late" matches at i = 2. An unknown name gives
// nullopt.
std::optional<TFaultKind> faultFromName(const std::string& name) {
    for (int i = 0; i <= static_cast<int>(TFaultKind::PowerCycle); ++i)
        if (name == faultName(static_cast<TFaultKind>(i))) return static_cast<TFaultKind>(i);
    return std::nullopt;
}

// Wires up the receiver callbacks, seeds the interface key maps and builds the EEPROM images. The
// port is not opened here; start does that.
TSimDevice::TSimDevice(TSimLoop& loop, TSimDeviceOptions options, SimClock::time_point epoch,
                       std::shared_ptr<TSimJsonSink> sink)
    : loop_(loop), opt_(std::move(options)), log_(opt_.name, epoch, std::move(sink)),
      pty_(opt_.linkPath), faults_(opt_.faults) {
    // Complete frames go to onFrame, and bytes outside any frame go to onOutside, which handles
    // module strings and MODBUS.
    rx_.onFrame = [this](TFrameReceiver::TFrame& f) { onFrame(f); };
    rx_.outside = [this](uint8_t b) { onOutside(b); };
    if (opt_.zrx) {
        zrxDefaults_ = opt_.zrx->keys;
        // The current and stored keys both start as copies of the defaults.
        zrxCurrent_ = zrxStored_ = zrxDefaults_;
    }
    if (opt_.probe) eeproms_ = buildEeproms(*opt_.probe);
    if (opt_.probe && opt_.probe->dualEeprom()) {
        // The feature area exists only for dual-EEPROM probes: it is erased to 0xFF, then the
        // preset records are copied over its start, and presets longer than the area are cut off.
        featureArea_.assign(FEATURE_AREA_SIZE, 0xFF);
        const Bytes& preset = opt_.probe->featureRecords;
        std::copy_n(preset.begin(), std::min(preset.size(), featureArea_.size()),
                    featureArea_.begin());
    }
}

TSimDevice::~TSimDevice() = default;

// On the loop thread f runs directly, because waiting on a posted task there would block the
// thread that has to run it. Otherwise the task is posted and the caller blocks on the future, so
// any exception thrown by f is rethrown in the caller.
template <class F> auto TSimDevice::sync(F f) -> decltype(f()) {
    if (loop_.onLoopThread()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto fut = task.get_future();
    // Capturing the task by reference works because fut.get() keeps this frame alive until the
    // task has run.
    loop_.post([&task] { task(); });
    return fut.get();
}

// Returns false with the errno text logged if the pty can't be opened. A line with a probe powers
// it on; a line with only an interface or a module goes straight to Monitor.
bool TSimDevice::start() {
    if (!pty_.open()) {
        log_.add(TSimDir::Event, "port", "open " + pty_.linkPath(),
                 "failed: " + std::string(std::strerror(errno)));
        return false;
    }
    log_.add(TSimDir::Event, "port", "created " + pty_.linkPath() + " -> " + pty_.slavePath());
    // hung_ true means the fd is not being watched; pollReattach starts watching once a host opens
    // the port.
    hung_ = true;
    pollReattach();
    if (opt_.probe)
        powerOn();
    else
        stateAtomic_ = state_ = TSimState::Monitor;
    return true;
}

// Cancels all five timers. The fd is unwatched only while it is watched, which is when hung_ is
// false.
void TSimDevice::shutdown() {
    for (auto id : {reattachTimer_, flushTimer_, streamTimer_, bootTimer_, modbusTimer_})
        loop_.cancel(id);
    if (pty_.isOpen() && !hung_) loop_.unwatch(pty_.fd());
    pty_.close();
}

// ---- line ------------------------------------------------------------------------------------

void TSimDevice::pollReattach() {
    if (!pty_.isOpen()) return;
    // There is no event for a host opening the slave side, so attachment is polled every 10 ms
    // until it is seen.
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

// Drains the fd in 4096-byte reads: a short read means it is empty, and a full read loops to read
// again. EAGAIN without a hang-up means wait for more. Any other result (0, EIO, or EAGAIN with
// EPOLLHUP) is taken as the host closing the port.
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
        // Replies queued for the old host are dropped too, so the next opener doesn't receive
        // them.
        out_.clear();
        hung_ = true;
        log_.add(TSimDir::Event, "port", "closed by host");
        pollReattach();
        return;
    }
}

// With baud emulation Off, every host speed is accepted.
bool TSimDevice::speedOk(int hostSpeed, int deviceSpeed) const {
    return opt_.baud == TBaudEmulation::Off || hostSpeed == deviceSpeed;
}

// In MODBUS mode the speed comes from the baud code in the RAM parameters. Otherwise the first
// WrongBaud fault with a count left sets it, and that fault is not consumed here.
int TSimDevice::probeSpeed() const {
    if (state_ == TSimState::Modbus) return baudForCode(ram_.baudCode);
    for (const TFault& f : faults_)
        if (f.kind == TFaultKind::WrongBaud && f.count != 0) return f.value;
    return NATIVE_SPEED;
}

void TSimDevice::onBytes(std::span<const uint8_t> bytes) {
    // The host line is read again for each chunk because the host may change its settings between
    // writes; only changes are logged.
    const THostLine h = pty_.hostLine();
    if (h.speed != host_.speed || h.raw != host_.raw)
        log_.add(TSimDir::Event, "port", "host line " + std::to_string(h.speed) + " baud",
                 h.raw ? "ok" : "not raw: " + h.problems);
    host_ = h;
    // While booting or during a power cycle, every byte is discarded, as an unpowered device would
    // lose it.
    if (state_ == TSimState::Boot || activeFault(TFaultKind::PowerCycle)) {
        log_.add(TSimDir::HostToDevice, "bytes", "received while powered down", "ignored",
                 toHex(bytes));
        return;
    }
    const bool probeHears = opt_.probe && speedOk(h.speed, probeSpeed());
    // The probe and the front devices listen separately. For example, with the host at 9600 and a
    // WrongBaud fault setting the probe to 9600, only the probe hears the bytes, while an
    // interface device at NATIVE_SPEED does not.
    const bool frontHears = (opt_.zrx || opt_.analogModule) && speedOk(h.speed, NATIVE_SPEED);
    if (!probeHears && !frontHears) {
        log_.add(TSimDir::HostToDevice, "bytes", "line at " + std::to_string(h.speed) + " baud",
                 "ignored: device at " + std::to_string(opt_.probe ? probeSpeed() : NATIVE_SPEED),
                 toHex(bytes));
        return;
    }
    // The loader takes raw bytes with no framing.
    if (state_ == TSimState::Loader && probeHears) {
        loaderBytes(bytes);
        return;
    }
    if (state_ == TSimState::Modbus && probeHears) {
        for (uint8_t b : bytes)
            modbusByte(b);
        // MODBUS bytes reach the frame receiver as well only when an interface device also hears
        // the line.
        if (!(opt_.zrx && frontHears)) return;
    }
    rx_.feed(bytes);
}

// Drops the unit when no host is attached. A Garbage fault prepends value random bytes between
// 0x30 and 0x7A; send does not consume that fault. If the speeds differ, Strict mode loses the
// unit and Garble mode replaces every byte with random noise.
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
    // A unit that would exceed OUTPUT_LIMIT is rejected whole rather than cut, so out_ holds only
    // complete units.
    if (out_.size() + unit.size() > OUTPUT_LIMIT) {
        if (logIt) log_.add(TSimDir::DeviceToHost, "reply", what, "lost: host not reading");
        return;
    }
    if (logIt) log_.add(TSimDir::DeviceToHost, "reply", what, "ok", toHex(unit));
    out_.insert(out_.end(), unit.begin(), unit.end());
    flush();
}

// Writes as much as the pty accepts and erases that prefix from the queue. When a write takes
// nothing, a retry is scheduled 2 ms later.
void TSimDevice::flush() {
    while (!out_.empty() && pty_.isOpen()) {
        const ssize_t n = ::write(pty_.fd(), out_.data(), out_.size());
        if (n <= 0) {
            // The pty's buffer is full: the rest goes out as soon as the host reads. Units stay
            // whole because nothing else is written before this tail.
            if (!flushTimer_ || !loop_.onLoopThread())
                flushTimer_ = loop_.after(2ms, [this] {
                    // The id is cleared before flush runs so that flush can schedule another
                    // retry.
                    flushTimer_ = 0;
                    flush();
                });
            return;
        }
        out_.erase(out_.begin(), out_.begin() + n);
    }
}

// Returns the first fault of kind k with a count left. A fault with command 0 matches every
// command, and a query with cmd 0 matches every fault; for example, a Nak fault on 'R' is found
// for cmd 0 or 'R', but not for 'V'.
TFault* TSimDevice::activeFault(TFaultKind k, uint8_t cmd) {
    for (TFault& f : faults_)
        if (f.kind == k && f.count != 0 && (f.command == 0 || cmd == 0 || f.command == char(cmd)))
            return &f;
    return nullptr;
}

// Faults are checked in order: a Silence fault drops the reply, a Nak fault swaps the unit for a
// single NAK byte, and a Late fault adds its value to the delay. Each one that applies is
// consumed. For example, a probe latency of 5 ms plus Late 100 sends the reply after 105 ms.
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
    // The speed is taken now, so the reply goes out at the speed that applied when the command
    // arrived, even if the state changes before the timer fires.
    const int speed = probeSpeed();
    loop_.after(milliseconds(delay), [this, unit = std::move(unit), label, speed]() mutable {
        send(std::move(unit), speed, label);
    });
}

// Closes the pty so the host loses the line, and cancels polling so that only the reopen timer
// restarts it. If reopening fails, the line stays closed and nothing more is logged.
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
    // DropLink and PowerCycle act at once and are never stored. Other kinds are appended, so
    // several faults of one kind can queue, and activeFault uses the earliest one with a count
    // left.
    sync([this, f] {
        log_.add(TSimDir::Event, "fault",
                 std::string(faultName(f.kind)) +
                     (f.command ? std::string(" cmd ") + f.command : "") + " count " +
                     std::to_string(f.count) + " value " + std::to_string(f.value));
        if (f.kind == TFaultKind::DropLink) {
            // A value of zero or less gives a one-second drop.
            dropLink(f.value > 0 ? f.value : 1000);
            return;
        }
        if (f.kind == TFaultKind::PowerCycle) {
            stopStream();
            loop_.cancel(bootTimer_);
            setState(TSimState::Boot);
            // Any earlier boot timer is cancelled first, so only one powerOn runs; the delay is at
            // least 1 ms.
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
    // Returns a copy of the image. An out-of-range n throws from at(), and the exception reaches
    // the caller through the future.
    return sync([this, n] { return eeproms_.at(n); });
}

void TSimDevice::writeEeprom(int n, uint16_t addr, const Bytes& bytes) {
    // The reference captures stay valid because sync blocks until this lambda has run. Addresses
    // wrap at 16 bits: addr 0xFFFF with two bytes writes 0xFFFF, then 0x0000.
    sync([&] {
        for (size_t i = 0; i < bytes.size(); ++i)
            eeproms_.at(n)[(addr + i) & 0xFFFF] = bytes[i];
    });
}

TSimParams TSimDevice::params() {
    return sync([this] { return ram_; });
}

TSimParams TSimDevice::secondHeadParams() {
    return sync([this] { return ram2_; });
}

Bytes TSimDevice::featureArea() {
    return sync([this] { return featureArea_; });
}

std::vector<Bytes> TSimDevice::featuresApplied() {
    return sync([this] { return featuresApplied_; });
}

TLoaderRecord TSimDevice::loaderRecord() {
    return sync([this] { return loaderRec_; });
}

std::string TSimDevice::zrxValue(const std::string& key) {
    return sync([this, &key] {
        auto it = zrxCurrent_.find(key);
        // An unknown key gives an empty string.
        return it == zrxCurrent_.end() ? std::string() : it->second;
    });
}

// ---- dispatch ---------------------------------------------------------------------------------

void TSimDevice::onOutside(uint8_t b) {
    // A '~' starts a module string, which is collected up to CR with characters past 32 dropped.
    // Every other byte outside a frame goes to the MODBUS matcher.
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
    // The gap is measured from the previous module string; the first one is measured from a
    // default time point.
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
    // The module answers "!01" CR after 5 ms, but only when a module is present and set to reply.
    if (opt_.analogModule && opt_.moduleReplies)
        loop_.after(5ms, [this] { send(Bytes{'!', '0', '1', 0x0D}, NATIVE_SPEED, "module !01"); });
}

// Keeps a sliding window of the last 16 bytes. On each byte it tests whether the last 8 form a
// frame whose CRC over the first 6 bytes matches bytes 6 (low) and 7 (high). A match clears the
// window, so later bytes can't reuse the frame.
void TSimDevice::modbusByte(uint8_t b) {
    modbusBuf_.push_back(b);
    if (modbusBuf_.size() > 16) modbusBuf_.erase(modbusBuf_.begin());
    if (modbusBuf_.size() < 8) return;
    const Bytes frame(modbusBuf_.end() - 8, modbusBuf_.end());
    const uint16_t crc = modbusCrc(std::span<const uint8_t>(frame.data(), 6));
    if (frame[6] != (crc & 0xFF) || frame[7] != (crc >> 8)) return;
    modbusBuf_.clear();
    // The frame is compared byte for byte against two fixed frames. Other valid frames are only
    // logged.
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
            // The echo is sent first, then the probe stays in Boot for rebootMs before powering on
            // again.
            bootTimer_ = loop_.after(milliseconds(opt_.probe->rebootMs), [this] { powerOn(); });
        });
    }
}

// Tunnel frames go to the interface device when it hears the line at the native speed. A plain 'V'
// is answered by the interface itself when no probe sits behind it. Everything else needs a probe
// that hears the line and is in neither MODBUS nor Boot state.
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
    // Only the first Silence fault with a count left is examined, and the whole device goes quiet
    // only when that fault has no command. Here it is not consumed, unlike in reply.
    if (activeFault(TFaultKind::Silence, 0) && activeFault(TFaultKind::Silence, 0)->command == 0) {
        log_.add(TSimDir::HostToDevice, "command", c.name, "fault: silence", toHex(f.data));
        return;
    }
    probeCommand(c);
    (void)verdict;
}

// Builds a readable log line for each command shape, answers NAK to a bad check byte and handles
// 'V' in every state. It then dispatches by state; a probe in the loader gets no answer here.
void TSimDevice::probeCommand(const TCommand& c) {
    std::string detail = c.name;
    if (c.cmd == 'R' && state_ == TSimState::Monitor && c.args.size() >= 3) {
        // Four arguments mean a leading e byte, so for {e, hi, lo, len} the address is taken from
        // args[1..2] and the length from args[3].
        const size_t o = c.args.size() == 4 ? 1 : 0;
        detail = "R" + (o ? " e=" + std::to_string(c.args[0]) : std::string()) +
                 " addr=" + hexWord(beU16(c.args, o)) + " len=" + std::to_string(c.args[o + 2]);
    } else if (c.cmd == 'A' && c.args.size() >= 3) {
        // Whether 'A' carries an e byte depends on monitor23, and the length is whatever follows
        // the address; for example, 7 arguments with o = 1 give a length of 4.
        const size_t o = opt_.probe->monitor23() ? 0 : 1;
        detail = "A" + (o ? " e=" + std::to_string(c.args[0]) : std::string()) +
                 " addr=" + hexWord(beU16(c.args, o)) +
                 " len=" + std::to_string(c.args.size() - o - 2);
    } else if (c.cmd == 'J' && c.args.size() >= 4 && (c.args[0] == 'R' || c.args[0] == 'W')) {
        detail = std::string("J ") + char(c.args[0]) + " page=" + std::to_string(c.args[1]) +
                 " offset=" + std::to_string(beU16(c.args, 2));
    } else if (c.cmd == 'J' && c.args.size() >= 2 && c.args[0] == 'U') {
        detail = "J U key=" + std::to_string(c.args[1]);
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

// The monitor answers 0x85 with its version and a 10-byte serial. The application answers 0x95
// with the monitor version and four application version bytes. Both are wrapped by monitorPacket.
Bytes TSimDevice::identifyReply() const {
    const TSimProbeDescription& d = *opt_.probe;
    Bytes p;
    if (state_ == TSimState::Monitor) {
        p = {0x85, d.monVersion};
        // The serial is padded with zeros or cut to 10 bytes: "AB12" gives four characters and
        // then six zeros.
        for (size_t i = 0; i < 10; ++i)
            p.push_back(i < d.monSerial.size() ? static_cast<uint8_t>(d.monSerial[i]) : 0);
    } else {
        p = {0x95,           d.monVersion, d.appVersion[0], d.appVersion[1], d.appVersion[2],
             d.appVersion[3]};
    }
    return monitorPacket(p);
}

} // namespace pyrolog::sim
