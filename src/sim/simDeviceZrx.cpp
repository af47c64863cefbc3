// The stand-in interface device: the tunnel's keys, values and temperatures.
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

void TSimDevice::zrxTunnel(const TCommand& c) {
    // For 2 s after T every tunnel command is dropped without a reply.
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
        // Only keys already in the current map are known; the reply is R, key, '=' and value.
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
        // A write needs '=' and an existing key, so no new key can be added; the value after '='
        // may be empty.
        if (eq == std::string::npos || !zrxCurrent_.count(kv.substr(0, eq))) {
            reply(sub, Bytes{NAK}, "ZRX NAK (write " + kv + ")");
            return;
        }
        zrxCurrent_[kv.substr(0, eq)] = kv.substr(eq + 1);
        reply(sub, monitorPacket("WOK"), "ZRX WOK");
        return;
    }
    case 'S':
        // Three maps are kept: current values, stored values and defaults; S saves current, V and
        // T restore the stored ones, D loads the defaults.
        zrxStored_ = zrxCurrent_;
        reply(sub, monitorPacket("SOK"), "ZRX SOK");
        return;
    case 'T':
        // T answers before it restores the stored values and starts the 2 s busy period.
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
        // The fixed prefix is followed by each temperature in units of 1/8 as a 16-bit value, low
        // byte first: 25.5 gives 204, bytes 0xCC 0x00.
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
        // C takes a 16-bit big-endian value in hundredths of a mA: 2000 is logged as 20 mA.
        if (c.args.size() == 2) {
            log_.add(TSimDir::Event, "zrx",
                     "analog output " + std::to_string(beU16(c.args, 0) / 100.0) + " mA");
            reply(sub, monitorPacket("COK"), "ZRX COK");
            return;
        }
        break;
    case 'I':
        // Identify only logs and sends no reply.
        log_.add(TSimDir::Event, "zrx", "identify (blink)");
        return;
    default:
        break;
    }
    reply(sub, Bytes{NAK}, "ZRX NAK");
}

} // namespace pyrolog::sim
