#include "app/readingsDetail.h"

#include <cstdio>

#include "app/threadRef.h"
#include "operations/acquisition.h"
#include "probe/prbCommThread.h"
#include "probe/threadList.h"

namespace pyrolog::app {

namespace {

class TProbeThreadReadings : public TReadingsSource {
public:
    TProbeThreadReadings(probe::TThreadList& threads, int index)
        : m_thread(threads, index), m_name(threads.Get(index)->snapshot()->displayName) {}
    std::string name() const override { return m_name; }
    bool present() const override { return m_thread.get() != nullptr; }
    TReadingsSnapshot snapshot() const override {
        TReadingsSnapshot s;
        const probe::TProbeComm* t = m_thread.get();
        if (!t) return s;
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
        s.bytes = h.app->byteCount.load(std::memory_order_relaxed) +
                  h.mon->byteCount.load(std::memory_order_relaxed);
        s.overruns = h.overruns();
        s.decodeErrors = t->decodeErrors();
        return s;
    }

private:
    TThreadRef m_thread;
    std::string m_name;
};

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string degrees(double c, bool fahrenheit) {
    return fixed(fahrenheit ? c * 9.0 / 5.0 + 32.0 : c, 2) + (fahrenheit ? " °F" : " °C");
}

std::string amps(double a) {
    return formatCurrent(a, 4, 4) + " A";
}

} // namespace

std::string readingsDetailRefusal(const probe::TThreadList& threads, int index) {
    if (index < 0 || index >= threads.Count()) return probeNotPresentMessage;
    if (!threads.Get(index)->online()) return probeNotOnlineMessage;
    return {};
}

int threadIndexOf(const probe::TThreadList& threads, const probe::TProbeComm* thread) {
    for (int i = 0; thread && i < threads.Count(); ++i)
        if (threads.Get(i) == thread) return i;
    return -1;
}

std::unique_ptr<TReadingsSource> readingsDetailSource(probe::TThreadList& threads, int index) {
    return std::make_unique<TProbeThreadReadings>(threads, index);
}

TReadingsDetail::TReadingsDetail(std::unique_ptr<TReadingsSource> source)
    : m_source(std::move(source)), m_values(captions().size()) {}

std::string TReadingsDetail::title() const {
    return "Readings Detail - " + m_source->name();
}

const std::vector<std::string>& TReadingsDetail::captions() {
    static const std::vector<std::string> rows = {"Time stamp",
                                                  "Temperature",
                                                  "Temperature 1",
                                                  "Temperature 2",
                                                  "Current",
                                                  "Current 2",
                                                  "Ambient",
                                                  "Ambient 2",
                                                  "Emissivity",
                                                  "Crossover",
                                                  "Last temperature",
                                                  "Raw value 1",
                                                  "Raw value 2",
                                                  "Reading time",
                                                  "Bytes received",
                                                  "Application packets",
                                                  "Application errors",
                                                  "Noise bytes",
                                                  "Monitor packets",
                                                  "Monitor errors",
                                                  "Overruns",
                                                  "Undecoded packets"};
    return rows;
}

bool TReadingsDetail::refresh(bool fahrenheit) {
    if (m_gone) return false;
    if (!m_source->present()) {
        m_gone = true;
        m_status = probeGoneText;
        return false;
    }
    const TReadingsSnapshot s = m_source->snapshot();
    const core::TDataPointV3& r = s.reading;
    m_values = {std::to_string(r.TimeStamp) + " ms",
                degrees(r.TemperatureValue, fahrenheit),
                degrees(r.TemperatureValue1, fahrenheit),
                degrees(r.TemperatureValue2, fahrenheit),
                amps(r.CurrentValue),
                amps(r.CurrentValue2),
                degrees(r.Ambient, fahrenheit),
                degrees(r.Ambient2, fahrenheit),
                fixed(r.emissivity, 4),
                core::crossoverMarker(r) ? "Yes" : "No",
                degrees(s.temperature, fahrenheit),
                fixed(s.rawReal1, 6),
                fixed(s.rawReal2, 6),
                std::to_string(s.readingTime),
                std::to_string(s.bytes),
                std::to_string(s.appPackets),
                std::to_string(s.appErrors),
                std::to_string(s.appNoise),
                std::to_string(s.monPackets),
                std::to_string(s.monErrors),
                std::to_string(s.overruns),
                std::to_string(s.decodeErrors)};
    m_status = s.state;
    return true;
}

} // namespace pyrolog::app
