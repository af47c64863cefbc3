#pragma once
// The feature area of dual-EEPROM probes: tagged records holding the settings of the optional
// algorithms (crossover, peak/valley, dual-wavelength quality, legacy output). Each record is
// key, L, then L data bytes; multi-byte values are big-endian, floating-point values IEEE singles.
// The area is read and written in 128-byte blocks; a key of 0 or 0xFF ends the list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "params/prbParams.h"

namespace pyrolog::probe {

inline constexpr size_t kFeatureBlockSize = 128;
inline constexpr size_t kFeatureAreaMax = 64 * 1024;

enum TFeatureKey : uint8_t {
    fkCrossover = 1,
    fkPeakValley = 2,
    fkDwlQuality = 3,
    fkLegacyOutput = 4,
};

// One record, of a kind this program does not know: kept and written back byte for byte.
class TFeature {
public:
    // The record's len bytes from p; without p a new record: key, L = len - 2, the rest zero.
    TFeature(const uint8_t* p, size_t len, uint8_t key);
    virtual ~TFeature() = default;
    TFeature(const TFeature&) = delete;
    TFeature& operator=(const TFeature&) = delete;

    // Copies the record's values into the parameters.
    virtual void parse(params::TProbeParams& p) const { (void)p; }
    // Refreshes the record from the parameters and appends its L + 2 bytes to dest.
    virtual void compress(std::vector<uint8_t>& dest, const params::TProbeParams& p);

    uint8_t get_key() const { return raw_data[0]; }
    void set_key(uint8_t key) { raw_data[0] = key; }

    // Big-endian fields at a record offset. A field that lies beyond the record is neither read
    // (the value is left alone, false) nor written.
    bool read_float(size_t at, float& value) const;
    bool read_int32(size_t at, int32_t& value) const;
    bool read_uint16(size_t at, uint16_t& value) const;
    void write_float(size_t at, float value);
    void write_int32(size_t at, int32_t value);
    void write_uint16(size_t at, uint16_t value);
    static bool bit_to_bool(uint16_t value, int bitnum) { return (value >> bitnum) & 1u; }
    static void bool_to_bit(uint16_t& value, int bitnum, bool set);

    std::vector<uint8_t> raw_data; // key, L, data

protected:
    bool has(size_t at, size_t size) const { return at + size <= raw_data.size(); }
    // Reads one flag byte (offset 2) as a 16-bit value; false when the record has no data.
    bool readFlags8(uint16_t& flags) const;
};

class TSwlxoFeature final : public TFeature {
public:
    using TFeature::TFeature;
    void parse(params::TProbeParams& p) const override;
    void compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) override;
};

class TPvpFeature final : public TFeature {
public:
    using TFeature::TFeature;
    void parse(params::TProbeParams& p) const override;
    void compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) override;
};

class TDWLQFeature final : public TFeature {
public:
    using TFeature::TFeature;
    void parse(params::TProbeParams& p) const override;
    void compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) override;
};

class TLegOutFeature final : public TFeature {
public:
    using TFeature::TFeature;
    void parse(params::TProbeParams& p) const override;
    void compress(std::vector<uint8_t>& dest, const params::TProbeParams& p) override;
};

// The record object for the bytes of one record (its kind from the key byte).
std::unique_ptr<TFeature> makeFeature(std::span<const uint8_t> record);
// A new, empty record of a known kind at its full length (for a probe that did not report it).
std::unique_ptr<TFeature> makeFeature(TFeatureKey key);

class TFeatureList {
public:
    void Clear() { m_items.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    TFeature* Get(int index) const { return m_items.at(static_cast<size_t>(index)).get(); }
    void Put(int index, std::unique_ptr<TFeature> value) {
        m_items.at(static_cast<size_t>(index)) = std::move(value);
    }
    void Add(std::unique_ptr<TFeature> value) { m_items.push_back(std::move(value)); }
    // The first record with that key, or none.
    TFeature* get_feature(uint8_t key) const;

private:
    std::vector<std::unique_ptr<TFeature>> m_items;
};

// Takes the feature area block by block as the probe sends it and turns its records into
// objects, each parsed into the parameters as soon as it is whole.
class TFeatureAreaReader {
public:
    enum class TStep {
        More,  // the list goes on: read the next block
        End,   // the end key was seen
        Error, // the area cannot be read further; error() says why
    };
    TStep addBlock(std::span<const uint8_t> block, TFeatureList& into, params::TProbeParams& p);
    // Bytes taken so far: the offset of the next block.
    size_t fill() const { return m_buffer.size(); }
    // A record is waiting for bytes of the next block.
    bool pending() const { return m_buffer.size() > m_consumed; }
    const std::string& error() const { return m_error; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_consumed = 0;
    std::string m_error;
};

// The area as written: every record refreshed from the parameters, then 0xFF up to the next
// multiple of 128 (nothing when the records fill their last block exactly).
std::vector<uint8_t> composeFeatureArea(TFeatureList& list, const params::TProbeParams& p);

} // namespace pyrolog::probe
