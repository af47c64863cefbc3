// The interface device's tunnel: keys, values and its temperatures.
#include "probe/prbCommThread.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "platform/mainThread.h"
#include "platform/tick.h"
#include "probe/ProbeCommConstants.h"
#include "probe/prbCommDetail.h"
#include "probe/serialPumps.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;
using namespace commdetail;

// ---- interface device

std::string TProbeCommBase::zrxReply(const std::string& expect, bool wantValue,
                                     uint32_t timeoutMs) {
    // A time-out and a NAK are raised as different exceptions, so zrxRead can tell a key the
    // device refuses (BadKeyException) from a reply that never came.
    if (!waitMonPacket(timeoutMs)) throw TimeoutException("Time-out on read");
    if (lastMonHeader() == NAK) throw BadKeyException("NAK received");
    const auto payload = lastMonPayload();
    const std::string text(payload.begin(), payload.end());
    // Without a value wanted, any packet that is not a NAK counts as success; callers compare the
    // result with "OK".
    if (!wantValue) return "OK";
    const size_t at = text.find(expect);
    if (at == std::string::npos)
        throw BadKeyException("Requested key value " + expect + " not in ZRX response");
    // The value is the text after the first occurrence of expect; for example, the reply
    // "Rgain=12" followed by a zero byte, with expect "Rgain=", gives "12".
    std::string value = text.substr(at + expect.size());
    // The device ends its text with a zero byte.
    if (const size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    return value;
}

std::string TProbeCommBase::zrxRead(const std::string& key, bool optional) {
    // Up to four attempts: timeouts and other std::exceptions retry, ETerminate passes straight
    // out, and a refused optional key ends the loop at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        try {
            parser->reset();
            commPort->start_zrx_tunnel(TUNNEL_READ_KEY);
            for (char c : key)
                commPort->putChar(c);
            commPort->finishNoLRC();
            std::string value = zrxReply("R" + key + "=", true, 200);
            // A successful optional read marks the device as present, and a refused one (below)
            // marks it absent with an empty value.
            if (optional) is_zrx = true;
            return value;
        } catch (const BadKeyException&) {
            if (!optional) throw;
            is_zrx = false;
            return {};
        } catch (const ETerminate&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    throw TProbeCommError("Timeout getting ZRX parameter.");
}

bool TProbeCommBase::zrxWrite(const std::string& key, const std::string& value) {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_WRITE_KEY);
    for (char c : key + "=" + value)
        commPort->putChar(c);
    commPort->finishNoLRC();
    return zrxReply("WOK", false, 200) == "OK";
}

void TProbeCommBase::zrxTunnelK() {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_PREPARE);
    commPort->putByte(1);
    commPort->finishNoLRC();
    // The prepare step waits only 50 ms, and a missing acknowledge is ignored; a NAK still throws.
    try {
        zrxReply("KOK", false, 50);
    } catch (const TimeoutException&) {
    }
}

void TProbeCommBase::zrxSave() {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_STORE);
    commPort->finishNoLRC();
    if (zrxReply("SOK", false, 900) != "OK")
        throw TimeoutException("ZRX did not acknowledge save command");
}

void TProbeCommBase::zrxReset() {
    parser->reset();
    commPort->start_zrx_tunnel(TUNNEL_RESET);
    commPort->finishNoLRC();
    if (zrxReply("TOK", false, 200) != "OK") throw TimeoutException("ZRX did not reset properly");
}

void TProbeCommBase::zrxReadAmbients() {
    // The event is reset before the request goes out, so only a reply to this request can end the
    // wait early.
    parser->zrxAmbEvent->Reset();
    commPort->start_zrx_tunnel(TUNNEL_TEMPERATURES);
    commPort->finishNoLRC();
    waitEventFor(*parser->monEvent, 500, [this] { return parser->zrxAmbEvent->IsSet(); });
}

} // namespace pyrolog::probe
