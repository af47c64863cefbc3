// Outages: a probe that was sending readings and stopped (its link dropped, it fell silent, it
// lost its power). Each is logged as it begins and with its length as it ends; the first reading
// after it takes its time stamp from the clock, so that the readings after an outage keep their
// place in time and the recording shows the gap.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/clockText.h"
#include "core/exUtils.h"
#include "platform/tick.h"
#include "probe/prbCommThread.h"

namespace pyrolog::probe {

namespace {

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How long after `earlier` `now` is; none when `now` is not after it (a clock read by one thread
// before another thread, which read it later, noted a reading).
uint32_t ticksSince(uint32_t now, uint32_t earlier) {
    const auto d = int32_t(now - earlier);
    return d > 0 ? uint32_t(d) : 0;
}

std::string secondsText(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

} // namespace

uint32_t TProbeCommBase::outageThreshold() const {
    const double rate = Params1->FuserRate;
    const double period = rate > 0 ? 1000.0 / rate : 1000.0;
    const double ms = std::clamp(2.5 * period, 1000.0, double(dataTimeout()));
    return uint32_t(ms);
}

void TProbeCommBase::noteReading(uint32_t now) {
    std::string said;
    {
        std::lock_guard g(m_outageLock);
        const uint32_t gap = ticksSince(now, m_lastReadingTick);
        const bool had = m_haveReading;
        m_haveReading = true;
        if (!had || gap > 0) m_lastReadingTick = now;
        if (!had || m_requestPause) return;
        if (!m_lost && gap <= outageThreshold()) return;
        if (!m_lost) ++m_outages; // it began and ended between two looks of the probe thread
        m_lost = false;
        m_lostSinceMs = 0;
        m_outageMs += gap;
        m_lastOutageMs = gap;
        ++m_outageChange;
        said = "readings again after an outage of " + secondsText(gap);
    }
    // The readings that did not come are missing from the time base, not squeezed out of it.
    addDelay = true;
    logError(said);
}

void TProbeCommBase::noteSilence(bool reconnecting) {
    std::string said;
    {
        std::lock_guard g(m_outageLock);
        if (!m_haveReading || m_lost || m_requestPause) return;
        // The clock under the lock: a reading noted meanwhile is never taken for one to come.
        const uint32_t silent = ticksSince(platform::GetTickCount(), m_lastReadingTick);
        if (!reconnecting && silent <= outageThreshold()) return;
        m_lost = true;
        ++m_outages;
        m_lostSinceMs = wallClockMs() - silent;
        ++m_outageChange;
        said = "no readings since " + core::clockText(m_lostSinceMs);
    }
    logError(said);
    publishSnapshot();
}

void TProbeCommBase::requestPause(bool on) {
    bool resync = false;
    {
        std::lock_guard g(m_outageLock);
        m_requestPause = on;
        if (on || !m_haveReading) return;
        const uint32_t now = platform::GetTickCount();
        // The silence is measured from the request's end; the time stamps after it follow the
        // clock when the request held the readings up.
        resync = ticksSince(now, m_lastReadingTick) > outageThreshold();
        m_lastReadingTick = now;
    }
    if (resync) addDelay = true;
}

} // namespace pyrolog::probe
