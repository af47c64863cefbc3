#pragma once
// Device-side byte formats of the stand-in devices. This is written independently of the program's
// own composer and parsers on purpose: a mistake shared by both sides would otherwise go unnoticed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pyrolog::sim {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t STX = 0x02;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t DLE = 0x10;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t REPEAT = 0x23; // '#': "deliver the current reading once more"
inline constexpr uint8_t APP_ESC = 0x80;

// "AB CD" style dump for logs and test messages.
std::string toHex(std::span<const uint8_t> bytes);
Bytes fromHex(const std::string& text);

// A monitor packet: STX, payload with DLE before 02 03 06 10 11 12 15, ETX. No check byte: the
// program takes everything between STX and ETX as the payload.
Bytes monitorPacket(std::span<const uint8_t> payload);
Bytes monitorPacket(const std::string& text);

// An application packet: header 81..84 then big-endian singles; payload bytes 80..84 escaped by 80.
Bytes appPacket(uint8_t header, float v0);
Bytes appPacket(uint8_t header, float v0, float v4);
void appendAppPacket(Bytes& out, uint8_t header, float v0);
void appendAppPacket(Bytes& out, uint8_t header, float v0, float v4);

uint16_t modbusCrc(std::span<const uint8_t> bytes);

// Five-byte probe float used in the EEPROM images.
void putFloat48(Bytes& out, double value);
double getFloat48(const uint8_t* p);

// Host-to-device frame receiver: an unescaped STX starts a frame (a partial one is dropped and
// counted), DLE makes the next byte literal, an unescaped ETX ends the frame. Bytes outside frames
// go to the `outside` callback one by one.
class TFrameReceiver {
public:
    struct TFrame {
        Bytes data;            // unstuffed bytes between STX and ETX
        std::string anomalies; // stuffing oddities seen while receiving (empty when clean)
    };
    std::function<void(TFrame&)> onFrame;
    std::function<void(uint8_t)> outside;

    void feed(std::span<const uint8_t> bytes);
    void reset();
    bool inFrame() const { return inFrame_; }
    unsigned droppedFrames() const { return dropped_; }

private:
    bool inFrame_ = false;
    bool escaped_ = false;
    TFrame cur_;
    unsigned dropped_ = 0;
};

// The device's parse of a complete frame.
struct TCommand {
    uint8_t cmd = 0;
    Bytes args; // arguments without the check byte (tunnels: bytes after the sub-command)
    bool tunnel = false;
    uint8_t sub = 0; // tunnel sub-command
    bool checkOk = true;
    std::string name; // readable decode for the log
};

// Splits a frame into command, arguments and check byte and verifies the check byte (XOR of the
// command and arguments; 8-bit sum for 'A'; none in tunnels).
TCommand parseCommand(const Bytes& frame);

} // namespace pyrolog::sim
