#pragma once
#include <cstddef>
#include <cstdint>

namespace pyrolog::probe {

// The MODBUS RTU CRC-16 (reflected polynomial 0xA001, start value 0xFFFF). A frame carries it
// low byte first.
uint16_t crc16(const uint8_t* data, size_t len);

} // namespace pyrolog::probe
