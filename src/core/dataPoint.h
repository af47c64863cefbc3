#pragma once
// One reading as it travels from a probe thread to the graph and into recordings.

#include <bit>
#include <cstdint>

namespace pyrolog::core {

// 36 bytes, little-endian, no gaps: recordings store it as it lies in memory and every consumer
// copies it bit for bit, since the lowest bit of TemperatureValue carries the crossover marker.
struct TDataPointV3 {
    uint32_t TimeStamp = 0; // milliseconds since the first reading of the run
    float TemperatureValue = 0;
    float TemperatureValue1 = 0;
    float TemperatureValue2 = 0;
    float CurrentValue = 0;
    float CurrentValue2 = 0;
    float Ambient = 0;
    float Ambient2 = 0;
    float emissivity = 0;
};
static_assert(sizeof(TDataPointV3) == 36, "a reading record is 36 bytes in recordings");

// In peak mode CurrentValue2 carries this instead of a peak value.
inline constexpr float noPeakMarker = -512.0f;

// In peak mode CurrentValue holds a 32-bit integer in its bits (a back-link or a sample index).
inline uint32_t intInCurrentValue(const TDataPointV3& p) {
    return std::bit_cast<uint32_t>(p.CurrentValue);
}
inline void setIntInCurrentValue(TDataPointV3& p, uint32_t v) {
    p.CurrentValue = std::bit_cast<float>(v);
}

inline bool crossoverMarker(const TDataPointV3& p) {
    return (std::bit_cast<uint32_t>(p.TemperatureValue) & 1u) != 0;
}

} // namespace pyrolog::core
