/*
 * Holds the sixteen service flags as one 16-bit word, read from and written back to a probe
 * record.
 */
#include "app/probeFlags.h"

#include "params/prbParams.h"

namespace pyrolog::app {

namespace {

// FDebugFlags2 gives the high byte: flags 0x12 and 0x03 combine to 0x0312.
uint16_t bitsOf(const params::TProbeParams& p) {
    return uint16_t(p.FDebugFlags1 | (p.FDebugFlags2 << 8));
}

} // namespace

std::string ProbeFlags::itemText(int i) {
    return std::to_string(i) + ": " + params::debugFlagName(i);
}

ProbeFlags::ProbeFlags(const params::TProbeParams& p) : m_bits(bitsOf(p)) {}

// i must be 0 to 15 to stay within the 16-bit word.
void ProbeFlags::setFlag(int i, bool on) {
    const auto bit = uint16_t(1u << i);
    m_bits = on ? uint16_t(m_bits | bit) : uint16_t(m_bits & ~bit);
}

void ProbeFlags::applyTo(params::TProbeParams& p) const {
    p.FDebugFlags1 = uint8_t(m_bits & 0xFF);
    p.FDebugFlags2 = uint8_t(m_bits >> 8);
    // Keeps the record's own switch and bit 4 in step.
    p.SetdisableDiodeCorrection(flag(diodeCorrectionItem));
}

bool ProbeFlags::changedFrom(const params::TProbeParams& p) const {
    // Compares only the two flag bytes.
    return bitsOf(p) != m_bits;
}

} // namespace pyrolog::app
