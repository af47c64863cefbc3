/*
 * Formats a time-axis value: the digits after the format's '.' set the decimals, and a leading ','
 * adds a comma every three whole digits, after any minus sign.
 */
#include "graph/hzInfo.h"

#include <cmath>
#include <cstdio>

namespace pyrolog::graph {

std::string formatTimeLabel(double value, const std::string& fmt) {
    const bool group = !fmt.empty() && fmt.front() == ',';
    const auto point = fmt.find('.');
    const int decimals = point == std::string::npos ? 0 : int(fmt.size() - point - 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    if (!group) return s;
    // Thousands groups in the whole part.
    const size_t sign = (s[0] == '-') ? 1 : 0;
    size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    // Example: "-1234.5" gives end 5 and sign 1, so one comma goes in at 2, giving "-1,234.5".
    for (auto i = int64_t(end) - 3; i > int64_t(sign); i -= 3)
        s.insert(size_t(i), 1, ',');
    return s;
}

} // namespace pyrolog::graph
