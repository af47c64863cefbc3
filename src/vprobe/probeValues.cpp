/*
 * Keeps the latest reading, detector currents and output value of each real probe, indexed in the
 * order the probes were added, and normalizes port names so lookups ignore case and any text after
 * ':'. Each probe has its own heap slot with a mutex, so writers and readers lock only that probe.
 * The slot vector itself has no lock, so every addProbe must finish before updates and reads start
 * on other threads, as the TVirtualProbes constructor does.
 */
#include "vprobe/probeValues.h"

#include "params/prbParams.h"

#include <algorithm>
#include <cctype>

namespace pyrolog::vprobe {

// Without a ':' find returns npos and substr keeps the whole name, so "com3" also gives "COM3".
std::string canonicalPortName(const std::string& name) {
    std::string port = name.substr(0, name.find(':'));
    std::transform(port.begin(), port.end(), port.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return port;
}

// The flags are tested in a fixed priority: FsendTemp wins over the loss flags, which win over the
// temperature flags; with none set the result is 0.
double outputValueOf(const params::TProbeParams& p, double lastRawReal2, double calcLoss1,
                     double calcLoss2, const core::TDataPointV3& reading) {
    if (p.FsendTemp) return lastRawReal2;
    if (p.LegoutLossCh1) return calcLoss1;
    if (p.LegoutLossCh2) return calcLoss2;
    if (p.LegoutTempCh1) return reading.TemperatureValue1;
    if (p.LegoutTempCh2) return reading.TemperatureValue2;
    if (p.LegoutTempLoss) return reading.TemperatureValue;
    return 0;
}

// A duplicate port returns the existing index and ignores the new serial; an empty serial falls
// back to the canonical port name.
int TLatestReadings::addProbe(const std::string& portName, const std::string& serial) {
    const std::string port = canonicalPortName(portName);
    if (int found = findByPortName(port); found >= 0) return found;
    // Slots are held by pointer because a mutex cannot be moved, and so the pointers that slot
    // returns stay valid when the vector grows.
    auto s = std::make_unique<Slot>();
    s->port = port;
    s->serial = serial.empty() ? port : serial;
    m_probes.push_back(std::move(s));
    return int(m_probes.size()) - 1;
}

TLatestReadings::Slot* TLatestReadings::slot(int probe) const {
    if (probe < 0 || probe >= int(m_probes.size())) return nullptr;
    return m_probes[size_t(probe)].get();
}

void TLatestReadings::update(int probe, const core::TDataPointV3& reading, double outputValue) {
    Slot* s = slot(probe);
    if (!s) return;
    std::lock_guard g(s->lock);
    s->reading = reading;
    s->current1 = reading.CurrentValue;
    s->current2 = reading.CurrentValue2;
    s->output = outputValue;
    s->hasReading = s->hasOutput = true;
}

// Any diode other than 2 addresses channel 1. The reading keeps the value as a float, while
// current1 or current2 keep the full double that current returns.
void TLatestReadings::setCurrent(int probe, int diode, double value) {
    Slot* s = slot(probe);
    if (!s) return;
    std::lock_guard g(s->lock);
    (diode == 2 ? s->reading.CurrentValue2 : s->reading.CurrentValue) = float(value);
    (diode == 2 ? s->current2 : s->current1) = value;
    s->hasReading = true;
}

void TLatestReadings::setOutputValue(int probe, double value) {
    Slot* s = slot(probe);
    if (!s) return;
    std::lock_guard g(s->lock);
    s->output = value;
    s->hasOutput = true;
}

int TLatestReadings::findByPortName(const std::string& name) const {
    const std::string port = canonicalPortName(name);
    for (size_t i = 0; i < m_probes.size(); ++i)
        if (m_probes[i]->port == port) return int(i);
    return -1;
}

std::string TLatestReadings::portName(int probe) const {
    const Slot* s = slot(probe);
    return s ? s->port : std::string();
}

std::string TLatestReadings::serialNumber(int probe) const {
    Slot* s = slot(probe);
    return s ? s->serial : std::string();
}

bool TLatestReadings::latest(int probe, core::TDataPointV3& reading) const {
    Slot* s = slot(probe);
    if (!s) return false;
    std::lock_guard g(s->lock);
    reading = s->reading;
    return s->hasReading;
}

bool TLatestReadings::current(int probe, int diode, double& value) const {
    Slot* s = slot(probe);
    if (!s) return false;
    std::lock_guard g(s->lock);
    value = diode == 2 ? s->current2 : s->current1;
    return s->hasReading;
}

bool TLatestReadings::outputValue(int probe, double& value) const {
    Slot* s = slot(probe);
    if (!s) return false;
    std::lock_guard g(s->lock);
    value = s->output;
    return s->hasOutput;
}

} // namespace pyrolog::vprobe
