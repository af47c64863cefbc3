// The probe thread's side of its link: the waits for replies and the analog output module's
// watchdog.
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

// ---- waits

void TProbeCommBase::waitKill(uint32_t ms) {
    // Sleeps in slices of at most waitSliceMs, so a kill or a shutdown is seen within one slice.
    // It ends only by returning once ms have passed or by throwing ETerminate. The unsigned
    // difference of tick counts stays right across a wrap of the tick counter.
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t elapsed = GetTickCount() - start;
        if (killEvent.IsSet() || shuttingDown()) throw ETerminate("terminate");
        if (elapsed >= ms) return;
        killEvent.Wait(std::min(ms - elapsed, waitSliceMs));
    }
}

bool TProbeCommBase::waitEventFor(TEvent& event, uint32_t timeoutMs,
                                  const std::function<bool()>& pred) {
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t elapsed = GetTickCount() - start;
        // The link is checked on every pass, the last one as well, so a hung-up port throws
        // TLinkLostError rather than returning false.
        checkLink(); // a port that hung up answers nothing: no use waiting out the time
        // The check is strictly greater: the +1 below makes the last slice run just past the
        // time-out, so the next pass ends here.
        if (elapsed > timeoutMs) return false;
        const int r = platform::WaitForAny({&killEvent, &event},
                                           std::min(timeoutMs - elapsed + 1, waitSliceMs));
        if (r == 0 || shuttingDown()) throw ETerminate("terminated waiting for mon");
        // The event firing is not enough: pred decides, and a false from it keeps the wait going
        // until the time-out.
        if (r == 1 && pred()) return true;
    }
}

bool TProbeCommBase::waitAck(uint32_t ms) {
    // A NAK is the probe's answer as well: waiting on would only let the time-out pass.
    bool nak = false;
    const bool answered = waitEventFor(*parser->monEvent, ms, [this, &nak] {
        const uint8_t header = lastMonHeader();
        nak = header == NAK;
        return header == ACK || nak;
    });
    // Returns false both on a time-out and on a NAK, and callers cannot tell the two apart.
    return answered && !nak;
}

bool TProbeCommBase::waitMonPacket(uint32_t ms) {
    // Any monitor packet ends the wait, an ACK or a NAK included.
    return waitEventFor(*parser->monEvent, ms, [] { return true; });
}

uint8_t TProbeCommBase::lastMonHeader() {
    auto g = parser->lock();
    return parser->mon->packetHeader;
}

std::vector<uint8_t> TProbeCommBase::lastMonPayload() {
    auto g = parser->lock();
    const auto& m = *parser->mon;
    // ACK, NAK and any other header give an empty vector. The copy is taken under the parser's
    // lock.
    if (m.packetHeader != STX) return {};
    return {m.buffer.get(), m.buffer.get() + m.packetLen};
}

void TProbeCommBase::sendCommand(char command) {
    commPort->start(command);
    commPort->finish();
}

// ---- analog output module watchdog

bool TProbeCommBase::analogWatchdogActive() const {
    return Params1->FanalogMode && !multiplexed() && Params1->FAnalogWatchdogEnabled;
}

void TProbeCommBase::wd_max(bool force) {
    // force skips only the enabled check: a multiplexed link never gets these calls, and wd_max is
    // skipped for an interface device too.
    if ((force || analogWatchdogActive()) && !multiplexed() && !is_zrx && commPort)
        commPort->analogWdMax();
}

void TProbeCommBase::wd_min(bool force) {
    if ((force || analogWatchdogActive()) && !multiplexed() && commPort) commPort->analogWdMin();
}

void TProbeCommBase::wd_set() {
    if (analogWatchdogActive() && commPort) commPort->analogWdSet(Params1->FAnalogWatchdogTimeout);
}

void TProbeCommBase::kickWatchdog() {
    if (analogWatchdogActive() && commPort) commPort->analogKick();
}

} // namespace pyrolog::probe
