// The stand-in probe: boot monitor and application commands, soft parameters, tables, and its
// life (power-on, start-up, the measurement stream, MODBUS).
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

void TSimDevice::monitorCommand(const TCommand& c) {
    const TSimProbeDescription& d = *opt_.probe;
    // Probes answering monitor23() send no EEPROM selector byte; for the others the selector is
    // the first argument and every later field sits one byte further on.
    const size_t eByte = d.monitor23() ? 0 : 1;
    switch (c.cmd) {
    case 'P':
        // The page size is followed by the last address, high byte first.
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
        // R takes [selector] address-high address-low length: with a selector, {2, 0x01, 0x00, 16}
        // reads 16 bytes at 0x0100 of EEPROM 2; monitor23() probes read slot 1 whatever the
        // arguments say.
        if (c.args.size() != eByte + 3) break;
        const int e = eByte ? c.args[0] : 1;
        if (e > 2) break;
        const unsigned addr = beU16(c.args, eByte);
        const size_t len = c.args[eByte + 2];
        Bytes data = eeproms_.read(d.monitor23() ? 1 : e, addr, len);
        // Each read with this fault active uses it up once; value 1 swallows the reply, any other
        // value sends the data one byte short.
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
        // A write carries exactly one page and must start on a page boundary: with 64-byte pages
        // and a selector that is 1+2+64 = 67 argument bytes.
        if (c.args.size() != eByte + 2 + d.pageSize) break;
        const int e = eByte ? c.args[0] : 1;
        const unsigned addr = beU16(c.args, eByte);
        if (e > 2 || addr % d.pageSize) break;
        Bytes& mem = eeproms_.at(d.monitor23() ? 1 : e);
        int changed = 0;
        for (size_t i = 0; i < d.pageSize; ++i) {
            // The address wraps within 64 KiB; changed counts only bytes that differ from what was
            // stored, for the log.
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
        // Only dual-EEPROM probes acknowledge K.
        reply('K', Bytes{d.dualEeprom() ? ACK : NAK}, d.dualEeprom() ? "ACK" : "NAK");
        return;
    case 'L':
        // L starts the application, whose stream begins after the probe's application boot time.
        startApplication(d.appBootMs);
        return;
    case '0':
    case '1':
    case 'G':
        // These are application commands; the monitor acknowledges them but changes nothing.
        reply(c.cmd, Bytes{ACK}, "ACK (monitor: no effect)");
        return;
    case 'M':
        log_.add(TSimDir::Event, "state", "M in the monitor", "no effect");
        return;
    case 'J':
        featureCommand(c);
        return;
    case 'H':
        // H enters the loader only without arguments; with arguments it falls through to NAK.
        if (c.args.empty()) {
            enterLoader();
            return;
        }
        break;
    default:
        break;
    }
    // Every case that breaks out, an unknown command or bad arguments, ends here with NAK.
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
        // Resuming restarts the stream only from AppStop; while streaming, 1 is just acknowledged.
        if (state_ == TSimState::AppStop) {
            setState(TSimState::AppRun);
            // The program resets its parsers right after the ACK: leave it 10 ms before the stream.
            startStream(d.latencyMs + 10);
        }
        return;
    case 'G':
        // Only the exact arguments 0x70 0x00 return to the monitor; a pending boot timer is
        // cancelled so an older power-on cannot fire, and the state becomes Monitor after the
        // probe's monitor ready time.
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
        // Only a probe in analog mode sends MODBUS frames; otherwise the line stays silent in this
        // state.
        if (ram_.analogMode()) modbusTick();
        return;
    case 'R':
    case 'S':
        // R and S with arguments carry soft parameters; bare R and S are refused.
        if (!c.args.empty()) {
            softParams(c);
            return;
        }
        break;
    case 'D':
    case 'Z':
        tableMessage(c);
        return;
    case 'J':
        // Feature and loader commands are taken only while the stream is stopped.
        if (state_ == TSimState::AppStop) {
            featureCommand(c);
            return;
        }
        break;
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

// Feature area: 'J' 'R' page offset len reads a block (monitor or stopped application), 'J' 'W'
// page offset <128 bytes> writes one (monitor), 'J' 'U' <record> applies a record to the running
// settings (stopped application).
void TSimDevice::featureCommand(const TCommand& c) {
    const Bytes& a = c.args;
    const char sub = a.empty() ? 0 : char(a[0]);
    const bool monitor = state_ == TSimState::Monitor;
    auto refuse = [&](const std::string& why) {
        reply('J', Bytes{NAK}, "NAK (feature: " + why + ")");
    };
    if (featureArea_.empty()) return refuse("no feature area");
    // R is 'R' page offset-high offset-low length (5 bytes); W is 'W' page offset-high offset-low
    // and 128 data bytes, in the monitor only. Page must be 0 and the block must fit: with a
    // 1024-byte area, offset 896 with 128 bytes fits and offset 900 is refused.
    if ((sub == 'R' && a.size() == 5) || (sub == 'W' && a.size() == 4 + 128 && monitor)) {
        const size_t offset = beU16(a, 2), len = sub == 'R' ? a[4] : 128;
        if (a[1] != 0 || offset + len > featureArea_.size()) return refuse("beyond the area");
        if (sub == 'R') {
            reply('J',
                  monitorPacket(Bytes(featureArea_.begin() + long(offset),
                                      featureArea_.begin() + long(offset + len))),
                  "feature area " + std::to_string(len) + " bytes");
            return;
        }
        std::copy(a.begin() + 4, a.end(), featureArea_.begin() + long(offset));
        log_.add(TSimDir::Event, "feature", "write offset=" + std::to_string(offset));
        reply('J', Bytes{ACK}, "ACK feature block written");
        return;
    }
    // U is 'U' key length and exactly length bytes, so 'U' 5 2 x y (5 bytes, 3+2) is accepted; the
    // record is stored from the key onward.
    if (sub == 'U' && !monitor && a.size() >= 3 && a.size() == 3u + a[2]) {
        featuresApplied_.emplace_back(a.begin() + 1, a.end());
        log_.add(TSimDir::Event, "feature", "apply key=" + std::to_string(a[1]));
        reply('J', Bytes{ACK}, "ACK feature applied");
        return;
    }
    refuse("malformed");
}

void TSimDevice::softParams(const TCommand& c) {
    const Bytes& m = c.args;
    const size_t n = m.size();
    // The long lengths are 72 bytes plus optional parts: dwl adds 10, dual adds 48, merged adds
    // 16, so 82, 120, 88, 98, 130, 136 and 146 cover every combination.
    static const std::set<size_t> lengths{52, 72, 82, 88, 98, 120, 130, 136, 146};
    if (!lengths.count(n)) {
        reply(c.cmd, Bytes{NAK},
              "NAK (soft parameters of unknown length " + std::to_string(n) + ")");
        return;
    }
    // In long layouts bit 0x20 of the second byte selects the second head; it is masked out of
    // flagB below.
    const bool second = n != 52 && (m[1] & 0x20);
    TSimParams& p = second ? ram2_ : ram_;
    tablesForSecondHead_ = second; // the tables that follow belong to this head
    std::string info = std::to_string(n) + " bytes";
    if (n == 52) {
        // The short layout keeps flag bits 0..2 and moves bit 0x40 to 0x20: 0x45 becomes 0x25.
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
        // Doubles are little-endian at fixed offsets; bytes between them are not read.
        p.calFactor = leDouble(m, 6);
        p.radiance = leDouble(m, 14);
        p.userRate = leDouble(m, 22);
        p.currentThreshold = leDouble(m, 38);
        p.currentOffset = -leDouble(m, 54);
        // A cursor walks the optional parts: for 146 bytes dwl ends at 72, dual at 112, the first
        // peak block at 122, the current floor at 130, and the merged block ends at byte 145.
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
        // A layout that disagrees with the flags is still applied and only noted in the log.
        if (dwl != p.dwl() || dual != p.dualHead()) info += " (parts do not match flags C/D)";
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, ", rate %g", p.userRate);
    log_.add(TSimDir::Event, "params", "soft parameters " + info + rate,
             state_ == TSimState::AppRun ? "accepted while streaming" : "ok");
    // New main-head parameters during streaming restart the stream at once from sample 0 at the
    // new rate; second-head parameters leave it running.
    if (state_ == TSimState::AppRun && !second) startStream(0);
    reply(c.cmd, Bytes{ACK}, "ACK soft parameters");
}

void TSimDevice::tableMessage(const TCommand& c) {
    // D is code, row index, x and y doubles: 26 bytes; rows may arrive in any order and a higher
    // index grows the table, leaving default rows in any gap.
    if (c.cmd == 'D' && c.args.size() == 26) {
        TTable& t = pendingTables_[c.args[0]];
        const size_t idx = c.args[1];
        if (t.size() <= idx) t.resize(idx + 1);
        t[idx] = {leDouble(c.args, 2), leDouble(c.args, 10)};
        reply('D', Bytes{ACK}, "ACK table entry");
        return;
    }
    // Z installs the collected rows even when the count differs; the count byte is compared modulo
    // 256, and the answer is ACK whatever the verdict, even for an unknown code.
    if (c.cmd == 'Z' && c.args.size() == 2) {
        const uint8_t code = c.args[0];
        TTable t = pendingTables_[code];
        pendingTables_.erase(code);
        std::string verdict = "ok";
        if ((t.size() & 0xFF) != c.args[1])
            verdict = "count " + std::to_string(c.args[1]) + " but " + std::to_string(t.size()) +
                      " entries received";
        TSimParams& ram = tablesForSecondHead_ ? ram2_ : ram_;
        switch (code) {
        case 'F':
            ram.fit = t;
            break;
        case 'V':
            ram.vdepth = t;
            break;
        case 'E':
            (ram.dwl() ? ram.emissivity1 : ram.emissivity) = t;
            break;
        case 'S':
            ram.emissivity = t;
            break;
        case 'P':
            ram.analogVoltage = t;
            break;
        case 'I':
            ram.analogCurrent = t;
            break;
        case 'R':
            ram.emissivity2 = t;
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

// ---- probe life -------------------------------------------------------------------------------

void TSimDevice::setState(TSimState s) {
    // Repeating the current state neither logs nor writes anything.
    if (s == state_) return;
    log_.add(TSimDir::Event, "state", std::string(stateName(state_)) + " -> " + stateName(s));
    state_ = s;
    stateAtomic_ = s;
}

void TSimDevice::powerOn() {
    stopStream();
    const TSimProbeDescription& d = *opt_.probe;
    // Table rows left pending from before the power cycle are dropped.
    pendingTables_.clear();
    switch (d.powerOnState) {
    case TSimState::AppRun:
        setState(TSimState::Monitor);
        // The application is started from the monitor, so if its parameters fail it stays there.
        startApplication(0);
        break;
    case TSimState::Modbus:
        // A MODBUS power-on needs valid parameters; without them the probe falls back to the
        // monitor.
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
        // monitor23() probes have one EEPROM, so both heads read slot 1; the second EEPROM's
        // header is read at address 0.
        const int slot = d.monitor23() ? 1 : n;
        const TDataHeader h = eeproms_.header(slot, n == 2 ? 0 : d.headerAddr());
        // An unreadable calibration image is not fatal: the calibration keeps the value it had
        // before, the description's for EEPROM 1 and a copy of it for EEPROM 2.
        if (auto c = parseCalibrationImage(eeproms_.read(slot, h.calAddr, h.calSize), &error))
            cal = *c;
        else
            log_.add(TSimDir::Event, "params", "calibration of EEPROM " + std::to_string(n),
                     "unreadable: " + error + "; the description's is used");
        auto parsed =
            parseParameterImage(eeproms_.read(slot, h.parAddr, h.parSize), d.dualEeprom(), &error);
        // An invalid parameter image fails the whole load only for EEPROM 1; for EEPROM 2 the
        // result is ignored and ram2_ keeps its copy of ram_.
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
    // The signal is built once and kept across restarts; its range is the first and last
    // temperatures of the channel 1 table, or 600..2000 without one.
    if (!signal_) {
        const double lo = cal1_.ch1.empty() ? 600 : cal1_.ch1.front().y;
        const double hi = cal1_.ch1.empty() ? 2000 : cal1_.ch1.back().y;
        signal_ =
            std::make_unique<TSimSignal>(d.seed, d.waveform, lo, hi, d.waveShiftC, d.wavePhaseS);
    }
    setState(TSimState::AppRun);
    startStream(bootMs);
}

void TSimDevice::startStream(int delayMs) {
    // Every per-stream state is reset so sample times count from streamStart_, delayMs after now.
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
    // A zero timer means no stream tick is pending, so the stop is logged only when a stream was
    // running; the MODBUS timer is always cancelled.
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
    // Rows are (current, temperature); fewer than two rows give 0.
    if (i2t.size() < 2) return 0;
    // Invert the I2T table with log-linear interpolation in temperature (currents rise roughly
    // exponentially), exact at the table's rows.
    double logI;
    // Below the first row the slope of the first two rows is extended; above the last row the loop
    // stops at the last pair, extending its slope. Rows (1e-6, 600) and (1e-4, 800) at 700 give f
    // = 0.5 and 1e-5.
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
    // Above the calibration's top the reported value is 10000 or the top itself, while the current
    // always uses the clamped temperature.
    const double maxT = cal1_.ch1.empty() ? 1e9 : cal1_.ch1.back().y;
    float reported = static_cast<float>(T);
    if (T > maxT) reported = p.send9sOnMax() ? 10000.0f : static_cast<float>(maxT);
    const auto I = static_cast<float>(currentFor(cal1_.ch1, std::min(T, maxT), true));
    const double rate = p.userRate;
    // In var mode each sample goes out as a single until n are collected; the nth is replaced by
    // mean and sample deviation: 10, 12, 14 give 12 and 2. A point count of 0 acts as 1, giving
    // deviation 0.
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
        // A valley negates values so one comparison serves both; a peak starts above trigger 1 and
        // ends on the first sample below trigger 2, which is kept with it.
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
                // The first peakIgnore1 and last peakIgnore2 samples are skipped; a peak too short
                // or over the cap yields no result, left as -512.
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
            // An odd sample with no new result sends the one-byte repeat; even samples refresh the
            // temperature sent with each packet.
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
        // The second head's current is computed for a temperature 8 lower, with no emissivity
        // scaling.
        const auto iz = static_cast<float>(currentFor(cal2_.ch1, std::min(T - 8.0, maxT), false));
        appendAppPacket(out, 0x83, I, iz);
        return;
    }
    if (p.dualHead() || p.dwl()) {
        // Both channel currents are scaled by the probe's loss; a missing channel 2 table reuses
        // channel 1.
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
    // Above 1000 Hz values go in pairs: an even sample is held and the odd one sends both.
    if (rate > 1000) {
        const float v = p.sendTemp() ? reported : I;
        if (sampleIndex_ % 2 == 0) {
            pairFirst_ = v;
            return;
        }
        appendAppPacket(out, 0x83, pairFirst_, v);
        return;
    }
    // With neither temperature nor current selected, the sample sends nothing.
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
    // The rate is clamped to 1/60..2000 Hz.
    const double rate = std::clamp(ram_.userRate, 1.0 / 60.0, 2000.0);
    const double elapsed = std::chrono::duration<double>(now - streamStart_).count();
    // Sample k is due at k/rate seconds, so due counts samples up to now: at 100 Hz, 0.034 s gives
    // floor(3.4)+1 = 4, samples 0..3.
    uint64_t due = static_cast<uint64_t>(std::floor(elapsed * rate)) + 1;
    // After a long stall the device does not make up more than half a second of readings.
    const auto maxBatch = static_cast<uint64_t>(std::max(1.0, rate / 2));
    // Skipped samples are counted as late: at 100 Hz the batch cap is 50, so due 500 with index
    // 100 adds 350 to late_ and resumes at 450.
    if (due > sampleIndex_ + maxBatch) {
        late_ += due - sampleIndex_ - maxBatch;
        sampleIndex_ = due - maxBatch;
    }
    // While quiet, sample indices still advance but no bytes are built; a silence fault only
    // counts when its command is 0.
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
        // Samples are counted only when something was sent, so quiet ticks add nothing.
        samples_ += sampleIndex_ - first;
        const bool logIt = opt_.probe->logStream;
        send(std::move(batch), probeSpeed(),
             "stream " + std::to_string(sampleIndex_ - first) + " samples", logIt);
    }
    SimClock::time_point next;
    // From 200 Hz up the tick polls every 5 ms; slower rates wake at the next sample's time (rate
    // 10, index 5: 0.5 s after start), or earlier for an ambient packet.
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
    // Without a signal a fixed 1000 is used.
    const double T = signal_ ? signal_->sample(0, 0.01) : 1000.0;
    const uint16_t r1 = reg(ram_.analogVoltage, T), r2 = reg(ram_.analogCurrent, T);
    // The frame writes two registers from address 0 to unit 1 with function 0x10, values high byte
    // first; the MODBUS CRC follows, low byte first.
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
    // The frames repeat at the parameter rate, clamped to 0.1..100 Hz: 1000 gives every 10 ms,
    // 0.01 every 10 s.
    const double hz = std::clamp(ram_.userRate, 0.1, 100.0);
    modbusTimer_ = loop_.after(std::chrono::microseconds(static_cast<int64_t>(1e6 / hz)),
                               [this] { modbusTick(); });
}

} // namespace pyrolog::sim
