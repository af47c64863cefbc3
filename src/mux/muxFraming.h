#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The multiplexer's wire format: ":" opens a frame, CR closes it, 0xFE makes the next byte
// literal. Data frames escape every 0x0D, 0x3A and 0xFE of their channel, length and data; text
// commands are written as they are.
namespace pyrolog::mux {

inline constexpr uint8_t FRAME_OPEN = 0x3A;
inline constexpr uint8_t FRAME_CLOSE = 0x0D;
inline constexpr uint8_t FRAME_ESCAPE = 0xFE;

// One socket read takes up to this many bytes; a frame body may hold at most MAX_BODY bytes.
inline constexpr size_t READ_SIZE = 32768;
inline constexpr size_t RX_BUF_SIZE = 32772;
inline constexpr size_t MAX_BODY = 32768;
// A read of more than this (80 % of a full read) means the program is falling behind.
inline constexpr size_t OVERLOAD_BYTES = 26214;

// A framing or buffer fault; the text is what the event log shows.
class EMuxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
inline constexpr const char* MSG_OUTSIDE_PACKET = "socket character outside of packet";
inline constexpr const char* MSG_BUFFER_OVERFLOW = "Data buffer overflow";

// Appends ":XD" ch lenLo lenHi data CR with the escapes. The frame fits the 2 x len + 10 bytes the
// multiplexer reserves for it; a length beyond 16 bits raises "Data buffer overflow".
void appendDataFrame(std::vector<uint8_t>& out, uint8_t channel, const uint8_t* data, size_t len);
// ":" text CR, unescaped.
std::vector<uint8_t> commandFrame(std::string_view text);
// Appends `bytes` with 0xFE before each 0x0D, 0x3A and 0xFE.
void appendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

// Frame kinds by their first body bytes.
enum TPacketType : uint8_t {
    ptSerialData = 0, // "SD"
    ptNumDevices = 1, // "ND"
    ptTemps = 2,      // "TR"
    ptConfig = 3,     // "V"
    ptOther = 4,
};
TPacketType classify(std::span<const uint8_t> body);

// The frame body being assembled and, while a frame is dispatched, its current payload.
struct TRxBuf {
    uint8_t data[RX_BUF_SIZE];
    uint32_t len = 0;
    TPacketType packetType = ptOther;
    uint8_t channel = 0;
    uint16_t dataOffs = 0;
    uint16_t dataLen = 0;
    std::span<const uint8_t> payload() const { return {data + dataOffs, dataLen}; }
    std::span<const uint8_t> body() const { return {data, len}; }
};

// Receive side of the framing. State (frame open, escape, body so far) carries across reads.
// A byte outside a frame or a body past MAX_BODY is a fault: the parser notes the first fault of
// a feed, drops that frame and hunts for the next ":" in the same read, so later frames of the
// read are not lost with it.
class TMuxFrameParser {
public:
    using FrameHandler = std::function<void(TRxBuf& frame)>;
    explicit TMuxFrameParser(FrameHandler onFrame);

    // Parses every byte; returns the first fault's text, empty when there was none.
    std::string feed(const uint8_t* bytes, size_t size);
    void reset();
    bool inPacket() const { return m_inpacket; }
    // Body length announced by the "SD" frame being assembled, -1 when unknown.
    int32_t expectedLen() const { return m_expected_len; }

private:
    void open();

    FrameHandler m_onFrame;
    TRxBuf m_rxbuf;
    bool m_escape = false;
    bool m_inpacket = false;
    bool m_hunting = false; // after a fault: skip to the next ":"
    int32_t m_expected_len = -1;
};

// Walks the sub-frames of an "SD" body. For each, `onData` (channel, offset, length). Stops at the
// overflow marker (channel 0, length 0) and returns sdOverflow, or at a sub-frame that runs past
// the body and returns sdTruncated.
enum TSdResult { sdOk, sdOverflow, sdTruncated };
TSdResult
forEachSubFrame(std::span<const uint8_t> body,
                const std::function<void(uint8_t ch, uint16_t offs, uint16_t len)>& onData);

// The serial data of the frames of one socket read, by probe port. At full rate a read holds
// several frames of a few readings per port; each port's bytes go to its probe once per read, in
// the order they came, so that the probe's work per delivery (locks, clock, publishing) is spread
// over more readings. Reused from read to read: no allocation once the ports have been seen.
class PortDataBatch {
public:
    PortDataBatch();
    // Stages a sub-frame of `channel`; false, staging nothing, when the channel's bytes would
    // exceed MAX_BODY: deliver first, then stage again.
    bool add(uint8_t channel, const uint8_t* data, size_t size);
    bool empty() const { return m_order.empty(); }
    // Hands every port's bytes to `to` as one ptSerialData buffer, ports in the order they first
    // came; leaves the batch empty, also when `to` raises.
    void deliver(const std::function<void(const TRxBuf&)>& to);

private:
    std::vector<std::vector<uint8_t>> m_ports; // by channel
    std::vector<uint8_t> m_order;              // the channels holding bytes
    std::unique_ptr<TRxBuf> m_rx;
};

} // namespace pyrolog::mux
