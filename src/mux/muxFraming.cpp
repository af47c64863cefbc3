/*
 * Builds outgoing frames (escaped data frames, unescaped commands) and parses incoming bytes into
 * frames. feed runs the handler synchronously for each closed frame with the parser's own buffer.
 * forEachSubFrame splits an "SD" body into per-channel pieces, and PortDataBatch joins such pieces
 * by port so that each port gets one buffer per delivery.
 */
#include "mux/muxFraming.h"

#include <algorithm>

namespace pyrolog::mux {

namespace {
inline bool needsEscape(uint8_t b) {
    return b == FRAME_CLOSE || b == FRAME_OPEN || b == FRAME_ESCAPE;
}
} // namespace

void appendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (needsEscape(b)) out.push_back(FRAME_ESCAPE);
        out.push_back(b);
    }
}

void appendDataFrame(std::vector<uint8_t>& out, uint8_t channel, const uint8_t* data, size_t len) {
    if (len > 0xFFFF) throw EMuxError(MSG_BUFFER_OVERFLOW);
    // Worst case: every byte is escaped. ":XD" (3), an escaped head (6) and CR (1) add 10; for len
    // 4 that is 18 = 2 × 4 + 10.
    out.reserve(out.size() + 2 * len + 10);
    out.insert(out.end(), {FRAME_OPEN, 'X', 'D'});
    // The length is little-endian: 300 goes out as 0x2C, 0x01.
    const uint8_t head[3] = {channel, uint8_t(len & 0xFF), uint8_t(len >> 8)};
    appendEscaped(out, head);
    appendEscaped(out, {data, len});
    out.push_back(FRAME_CLOSE);
}

std::vector<uint8_t> commandFrame(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() + 2);
    out.push_back(FRAME_OPEN);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(FRAME_CLOSE);
    return out;
}

TPacketType classify(std::span<const uint8_t> body) {
    // An empty body or an unknown prefix gives ptOther.
    if (body.size() >= 2 && body[0] == 'S' && body[1] == 'D') return ptSerialData;
    if (body.size() >= 2 && body[0] == 'N' && body[1] == 'D') return ptNumDevices;
    if (body.size() >= 2 && body[0] == 'T' && body[1] == 'R') return ptTemps;
    if (!body.empty() && body[0] == 'V') return ptConfig;
    return ptOther;
}

TMuxFrameParser::TMuxFrameParser(FrameHandler onFrame) : m_onFrame(std::move(onFrame)) {}

void TMuxFrameParser::reset() {
    m_inpacket = false;
    m_escape = false;
    m_hunting = false;
    m_rxbuf.len = 0;
    m_expected_len = -1;
}

void TMuxFrameParser::open() {
    m_inpacket = true;
    m_hunting = false;
    m_rxbuf.len = 0;
    m_escape = false;
    m_expected_len = -1;
}

std::string TMuxFrameParser::feed(const uint8_t* bytes, size_t size) {
    std::string fault;
    // Only the first fault's text is kept. Hunting then skips bytes silently until the next ":",
    // whose open() clears the partial body.
    auto raise = [&](const char* text) {
        if (fault.empty()) fault = text;
        m_inpacket = false;
        m_escape = false;
        m_hunting = true;
    };
    TRxBuf& rx = m_rxbuf;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (!m_inpacket) {
            if (b == FRAME_OPEN)
                open();
            else if (!m_hunting)
                raise(MSG_OUTSIDE_PACKET);
            continue;
        }
        // An escaped byte, even CR, ":" or 0xFE, falls through and is stored literally.
        if (!m_escape) {
            if (b == FRAME_CLOSE) {
                m_inpacket = false;
                rx.packetType = classify(rx.body());
                m_onFrame(rx);
                continue;
            }
            if (b == FRAME_OPEN) { // an unfinished frame is dropped
                open();
                continue;
            }
            if (b == FRAME_ESCAPE) {
                m_escape = true;
                continue;
            }
        }
        m_escape = false;
        // The byte that would pass MAX_BODY drops the whole frame.
        if (rx.len >= MAX_BODY) {
            raise(MSG_BUFFER_OVERFLOW);
            continue;
        }
        rx.data[rx.len++] = b;
        // Once six body bytes are in, bytes 3 and 4 give the payload length after the 5-byte head:
        // 0x10, 0x00 gives 21.
        if (rx.len == 6 && rx.data[0] == 'S' && rx.data[1] == 'D')
            m_expected_len = int32_t(rx.data[3] | (rx.data[4] << 8)) + 5;
    }
    return fault;
}

TSdResult
forEachSubFrame(std::span<const uint8_t> body,
                const std::function<void(uint8_t ch, uint16_t offs, uint16_t len)>& onData) {
    // Layout: "SD", count at byte 2, sub-frames from byte 5, each a channel, a 16-bit length and
    // data. For channel 2 with length 4, onData(2, 8, 4) is called and pos moves to 12.
    if (body.size() < 5) return sdTruncated;
    const unsigned count = body[2];
    size_t pos = 5;
    for (unsigned n = 0; n < count; ++n) {
        if (pos + 3 > body.size()) return sdTruncated;
        const uint8_t ch = body[pos];
        const uint16_t len = uint16_t(body[pos + 1] | (body[pos + 2] << 8));
        // Sub-frames before the marker have already been handed to onData.
        if (ch == 0 && len == 0) return sdOverflow;
        if (pos + 3 + len > body.size()) return sdTruncated;
        onData(ch, uint16_t(pos + 3), len);
        pos += 3 + size_t(len);
    }
    return sdOk;
}

// One slot per channel value, so m_ports[channel] is always in range.
PortDataBatch::PortDataBatch() : m_ports(256), m_rx(std::make_unique<TRxBuf>()) {
    m_rx->packetType = ptSerialData;
}

bool PortDataBatch::add(uint8_t channel, const uint8_t* data, size_t size) {
    std::vector<uint8_t>& bytes = m_ports[channel];
    if (bytes.size() + size > MAX_BODY) return false;
    if (bytes.empty()) {
        // An empty first piece is accepted but not listed, so deliver never passes an empty
        // buffer.
        if (size == 0) return true;
        m_order.push_back(channel);
    }
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

void PortDataBatch::deliver(const std::function<void(const TRxBuf&)>& to) {
    struct Empty {
        PortDataBatch& b;
        // Runs even when `to` raises. Cleared vectors keep their capacity, so later reads do not
        // allocate.
        ~Empty() {
            for (uint8_t ch : b.m_order)
                b.m_ports[ch].clear();
            b.m_order.clear();
        }
    } empty{*this};
    for (uint8_t ch : m_order) {
        const std::vector<uint8_t>& bytes = m_ports[ch];
        // add keeps each port within MAX_BODY, which fits data and dataLen.
        std::copy(bytes.begin(), bytes.end(), m_rx->data);
        m_rx->len = uint32_t(bytes.size());
        m_rx->channel = ch;
        m_rx->dataOffs = 0;
        m_rx->dataLen = uint16_t(bytes.size());
        // m_rx is overwritten for the next port, so its contents hold only during this call.
        to(*m_rx);
    }
}

} // namespace pyrolog::mux
