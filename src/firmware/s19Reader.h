#pragma once
// Motorola S-record application files (".hex") of probes before the V9 generation: the data of
// the S2 records, placed by address into one flat image that the probe thread writes into the
// probe's code EEPROM at its application address.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::firmware {

class TLoad {
public:
    static constexpr uint32_t MaxSize = 65536;

    // Reads the file; FirmwareFileError (file name and line) for a file that cannot be used. A
    // refused file leaves the previous image untouched.
    void ReadFile(const std::string& path);
    void ReadStream(std::istream& in, const std::string& name);

    // The image must lie inside the code EEPROM from `appAddr` up to `endAddr` (inclusive);
    // nothing may wrap past the end to address 0.
    void checkFits(uint32_t appAddr, uint32_t endAddr, const std::string& name) const;

    std::vector<uint8_t> Raw; // the image; gaps between records hold 0xFF
    uint32_t size = 0;        // bytes used in Raw
    uint32_t base = 0;        // address of the first S2 record, that is of Raw[0]
    uint32_t records = 0;     // records whose checksum was verified
    uint32_t dataRecords = 0; // S2 records
};

} // namespace pyrolog::firmware
