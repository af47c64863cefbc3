#pragma once
// Small helpers shared by the graph view's source files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pyrolog::app::graphviewdetail {

inline double unitDivisor(int unit) {
    return unit == 0 ? 3600000.0 : unit == 1 ? 60000.0 : 1000.0;
}

inline int64_t roundEven(double v) {
    return int64_t(std::nearbyint(v)); // the default rounding mode: ties to even
}

inline std::string printf1(const char* fmt, double a, const std::string& b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b.c_str());
    return buf;
}

inline constexpr int zoomStripHeight = 19;
// One notch of the wheel narrows the zoomed axis to this share of its span (and widens it by the
// inverse).
inline constexpr double wheelZoomFactor = 0.8;
// A decade of the current axis shows its minor grid lines from this height on, at this share of
// the grid colour over the background.
inline constexpr double minMinorDecadePixels = 100;
inline constexpr double minorGridWeight = 0.4;
inline constexpr int vbarMax = 10000;

} // namespace pyrolog::app::graphviewdetail
