#pragma once
// The live values that formulas and virtual probes read: the latest reading of each real probe,
// by port name. The acquisition side feeds it; virtual probes only read it.

#include "core/dataPoint.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pyrolog::params {
class TProbeParams;
}

namespace pyrolog::vprobe {

class TProbeValues {
public:
    virtual ~TProbeValues() = default;
    // The probe on port name (cut before its first ':', any case), or -1.
    virtual int findByPortName(const std::string& name) const = 0;
    virtual std::string portName(int probe) const = 0;
    // The probe's user serial number; its port name when that is unknown.
    virtual std::string serialNumber(int probe) const = 0;
    // The probe's latest reading; false while it has delivered none.
    virtual bool latest(int probe, core::TDataPointV3& reading) const = 0;
    // The latest detector current of channel diode (1 or 2); false while there is none.
    virtual bool current(int probe, int diode, double& value) const = 0;
    // The value the probe is set to output (see outputValueOf); false while it has none.
    virtual bool outputValue(int probe, double& value) const = 0;
};

// The value a probe's raw operand ("COM3T") stands for, from the probe's parameters: with
// temperature sent, the second raw value of the last packet; else the channel loss the legacy
// output selects; else the reading's temperature of the selected channel; else 0.
double outputValueOf(const params::TProbeParams& params, double lastRawReal2, double calcLoss1,
                     double calcLoss2, const core::TDataPointV3& reading);

// A fixed set of probes named up front, each with its latest reading. Safe to update from the
// probes' threads while virtual probes read it on theirs.
class TLatestReadings final : public TProbeValues {
public:
    // Returns the probe's index; a port added twice keeps its first index.
    int addProbe(const std::string& portName, const std::string& serial = {});
    int count() const { return int(m_probes.size()); }

    void update(int probe, const core::TDataPointV3& reading, double outputValue);
    // Sets one value by itself (e.g. from a command line): the channel-1 or -2 current, or the
    // output value; the rest of the reading stays as it was.
    void setCurrent(int probe, int diode, double value);
    void setOutputValue(int probe, double value);

    int findByPortName(const std::string& name) const override;
    std::string portName(int probe) const override;
    std::string serialNumber(int probe) const override;
    bool latest(int probe, core::TDataPointV3& reading) const override;
    bool current(int probe, int diode, double& value) const override;
    bool outputValue(int probe, double& value) const override;

private:
    struct Slot {
        std::string port, serial;
        mutable std::mutex lock;
        bool hasReading = false, hasOutput = false;
        core::TDataPointV3 reading{};
        double current1 = 0, current2 = 0, output = 0;
    };
    Slot* slot(int probe) const;
    std::vector<std::unique_ptr<Slot>> m_probes;
};

// "com3:9600" -> "COM3".
std::string canonicalPortName(const std::string& name);

} // namespace pyrolog::vprobe
