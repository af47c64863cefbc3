#pragma once
// The acquisition rules of the main window that need no window: the graph-rate check, and the
// texts of read-outs, hints and status panels.

#include <string>
#include <vector>

#include "core/dataPoint.h"
#include "graph/graphTypes.h"

namespace pyrolog::params {
class TProbeParams;
}

namespace pyrolog::app {

// What the rate check needs to know of one probe.
struct RateCheckProbe {
    std::string name;
    bool zrx = false;
    bool analogMode = false, watchdogEnabled = false, peakMode = false, varMode = false;
    double minUserHz = 0; // slowest rate that keeps the analog module's watchdog from tripping
    static RateCheckProbe of(const std::string& name, const params::TProbeParams& p, bool zrx);
};

struct MuxRateLimits {
    bool allIndustrial = false; // multiplexer mode with industrial multiplexers only
    bool anyUsb = false;
    int totalPorts = 0;
};

struct RateCheck {
    double rate = 0;                   // the rate to use (corrected when a rule limited it)
    bool accepted = true;              // false when the rate had to be corrected
    std::vector<std::string> messages; // to show the user, in order
};

// The graph rate against the probes' analog watchdogs, analog modules in normal mode and the USB
// multiplexer's limit.
RateCheck checkGraphRate(double rate, const std::vector<RateCheckProbe>& probes,
                         const MuxRateLimits& mux = {});

// The entry of the rate list that shows `rate`, or entry 12 ("10") when none does.
int rateListIndex(double rate);

// The read-out text of a reading for a graph type, temperatures in display units.
std::string readingText(const core::TDataPointV3& r, graph::TGraphType type, bool hasPeaks,
                        bool hasVariance, bool allowNegative);

// "0.0000E+00" and "0.0##E+00" of the read-outs and hints.
std::string formatCurrent(double amperes, int minDigits, int maxDigits);

// Hint of a probe button: online and offline probes, or no probe at all.
std::string probeButtonHint(const params::TProbeParams* online, bool hasProbe);
// Hint of a read-out box of a probe thread.
std::string readoutHint(const core::TDataPointV3* online, bool sendsAmbient, bool serviceMode,
                        graph::TGraphType type);

// Status panel 2 without multiplexers: the interface devices' ambient temperatures.
std::string zrxAmbientText(const std::vector<double>& celsius);

// The question before a rate change; empty when no change is needed.
std::string rateChangeText(bool rateChange, double graphRate, bool allowMultipleRates);

} // namespace pyrolog::app
