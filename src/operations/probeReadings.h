#pragma once
// What the probe windows read of a probe beyond its snapshot: its last values and the counters of
// its link (readings detail), and its averaging buffer (probe statistics). Each call looks the
// probe up through its reference, on the caller's thread; a probe that is gone gives nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "acquisition/probeRef.h"
#include "core/dataPoint.h"

namespace pyrolog::data {
class TAverageBuffer;
}

namespace pyrolog::app {

// One look at a probe: its last values and its link's counters.
struct ReadingsSnapshot {
    core::TDataPointV3 reading;
    double temperature = 0, current = 0, current2 = 0, rawReal1 = 0, rawReal2 = 0;
    uint32_t readingTime = 0;
    std::string state;
    int64_t appPackets = 0, appErrors = 0, appNoise = 0, monPackets = 0, monErrors = 0, bytes = 0;
    int64_t overruns = 0, decodeErrors = 0;
};

// The probe's last values and counters; none once the probe is gone.
std::optional<ReadingsSnapshot> probeReadings(const acquisition::ProbeRef& probe);

// The buffer the probe averages its readings into (it keeps its own lock): for use within one
// call of the window's thread, never kept. Null once the probe is gone.
data::TAverageBuffer* averageBuffer(const acquisition::ProbeRef& probe);
// Switches the probe's averaging on or off; min and max over the sample only, or since cleared.
// Nothing happens once the probe is gone.
void setAveraging(const acquisition::ProbeRef& probe, bool on, bool minMaxInSample);

} // namespace pyrolog::app
