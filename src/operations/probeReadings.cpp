/*
 * Reads a probe through the connection its reference yields, looked up again on every call. It
 * returns a snapshot of the probe's last values and link counters, gives the probe's averaging
 * buffer, and switches averaging. When the reference has no connection, each function returns
 * nothing or does nothing.
 */
#include "operations/probeReadings.h"

#include "probe/prbCommThread.h"

namespace pyrolog::app {

std::optional<ReadingsSnapshot> probeReadings(const acquisition::ProbeRef& probe) {
    const probe::TProbeComm* t = probe.connection();
    if (!t) return std::nullopt;
    ReadingsSnapshot s;
    s.reading = t->getLastReading();
    s.temperature = t->getLastTemperature(false);
    s.current = t->getLastCurrent();
    s.current2 = t->getLastCurrent2();
    s.rawReal1 = t->getLastRawReal1();
    s.rawReal2 = t->getLastRawReal2();
    s.readingTime = t->getLastReadingTime();
    s.state = t->stateText();
    const probe::TPacketHandler& h = *t->parser;
    s.appPackets = h.app->packets();
    s.appErrors = h.app->errors();
    s.appNoise = h.app->noise();
    s.monPackets = h.mon->packets();
    s.monErrors = h.mon->errors();
    // Adds the byte counters of both packet handlers. Relaxed loads give each count but no
    // ordering between them, so the two may come from slightly different moments.
    s.bytes = h.app->byteCount.load(std::memory_order_relaxed) +
              h.mon->byteCount.load(std::memory_order_relaxed);
    s.overruns = h.overruns();
    s.decodeErrors = t->decodeErrors();
    return s;
}

data::TAverageBuffer* averageBuffer(const acquisition::ProbeRef& probe) {
    probe::TProbeComm* t = probe.connection();
    return t ? &t->avgBuffer : nullptr;
}

void setAveraging(const acquisition::ProbeRef& probe, bool on, bool minMaxInSample) {
    if (probe::TProbeComm* t = probe.connection()) t->doAveraging(on, minMaxInSample);
}

} // namespace pyrolog::app
