/*
 * Reads and rebuilds the probe's feature records, each one a key byte, a length byte L and L bytes
 * of data. TFeatureAreaReader gathers blocks of kFeatureBlockSize bytes, splits them into records,
 * builds a typed TFeature for each through makeFeature and lets it parse its fields into
 * TProbeParams. composeFeatureArea goes the other way: each feature writes the parameters into its
 * raw bytes and appends them, and the area is padded with 0xFF to whole blocks. Multi-byte fields
 * are big-endian, and a read or write that falls outside a record leaves the value or the record
 * as it was. Records of unknown kinds keep their bytes and are written back unchanged.
 */
#include "probe/probeFeatures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace pyrolog::probe {

namespace {

// Full record lengths (key and L included) of the known kinds.
constexpr size_t kSwlxoLen = 11, kPvpLen = 15, kDwlqLen = 32, kLegOutLen = 4;

uint16_t toUint16(int32_t v) {
    // Clamps to the word's range; for example, -5 gives 0 and 70000 gives 65535.
    return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, std::numeric_limits<uint16_t>::max()));
}

} // namespace

// ---- TFeature

TFeature::TFeature(const uint8_t* p, size_t len, uint8_t key) : raw_data(std::max<size_t>(len, 2)) {
    if (p) {
        std::copy(p, p + len, raw_data.begin());
    } else {
        raw_data[0] = key;
        raw_data[1] = static_cast<uint8_t>(raw_data.size() - 2);
    }
}

void TFeature::compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) {
    (void)p;
    dest.insert(dest.end(), raw_data.begin(), raw_data.end());
}

bool TFeature::read_uint16(size_t at, uint16_t& value) const {
    if (!has(at, 2)) return false;
    // Big-endian: the bytes 12 34 give 0x1234.
    value = static_cast<uint16_t>(raw_data[at] << 8 | raw_data[at + 1]);
    return true;
}

bool TFeature::read_int32(size_t at, int32_t& value) const {
    if (!has(at, 4)) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | raw_data[at + i];
    value = static_cast<int32_t>(v);
    return true;
}

bool TFeature::read_float(size_t at, float& value) const {
    int32_t bits = 0;
    if (!read_int32(at, bits)) return false;
    // The four bytes are taken as the float's 32-bit pattern, with no conversion of value.
    value = std::bit_cast<float>(bits);
    return true;
}

void TFeature::write_uint16(size_t at, uint16_t value) {
    // A write outside the record is silently skipped, so a short record from the probe keeps its
    // length.
    if (!has(at, 2)) return;
    raw_data[at] = static_cast<uint8_t>(value >> 8);
    raw_data[at + 1] = static_cast<uint8_t>(value);
}

void TFeature::write_int32(size_t at, int32_t value) {
    if (!has(at, 4)) return;
    const auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i)
        raw_data[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void TFeature::write_float(size_t at, float value) {
    write_int32(at, std::bit_cast<int32_t>(value));
}

void TFeature::bool_to_bit(uint16_t& value, int bitnum, bool set) {
    const auto mask = static_cast<uint16_t>(1u << bitnum);
    value = set ? static_cast<uint16_t>(value | mask) : static_cast<uint16_t>(value & ~mask);
}

bool TFeature::readFlags8(uint16_t& flags) const {
    // Only byte 2 is read, so eight flag bits at most.
    if (!has(2, 1)) return false;
    flags = raw_data[2];
    return true;
}

// ---- crossover: flags, threshold, window

void TSwlxoFeature::parse(params::TProbeParams& p) const {
    uint16_t flags = 0;
    if (!readFlags8(flags)) return;
    // With bit 0 clear, only FSwlXo changes, and the other crossover settings keep their values.
    if (!bit_to_bool(flags, 0)) {
        p.FSwlXo = false;
        return;
    }
    p.FSwlXo = true;
    p.FSwlXoTrack1 = bit_to_bool(flags, 2);
    p.FSwlXoMix = bit_to_bool(flags, 3);
    p.swlxo_auto_e = bit_to_bool(flags, 4);
    float v = 0;
    if (read_float(3, v)) p.FSwlXoThreshold = v;
    if (read_float(7, v)) p.FSwlXoWindow = v;
}

void TSwlxoFeature::compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) {
    // Bit 1 marks a record written by the program. Bit 0 follows the setting, so that switching
    // the crossover off and storing it sticks.
    uint16_t flags = 0x02;
    bool_to_bit(flags, 0, p.FSwlXo);
    bool_to_bit(flags, 2, p.FSwlXoTrack1);
    bool_to_bit(flags, 3, p.FSwlXoMix);
    bool_to_bit(flags, 4, p.swlxo_auto_e);
    // The layout is flags at byte 2, the threshold at 3 and the window at 7, which gives 11 bytes
    // (kSwlxoLen).
    if (has(2, 1)) raw_data[2] = static_cast<uint8_t>(flags);
    write_float(3, static_cast<float>(p.FSwlXoThreshold));
    write_float(7, static_cast<float>(p.FSwlXoWindow));
    TFeature::compress(dest, p);
}

// ---- peak/valley: flags, quality, hold time, decay destination

void TPvpFeature::parse(params::TProbeParams& p) const {
    uint16_t flags = 0;
    if (readFlags8(flags)) {
        p.PeakInstantDecay = bit_to_bool(flags, 2);
        p.PeakEnableHold = bit_to_bool(flags, 3);
        p.PeakQualEnabled = bit_to_bool(flags, 4);
    }
    // Each read leaves its field unchanged when the record is too short; the fields at 3, 7 and 11
    // end at 15 bytes (kPvpLen).
    read_float(3, p.PeakQual);
    read_int32(7, p.PeakHoldTime);
    read_float(11, p.PeakDecayDest);
}

void TPvpFeature::compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) {
    // Bits 0 and 1 are written clear, unlike the crossover record's marker bit.
    uint16_t flags = 0;
    bool_to_bit(flags, 2, p.PeakInstantDecay);
    bool_to_bit(flags, 3, p.PeakEnableHold);
    bool_to_bit(flags, 4, p.PeakQualEnabled);
    if (has(2, 1)) raw_data[2] = static_cast<uint8_t>(flags);
    write_float(3, p.PeakQual);
    write_int32(7, p.PeakHoldTime);
    write_float(11, p.PeakDecayDest);
    TFeature::compress(dest, p);
}

// ---- dual-wavelength quality: 16 flag bits, five singles, two counts, decay destination

namespace {

// The quality flags in bit order 0..9.
template <class P> auto dwlqFlags(P& p) {
    // The index in the array is the bit number, so reordering it changes what the probe reads.
    return std::array{&p.Dwlq_enabled,         &p.Dwlq_supported,      &p.Dwlq_decay_to_const,
                      &p.Dwlq_timeout_enabled, &p.Dwlq_swl_fail_hold,  &p.Dwlq_decay_ch1,
                      &p.Dwlq_swl_qual_ch1,    &p.Dwlq_swl_output_ch1, &p.Dwlq_loss_ch2,
                      &p.Dwlq_use_sd};
}

template <class P> auto legOutFlags(P& p) {
    return std::array{&p.LegoutEnabled, &p.LegoutSupported, &p.LegoutTempRatio, &p.LegoutTempCh1,
                      &p.LegoutTempCh2, &p.LegoutLossCh1,   &p.LegoutLossCh2,   &p.LegoutTempLoss};
}

} // namespace

void TDWLQFeature::parse(params::TProbeParams& p) const {
    uint16_t flags = 0;
    if (read_uint16(2, flags)) {
        const auto bits = dwlqFlags(p);
        for (size_t i = 0; i < bits.size(); ++i)
            *bits[i] = bit_to_bool(flags, static_cast<int>(i));
    }
    read_float(4, p.Dwlq_swl_low);
    read_float(8, p.Dwlq_swl_high);
    read_float(12, p.Dwlq_e_min);
    read_float(16, p.Dwlq_e_max);
    read_float(20, p.Dwlq_var_max);
    uint16_t v = 0;
    if (read_uint16(24, v)) p.Dwlq_hold_secs = v;
    if (read_uint16(26, v)) p.Dwlq_var_points = v;
    read_float(28, p.Dwlq_decay_dest);
}

void TDWLQFeature::compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) {
    // The layout is flags at 2, five floats from 4 to 23, two words at 24 and 26 and a float at
    // 28, which ends at 32 bytes (kDwlqLen).
    uint16_t flags = 0; // bits 10..15 stay clear
    const auto bits = dwlqFlags(p);
    for (size_t i = 0; i < bits.size(); ++i)
        bool_to_bit(flags, static_cast<int>(i), *bits[i]);
    write_uint16(2, flags);
    write_float(4, p.Dwlq_swl_low);
    write_float(8, p.Dwlq_swl_high);
    write_float(12, p.Dwlq_e_min);
    write_float(16, p.Dwlq_e_max);
    write_float(20, p.Dwlq_var_max);
    // Counts outside 0..65535 are clamped before they are written, since the word cannot hold
    // them.
    write_uint16(24, toUint16(p.Dwlq_hold_secs));
    write_uint16(26, toUint16(p.Dwlq_var_points));
    write_float(28, p.Dwlq_decay_dest);
    TFeature::compress(dest, p);
}

// ---- legacy output: 16 flag bits

void TLegOutFeature::parse(params::TProbeParams& p) const {
    uint16_t flags = 0;
    if (!read_uint16(2, flags)) return;
    const auto bits = legOutFlags(p);
    for (size_t i = 0; i < bits.size(); ++i)
        *bits[i] = bit_to_bool(flags, static_cast<int>(i));
}

void TLegOutFeature::compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) {
    uint16_t flags = 0;
    const auto bits = legOutFlags(p);
    for (size_t i = 0; i < bits.size(); ++i)
        bool_to_bit(flags, static_cast<int>(i), *bits[i]);
    write_uint16(2, flags);
    TFeature::compress(dest, p);
}

// ---- construction by key

std::unique_ptr<TFeature> makeFeature(std::span<const uint8_t> record) {
    const uint8_t* p = record.data();
    const size_t n = record.size();
    // An empty record has key 0 and becomes a plain TFeature.
    const uint8_t key = n > 0 ? record[0] : 0;
    switch (key) {
    case fkCrossover:
        return std::make_unique<TSwlxoFeature>(p, n, key);
    case fkPeakValley:
        return std::make_unique<TPvpFeature>(p, n, key);
    case fkDwlQuality:
        return std::make_unique<TDWLQFeature>(p, n, key);
    case fkLegacyOutput:
        return std::make_unique<TLegOutFeature>(p, n, key);
    default:
        // Unknown keys stay plain TFeature records, whose compress appends the bytes as read.
        return std::make_unique<TFeature>(p, n, key);
    }
}

std::unique_ptr<TFeature> makeFeature(TFeatureKey key) {
    switch (key) {
    case fkCrossover:
        return std::make_unique<TSwlxoFeature>(nullptr, kSwlxoLen, key);
    case fkPeakValley:
        return std::make_unique<TPvpFeature>(nullptr, kPvpLen, key);
    case fkDwlQuality:
        return std::make_unique<TDWLQFeature>(nullptr, kDwlqLen, key);
    case fkLegacyOutput:
        return std::make_unique<TLegOutFeature>(nullptr, kLegOutLen, key);
    }
    // A key without a known kind gives a 2-byte record with L = 0.
    return std::make_unique<TFeature>(nullptr, 2, key);
}

// ---- the list and the area

TFeature* TFeatureList::get_feature(uint8_t key) const {
    // Returns the first record with the key, or nullptr when none has it.
    for (const auto& f : m_items)
        if (f->get_key() == key) return f.get();
    return nullptr;
}

TFeatureAreaReader::TStep TFeatureAreaReader::addBlock(std::span<const uint8_t> block,
                                                       TFeatureList& into,
                                                       params::TProbeParams& p) {
    if (block.size() < kFeatureBlockSize) {
        m_error = "a block at offset " + std::to_string(fill()) + " holds " +
                  std::to_string(block.size()) + " bytes instead of 128";
        return TStep::Error;
    }
    // The area may not grow beyond kFeatureAreaMax without reaching an end marker.
    if (fill() + kFeatureBlockSize > kFeatureAreaMax) {
        m_error = "no end of the records within " + std::to_string(kFeatureAreaMax) + " bytes";
        return TStep::Error;
    }
    m_buffer.insert(m_buffer.end(), block.begin(), block.begin() + kFeatureBlockSize);
    while (m_buffer.size() - m_consumed >= 2) {
        const uint8_t key = m_buffer[m_consumed];
        // Key 0 or 0xFF ends the list; 0xFF is also the padding that composeFeatureArea writes.
        if (key == 0 || key == 0xFF) return TStep::End;
        // The stored length excludes the key and L; for example, an L byte of 9 means an 11-byte
        // record.
        const size_t len = size_t(m_buffer[m_consumed + 1]) + 2;
        if (m_consumed + len > kFeatureAreaMax) {
            m_error = "the record at offset " + std::to_string(m_consumed) + " (" +
                      std::to_string(len) + " bytes) runs past the end of the area";
            return TStep::Error;
        }
        // A record split across blocks stays unconsumed, and the next addBlock call resumes at
        // m_consumed.
        if (m_consumed + len > m_buffer.size()) break; // completed by the next block
        auto feature = makeFeature(std::span(m_buffer).subspan(m_consumed, len));
        feature->parse(p);
        into.Add(std::move(feature));
        m_consumed += len;
    }
    return TStep::More;
}

std::vector<uint8_t> composeFeatureArea(TFeatureList& list, const params::TProbeParams& p) {
    std::vector<uint8_t> area;
    for (int i = 0; i < list.Count(); ++i)
        list.Get(i)->compress(area, p);
    const size_t rest = area.size() % kFeatureBlockSize;
    // For example, 60 bytes of records get 68 bytes of 0xFF added, making one 128-byte block.
    if (rest) area.resize(area.size() + kFeatureBlockSize - rest, 0xFF);
    return area;
}

} // namespace pyrolog::probe
