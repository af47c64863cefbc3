#pragma once
// The probe's sixteen service flags: FDebugFlags1 bits 0-7 as items 0-7, FDebugFlags2 bits 0-7
// as items 8-15. Item 4 is the photodiode correction switch and moves FdisableDiodeCorrection
// with it.

#include <array>
#include <cstdint>
#include <string>

namespace pyrolog::params {
class TProbeParams;
}

namespace pyrolog::app {

class ProbeFlags {
public:
    static constexpr int count = 16;
    static constexpr int diodeCorrectionItem = 4;

    // "%d: %s" for item i.
    static std::string itemText(int i);

    explicit ProbeFlags(const params::TProbeParams& p);
    bool flag(int i) const { return (m_bits >> i) & 1u; }
    void setFlag(int i, bool on);
    // Writes the flags into a copy of the record.
    void applyTo(params::TProbeParams& p) const;
    bool changedFrom(const params::TProbeParams& p) const;

private:
    uint16_t m_bits = 0;
};

} // namespace pyrolog::app
