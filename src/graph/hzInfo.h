#pragma once
// The graph's time base: how many milliseconds one record position and one page stand for, and
// how the time axis is labelled.

#include <cstdint>
#include <string>

namespace pyrolog::graph {

struct THzInfo {
    float delta = 1000; // milliseconds per point (1000 / graph user rate)
    int64_t msPerPage = 10000;
    int64_t tickSpacing = 0;  // kept for the recording header; the axis computes its own ticks
    double divisor = 1000;    // 3600000 hours, 60000 minutes, 1000 seconds
    std::string units = "s";  // "H", "M" or "s"
    std::string fmt = ",0.0"; // ",0.00" for hours and minutes; per tick step for seconds
    uint32_t startTime = 0;   // time stamp of the run's first reading
};

// Formats a time-axis value with a number format of the kind above (",0.00", "0.000"): a leading
// "," groups thousands, the count of "0" after the point gives the decimals.
std::string formatTimeLabel(double value, const std::string& fmt);

} // namespace pyrolog::graph
