// The stand-in firmware loader: erase and write requests, recorded for the tests.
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

// ---- loader -----------------------------------------------------------------------------------

void TSimDevice::enterLoader() {
    const TSimProbeDescription& d = *opt_.probe;
    // A probe whose description has no loader stays in its current state and sends nothing, so the
    // host gets no ACK at all.
    if (d.loader == TLoaderKind::None) {
        log_.add(TSimDir::Event, "loader", "entry", "no loader: ignored");
        return;
    }
    // The stream and any MODBUS timer stop before the ACK so no measurement bytes mix with loader
    // replies; the frame buffer, the set of sectors erased in this session and the test record all
    // start empty.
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
    // Bytes of an unfinished frame are discarded when more than 200 ms passed since the previous
    // chunk, so a half-sent frame cannot join the next command.
    if (!loaderBuf_.empty() && now - loaderLast_ > 200ms) {
        log_.add(TSimDir::HostToDevice, "loader", "partial frame dropped", "timeout",
                 toHex(loaderBuf_));
        loaderBuf_.clear();
    }
    loaderLast_ = now;
    loaderBuf_.insert(loaderBuf_.end(), bytes.begin(), bytes.end());
    while (loaderBuf_.size() >= 2) {
        // A frame is the command byte, a word count n, 2n data bytes and a checksum byte: n = 3
        // gives 2*3+3 = 9 bytes, with words read from bytes 2..7.
        const size_t len = 2u * loaderBuf_[1] + 3;
        // The frame is incomplete, so its bytes stay buffered until more arrive.
        if (loaderBuf_.size() < len) return;
        const Bytes f(loaderBuf_.begin(), loaderBuf_.begin() + static_cast<long>(len));
        loaderBuf_.erase(loaderBuf_.begin(), loaderBuf_.begin() + static_cast<long>(len));
        // The checksum is the 8-bit wrapping sum of every byte but the last; a bad frame is
        // answered with NAK and the loop goes on with any bytes behind it.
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
        // Erase takes one word whose low byte must have exactly one bit set: 0x80 is sector 0 and
        // 0x01 is sector 7, so 0x0020 selects sector 2.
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
            // Each sector spans 0x8000 addresses from 0x300000 (address - 0x300000 shifted right
            // by 15), so sector 2 drops every stored word in 0x310000..0x317FFF.
            for (auto it = flash_.begin(); it != flash_.end();)
                it = ((it->first - 0x300000) >> 15) == static_cast<uint32_t>(sector)
                         ? flash_.erase(it)
                         : std::next(it);
            loaderRec_.erasedSectors.push_back(bit);
            log_.add(TSimDir::HostToDevice, "loader", "E sector bit " + std::to_string(bit), "ok",
                     toHex(f));
            reply(f[0], Bytes{ACK}, "loader ACK erase", 50);
        } else if ((cmd == 'W' || cmd == 'C') && words.size() >= 2) {
            // The first two words are the address, high word first: 0x0030 then 0x1000 give
            // 0x301000; each later word takes one address.
            const uint32_t addr = (uint32_t(words[0]) << 16) | words[1];
            const size_t k = words.size() - 2;
            // All k words must lie in 0x300000..0x33FFFF, the eight sectors; 'W' also needs every
            // target sector erased in this session and no word already written there, while 'C'
            // skips that check and can overwrite.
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
            // Exit moves the state to Boot after 5 ms and runs the power-on sequence again after
            // the probe's reboot time.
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

} // namespace pyrolog::sim
