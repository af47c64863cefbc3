#pragma once
#include <array>
#include <cstdint>

// Byte values and command codes of the probe link, shared by the receive side (prbCommBase), the
// composer (CommPrtDrv) and the stand-in devices.
namespace pyrolog::probe {

// Monitor framing.
inline constexpr uint8_t STX = 0x02;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t DLE = 0x10;
inline constexpr uint8_t NAK = 0x15;

// Application packets: a start byte and a fixed number of payload bytes.
inline constexpr uint8_t APP_ESCAPE = 0x80;
inline constexpr uint8_t APP_SHORT1 = 0x81; // 4 payload bytes
inline constexpr uint8_t APP_SHORT2 = 0x82; // 4 payload bytes
inline constexpr uint8_t APP_LONG1 = 0x83;  // 8 payload bytes
inline constexpr uint8_t APP_LONG2 = 0x84;  // 8 payload bytes
inline constexpr int APP_SHORT_LEN = 4;
inline constexpr int APP_LONG_LEN = 8;

// First byte (slave address 1) of the MODBUS frame a probe writes to its analog output module.
inline constexpr uint8_t MODBUS_START = 0x01;
// Bytes 1..6 of that frame: write multiple registers from register 0, 2 registers, 4 data bytes.
inline constexpr std::array<uint8_t, 7> MODBUS_WATCHED_HEAD = {0x01, 0x10, 0x00, 0x00,
                                                               0x00, 0x02, 0x04};
inline constexpr int MODBUS_WATCHED_STORED = 12; // bytes after the slave address, CRC included

// Between packets: deliver the last reading once more (peak mode at 1000 Hz and above).
inline constexpr uint8_t REPEAT_MARKER = 0x23;

// Native commands (the command byte of a framed message).
inline constexpr char CMD_IDENTIFY = 'V';
inline constexpr char CMD_STOP_STREAM = '0';
inline constexpr char CMD_RESUME_STREAM = '1';
inline constexpr char CMD_GOTO = 'G';
inline constexpr char CMD_START_APP = 'L';
inline constexpr char CMD_PREPARE_MONITOR = 'K';
inline constexpr char CMD_APP_ADDRESS = 'S';
inline constexpr char CMD_PAGE_SIZE = 'P';
inline constexpr char CMD_READ_EEPROM = 'R';
inline constexpr char CMD_WRITE_PAGE = 'A';
inline constexpr char CMD_PARAMS_SINGLE = 'R';
inline constexpr char CMD_PARAMS_DUAL = 'S';
inline constexpr char CMD_TABLE_ENTRY = 'D';
inline constexpr char CMD_TABLE_END = 'Z';
inline constexpr char CMD_FEATURE = 'J';
inline constexpr char CMD_MODBUS = 'M';

inline constexpr uint16_t MONITOR_ADDRESS = 0x7000; // argument of 'G'

// Feature sub-commands of 'J'.
inline constexpr char FEATURE_READ = 'R';
inline constexpr char FEATURE_WRITE = 'W';
inline constexpr char FEATURE_APPLY = 'U';
inline constexpr uint8_t FEATURE_BLOCK_LEN = 0x80; // bytes per feature-area read or write

// Identify reply, first payload byte.
inline constexpr uint8_t ID_BOOT_MONITOR = 0x85;
inline constexpr uint8_t ID_APPLICATION = 0x95;
inline constexpr uint8_t ID_INTERFACE_DEVICE = 0xED;

// Interface-device tunnel: 'V' 'V' 0xED 0xDE then the sub-command; no check byte.
inline constexpr uint8_t TUNNEL_MAGIC1 = 0xED;
inline constexpr uint8_t TUNNEL_MAGIC2 = 0xDE;
inline constexpr char TUNNEL_IDENTIFY = 'I';
inline constexpr char TUNNEL_PREPARE = 'K';
inline constexpr char TUNNEL_READ_KEY = 'R';
inline constexpr char TUNNEL_WRITE_KEY = 'W';
inline constexpr char TUNNEL_STORE = 'S';
inline constexpr char TUNNEL_RESET = 'T';
inline constexpr char TUNNEL_REVERT = 'V';
inline constexpr char TUNNEL_DEFAULTS = 'D';
inline constexpr char TUNNEL_TEMPERATURES = 'A';
inline constexpr char TUNNEL_FORCE_OUTPUT = 'C';

// Table codes of 'D' and 'Z'.
inline constexpr char TABLE_FIT = 'F';
inline constexpr char TABLE_AVERAGING = 'V';
inline constexpr char TABLE_EMISSIVITY = 'E';
inline constexpr char TABLE_EMISSIVITY_DWL = 'S';
inline constexpr char TABLE_ANALOG_VOLTAGE = 'P';
inline constexpr char TABLE_ANALOG_CURRENT = 'I';
inline constexpr char TABLE_EMISSIVITY_CHAN2 = 'R';

// Output buffer of one composed message.
inline constexpr int OUT_BUFF_SIZE = 1024;

// Every probe link starts at this rate; the probe's native protocol is always spoken at it.
inline constexpr uint32_t DEFAULT_BAUD = 115200;

// Rates tried, in order, to find a probe that lost its rate.
inline constexpr std::array<uint32_t, 6> BaudScanRates = {9600,  19200,  38400,
                                                          57600, 115200, 230400};

struct TBaudIndexEntry {
    uint32_t rate;
    uint8_t probeCode; // the probe's own code for the rate, as in its parameter image
};

// Index used by SetBaudIndex.
inline constexpr std::array<TBaudIndexEntry, 9> BaudIndexTable = {{{1200, 14},
                                                                   {2400, 13},
                                                                   {4800, 12},
                                                                   {9600, 11},
                                                                   {19200, 10},
                                                                   {38400, 9},
                                                                   {57600, 2},
                                                                   {115200, 1},
                                                                   {230400, 0}}};

// Thread messages to the serial pump.
inline constexpr uint32_t WM_PUMP_CREATE_PORT = 0x8018;
inline constexpr uint32_t WM_PUMP_REMOVE_PORT = 0x8025;

// How long a caller waits for the serial pump to create or remove a port.
inline constexpr uint32_t PUMP_ANSWER_TIMEOUT_MS = 2000;

// RS-485 analog output module: RTS stays raised this long after each write so the last
// character leaves the line driver before it is switched off.
inline constexpr uint32_t ANALOG_RTS_HOLD_MS = 10;

} // namespace pyrolog::probe
