#pragma once
// "20:31:05": a moment given as milliseconds since 1970, as the local time of day.

#include <cstdint>
#include <ctime>
#include <string>

namespace pyrolog::core {

inline std::string clockText(int64_t msSince1970) {
    const std::time_t t = std::time_t(msSince1970 / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
}

} // namespace pyrolog::core
