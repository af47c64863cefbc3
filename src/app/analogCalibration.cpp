/*
 * Calibrates analog output: it picks the probes that drive an analog module, rescales an output
 * table from two measurements, and drives one probe through force, release, watchdog edits and
 * store. AnalogCalibration keeps m_stored, what the probe is taken to run with, and m_edit, the
 * record being edited; both start as copies of the probe's record. Forcing stores in RAM a copy of
 * m_stored whose output table is flat. Release stores m_stored back, and store sends m_edit and
 * then adopts it as m_stored. m_forced notes that a forced record may still be in the probe.
 */
#include "app/analogCalibration.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/enteredNumber.h"
#include "operations/probeOperationStatus.h"
#include "operations/probeParamsEditor.h"

namespace pyrolog::app {

const char* const noAnalogProbeMessage =
    "There is no probe online that drives an analog output module.";

namespace {

// The current flag chooses which table is the output table, in both overloads.
params::TLookupTable& outputTable(params::TProbeParams& p) {
    return p.FanalogCurrent ? *p.FAnalogCurrentTable : *p.FAnalogVoltageTable;
}

const params::TLookupTable& outputTable(const params::TProbeParams& p) {
    return p.FanalogCurrent ? *p.FAnalogCurrentTable : *p.FAnalogVoltageTable;
}

std::string text(double v) {
    // Six significant digits: 4.0 reads "4" and 1.23456789 reads "1.23457".
    return QString::number(v, 'g', 6).toStdString();
}

} // namespace

std::vector<acquisition::ProbeRef>
analogOutputProbes(const std::vector<acquisition::ProbeRef>& probes) {
    std::vector<acquisition::ProbeRef> out;
    for (const acquisition::ProbeRef& ref : probes) {
        const auto probe = ref.snapshot();
        // A probe qualifies only when it is online, not zrx, in analog mode and its record reports
        // analog support.
        if (probe && probe->online() && !probe->zrx && probe->params->FanalogMode &&
            probe->params->supports_analog())
            out.push_back(ref);
    }
    return out;
}

std::vector<params::TLookupEntry> correctOutputTable(const std::vector<params::TLookupEntry>& rows,
                                                     double measuredLow, double measuredHigh,
                                                     double fullScale, const std::string& unit) {
    if (rows.size() < 2)
        throw std::invalid_argument("The output table has no end points to calibrate.");
    const double lowEnd = rows.front().Y, highEnd = rows.back().Y;
    if (!(highEnd > lowEnd))
        throw std::invalid_argument("The output table's last output is not above its first: "
                                    "its end points cannot be calibrated.");
    // The module gives measuredLow + gain * (told - lowEnd); it must rise with the told value,
    // and a module off by more than half its span is broken, not miscalibrated.
    const double gain = (measuredHigh - measuredLow) / (highEnd - lowEnd);
    // The negated form also rejects a NaN gain. A reversed or half-span measurement falls outside
    // 0.5 to 2.
    if (!(gain >= 0.5 && gain <= 2.0))
        throw std::invalid_argument("The measured outputs do not follow the forced ones (the "
                                    "maximum must be measured above the minimum, at about the "
                                    "same span). Check the wiring and measure again.");
    std::vector<params::TLookupEntry> out = rows;
    for (params::TLookupEntry& r : out) {
        // Inverts the module's response: it finds the output to tell so the module gives r.Y. With
        // the numbers above, Y=1 becomes 0.795, Y=5 becomes 4.897 and Y=9 stays 9.
        r.Y = lowEnd + (r.Y - measuredLow) / gain;
        // The 1e-9 slack tolerates rounding at 0 and at full scale; the clamp then pulls such
        // overshoot back into range.
        if (r.Y < -1e-9 || r.Y > fullScale + 1e-9)
            throw std::invalid_argument(QString::asprintf("The corrected output table would leave "
                                                          "the range of 0 to %g %s. Check the "
                                                          "measured values.",
                                                          fullScale, unit.c_str())
                                            .toStdString());
        r.Y = std::clamp(r.Y, 0.0, fullScale);
    }
    return out;
}

AnalogCalibration::AnalogCalibration(const acquisition::ProbeRef& probe, TProbeOperationStatus& ops)
    : m_probe(probe), m_ops(ops) {
    // If the probe is already gone, both records keep their defaults.
    if (const auto snapshot = m_probe.snapshot()) {
        m_stored.Assign(*snapshot->params);
        m_edit.Assign(*snapshot->params);
    }
}

std::string AnalogCalibration::title() const {
    const auto snapshot = m_probe.snapshot();
    return "Analog Calibration - " + (snapshot ? snapshot->displayName : std::string("probe gone"));
}

probe::TProbeCommBase* AnalogCalibration::onlineProbe() const {
    probe::TProbeCommBase* t = m_probe.operationTarget();
    // Both a connection target and an online probe are required; either missing gives null.
    return t && m_probe.online() ? t : nullptr;
}

bool AnalogCalibration::present() const {
    return onlineProbe() != nullptr;
}

bool AnalogCalibration::hasEndPoints() const {
    return outputTable(m_edit).Count() >= 2;
}

double AnalogCalibration::lowEnd() const {
    return hasEndPoints() ? outputTable(m_edit).Get(0).Y : 0.0;
}

double AnalogCalibration::highEnd() const {
    const params::TLookupTable& t = outputTable(m_edit);
    return hasEndPoints() ? t.Get(t.Count() - 1).Y : 0.0;
}

std::string AnalogCalibration::force(const std::string& entered) {
    // Accepts only 0 to full scale.
    return forceValue(enteredNumber(entered, "Forced Output", 0, fullScale()));
}

std::string AnalogCalibration::forceValue(double value) {
    if (!hasEndPoints())
        throw std::invalid_argument("The output table has no end points to calibrate.");
    probe::TProbeCommBase* t = onlineProbe();
    if (!t) return "The probe is not currently online. The output was not forced.";
    // The probe's own record with a flat output table over the same temperatures.
    params::TProbeParams forced("analog, forced");
    // Starts from m_stored so that only the output table differs from what the probe runs. The two
    // rows take their temperatures from m_edit's table and both carry the value, which makes the
    // output flat.
    forced.Assign(m_stored);
    const params::TLookupTable& own = outputTable(m_edit);
    outputTable(forced).assignRows(
        {{own.Get(0).X, value, 0}, {own.Get(own.Count() - 1).X, value, 0}});
    const OperationResult r = m_ops.SaveParamsToRAM(*t, forced);
    // On failure m_forced is left as it was.
    if (!r.ok()) {
        std::string msg = "The output may not have been forced.";
        for (const std::string& f : r.failures)
            msg += "\n" + f;
        return msg;
    }
    m_forced = value;
    return "The output is forced to " + text(value) + " " + unit() + ". Measure it now.";
}

std::string AnalogCalibration::release() {
    // With nothing forced there is nothing to send and no message.
    if (!m_forced) return {};
    probe::TProbeCommBase* t = onlineProbe();
    if (!t) {
        // Offline, the forced state cannot be undone here, so it is forgotten.
        m_forced.reset();
        return "The probe is not currently online.";
    }
    const OperationResult r = m_ops.SaveParamsToRAM(*t, m_stored);
    // m_forced stays set so that a later release or store tries again.
    if (!r.ok()) return "The output may still be forced: the probe did not take its own table.";
    m_forced.reset();
    return "The output follows the temperature again.";
}

void AnalogCalibration::calibrate(const std::string& measuredLow, const std::string& measuredHigh) {
    const std::string kind = currentOutput() ? "Current" : "Volts";
    const double fs = fullScale();
    // Measurements may lie somewhat outside the scale: for 10 V, from -2.5 to 12.5.
    const double lo = enteredNumber(measuredLow, "Measured Minimum " + kind, -fs / 4, fs * 1.25);
    const double hi = enteredNumber(measuredHigh, "Measured Maximum " + kind, -fs / 4, fs * 1.25);
    params::TLookupTable& table = outputTable(m_edit);
    // Only m_edit changes; nothing reaches the probe until store.
    table.assignRows(correctOutputTable(table.rows(), lo, hi, fs, unit()));
}

void AnalogCalibration::setWatchdog(bool enabled, const std::string& timeoutSeconds) {
    // Works on a trial copy so that a refused timeout leaves m_edit untouched; both fields are
    // taken only after applyParamField succeeds.
    params::TProbeParams trial("analog, trial");
    trial.Assign(m_edit);
    trial.FAnalogWatchdogEnabled = enabled;
    applyParamField(trial, ParamField::WatchdogTimeout, timeoutSeconds);
    m_edit.FAnalogWatchdogEnabled = enabled;
    m_edit.FAnalogWatchdogTimeout = trial.FAnalogWatchdogTimeout;
}

std::string AnalogCalibration::watchdogText() const {
    return paramFieldText(m_edit, ParamField::WatchdogTimeout);
}

std::string AnalogCalibration::safeWatchdogText() const {
    params::TProbeParams trial("analog, trial");
    trial.Assign(m_edit);
    // The code scales seconds by 10 and rounds into a byte: a minimum of 2.34 s gives 23.
    trial.FAnalogWatchdogTimeout = uint8_t(std::lround(trial.min_wd_sec() * 10));
    return paramFieldText(trial, ParamField::WatchdogTimeout);
}

std::string AnalogCalibration::store(bool eeprom) {
    probe::TProbeCommBase* t = onlineProbe();
    if (!t) return "The probe is not currently online. Nothing was stored.";
    // A store in EEPROM leaves the probe's RAM as it was: a forced output is released with the
    // new record first.
    OperationResult r;
    // RAM store: RAM only. EEPROM with no forced output: EEPROM only. EEPROM while forced: RAM
    // first, and EEPROM only if the RAM store succeeded.
    if (!eeprom || m_forced) r = m_ops.SaveParamsToRAM(*t, m_edit);
    if (eeprom && (!m_forced || r.ok())) r = m_ops.SaveParamsToROM(*t, m_edit);
    if (!r.ok()) {
        std::string msg = "The settings may not have been stored.";
        for (const std::string& f : r.failures)
            msg += "\n" + f;
        return msg;
    }
    // Adopted only after success, so a failed store leaves changed() true.
    m_stored.Assign(m_edit);
    m_forced.reset();
    return eeprom ? "Stored in EEPROM." : "Stored in RAM.";
}

} // namespace pyrolog::app
