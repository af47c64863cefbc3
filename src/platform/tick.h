#pragma once
#include <cstdint>

namespace pyrolog::platform {

// Milliseconds from a steady clock, truncated to 32 bits: it wraps after about 49.7 days, and every
// user of it compares ticks by unsigned difference so the wrap does no harm.
uint32_t GetTickCount();

// "Wait for ever" for every time-out argument of this layer.
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

} // namespace pyrolog::platform
