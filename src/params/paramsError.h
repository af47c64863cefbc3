#pragma once
// Errors of the parameter, image and table units. Each carries the text the user sees.

#include <cstdio>
#include <stdexcept>
#include <string>

namespace pyrolog::params {

class EParamsError : public std::runtime_error {
public:
    explicit EParamsError(const std::string& msg) : std::runtime_error(msg) {}
};

// printf-style formatting for the fixed message texts.
template <typename... Args> std::string fmt(const char* format, Args... args) {
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, format, args...);
    return s;
}

} // namespace pyrolog::params
