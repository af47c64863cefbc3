/*
 * Turns one probe's latest snapshot into the 22 display strings of the readings detail window.
 * ProbeReadings adapts a ProbeRef to ReadingsSource: it reads the display name once at
 * construction and asks the reference for presence and a fresh snapshot on each call.
 * ReadingsDetail pulls from its source on every refresh, formats temperatures in the chosen unit
 * and currents with an "A" suffix, and latches a gone state the first time the probe is absent.
 * After that, refreshes do nothing. readingsDetailRefusal is the check made before the window
 * opens.
 */
#include "app/readingsDetail.h"

#include <cstdio>

#include "operations/acquisition.h"

namespace pyrolog::app {

namespace {

class ProbeReadings : public ReadingsSource {
public:
    // The name is read only here; without a snapshot at construction it stays empty, and the title
    // keeps it for the window's life.
    explicit ProbeReadings(const acquisition::ProbeRef& probe) : m_probe(probe) {
        const auto snapshot = probe.snapshot();
        if (snapshot) m_name = snapshot->displayName;
    }
    std::string name() const override { return m_name; }
    bool present() const override { return bool(m_probe); }
    ReadingsSnapshot snapshot() const override {
        // When probeReadings yields nothing, a default-constructed snapshot is shown rather than
        // failing.
        return probeReadings(m_probe).value_or(ReadingsSnapshot{});
    }

private:
    acquisition::ProbeRef m_probe;
    std::string m_name;
};

std::string fixed(double v, int decimals) {
    char buf[64];
    // The precision comes from the decimals argument, e.g. fixed(0.95, 4) gives "0.9500".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string degrees(double c, bool fahrenheit) {
    // The input is in Celsius: 100 gives "212.00 °F" with fahrenheit and "100.00 °C" without.
    return fixed(fahrenheit ? c * 9.0 / 5.0 + 32.0 : c, 2) + (fahrenheit ? " °F" : " °C");
}

std::string amps(double a) {
    return formatCurrent(a, 4, 4) + " A";
}

} // namespace

std::string readingsDetailRefusal(const acquisition::ProbeRef& probe) {
    const auto snapshot = probe.snapshot();
    // Absence is tested before online state, so a missing probe always gets the not-present
    // message.
    if (!snapshot) return probeNotPresentMessage;
    if (!snapshot->online()) return probeNotOnlineMessage;
    return {};
}

std::unique_ptr<ReadingsSource> readingsDetailSource(const acquisition::ProbeRef& probe) {
    return std::make_unique<ProbeReadings>(probe);
}

ReadingsDetail::ReadingsDetail(std::unique_ptr<ReadingsSource> source)
    : m_source(std::move(source)), m_values(captions().size()) {}

std::string ReadingsDetail::title() const {
    return "Readings Detail - " + m_source->name();
}

const std::vector<std::string>& ReadingsDetail::captions() {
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

bool ReadingsDetail::refresh(bool fahrenheit) {
    // Once latched, the source is not queried again and the values keep what was last shown.
    if (m_gone) return false;
    if (!m_source->present()) {
        m_gone = true;
        // Only the status changes; m_values is left as the last successful refresh made it.
        m_status = probeGoneText;
        return false;
    }
    const ReadingsSnapshot s = m_source->snapshot();
    const core::TDataPointV3& r = s.reading;
    // The order must match captions(): each string is the value for the caption at the same index,
    // 22 in both lists.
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
    // After a successful tick the status is the snapshot's own state text, replacing any earlier
    // one.
    m_status = s.state;
    return true;
}

} // namespace pyrolog::app
