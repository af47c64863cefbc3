#pragma once
// The analog output module window, without its widgets. A probe drives its module from its
// output table (temperature to volts, or to milliamperes). Calibrating the end points: the
// output is forced to the table's first and last output value, the operator measures what the
// module gives, and the table's outputs are rescaled so that the module gives what the table
// asks for. The output is forced by storing in the probe's RAM a copy of its record whose
// output table is flat at the wanted value; the probe's own record comes back when the output
// is released, when the calibration is stored, or when the window closes. The module's
// watchdog settings are edited here too; the probe's connection sends the watchdog commands around
// each store.

#include <optional>
#include <string>
#include <vector>

#include "acquisition/probeRef.h"
#include "params/prbParams.h"

namespace pyrolog::app {

class TProbeOperationStatus;

extern const char* const noAnalogProbeMessage;

// The running probes that drive an analog output.
std::vector<acquisition::ProbeRef>
analogOutputProbes(const std::vector<acquisition::ProbeRef>& probes);

// The table's outputs rescaled so that a module that gave measuredLow and measuredHigh when
// told the first and last output gives the table's outputs. Throws std::invalid_argument with
// the message when the measurements cannot be used.
std::vector<params::TLookupEntry> correctOutputTable(const std::vector<params::TLookupEntry>& rows,
                                                     double measuredLow, double measuredHigh,
                                                     double fullScale, const std::string& unit);

class AnalogCalibration {
public:
    AnalogCalibration(const acquisition::ProbeRef& probe, TProbeOperationStatus& ops);

    std::string title() const;
    bool present() const;
    const params::TProbeParams& edited() const { return m_edit; }
    bool currentOutput() const { return m_edit.FanalogCurrent; }
    std::string unit() const { return currentOutput() ? "mA" : "V"; }
    double fullScale() const { return currentOutput() ? 20.0 : 10.0; }
    // The output table's first and last output; none without two rows.
    bool hasEndPoints() const;
    double lowEnd() const;
    double highEnd() const;
    std::optional<double> forcedValue() const { return m_forced; }
    bool changed() const { return !m_edit.IsSameAs(m_stored); }

    // Each returns the outcome for the status line; a refused text throws std::invalid_argument
    // with its message.
    std::string forceLow() { return forceValue(lowEnd()); }
    std::string forceHigh() { return forceValue(highEnd()); }
    std::string force(const std::string& text);
    std::string release();
    // Takes the measured values into the edited record's output table.
    void calibrate(const std::string& measuredLow, const std::string& measuredHigh);

    bool watchdogSupported() const { return m_edit.supports_analog_watchdog(); }
    // Throws ParamValueError with the message.
    void setWatchdog(bool enabled, const std::string& timeoutSeconds);
    std::string watchdogText() const;
    // "Calculate": the shortest safe timeout; throws params::WdException when there is none.
    std::string safeWatchdogText() const;

    std::string store(bool eeprom);

private:
    std::string forceValue(double value);
    // The probe for an operation while it runs; null otherwise.
    probe::TProbeCommBase* onlineProbe() const;
    acquisition::ProbeRef m_probe;
    TProbeOperationStatus& m_ops;
    params::TProbeParams m_stored{"analog, stored"}; // what the probe runs with
    params::TProbeParams m_edit{"analog, edited"};
    std::optional<double> m_forced;
};

} // namespace pyrolog::app
