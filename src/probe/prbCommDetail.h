#pragma once
// Small helpers shared by the probe thread's source files.
#include <cctype>
#include <cstdint>
#include <string>

#include "core/globals.h"

namespace pyrolog::probe::commdetail {

// Every wait is cut into slices so that a program shutting down is noticed promptly even by a
// thread whose kill event was never set.
inline constexpr uint32_t waitSliceMs = 100;

inline std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline bool shuttingDown() {
    return core::globals().shuttingDown.load();
}

} // namespace pyrolog::probe::commdetail
