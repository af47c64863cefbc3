/*
 * Computes the MODBUS RTU CRC-16 a byte at a time, using a 256-entry lookup table that is built at
 * compile time from the reflected polynomial.
 */
#include "probe/crc16.h"

#include <array>

namespace pyrolog::probe {

namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> crcTable = makeTable();

} // namespace

uint16_t crc16(const uint8_t* data, size_t len) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace pyrolog::probe
