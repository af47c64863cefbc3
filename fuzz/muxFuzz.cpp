// What a multiplexer sends: its framed stream (the first input byte 0..0xBF, which also sets the
// size of the reads), an announcement datagram (0xC0..0xDF) or console text (0xE0..0xFF). Every
// frame is walked as the receive thread walks it; a sub-frame must lie inside its frame.
#include "fuzzSupport.h"

#include "mux/multiMuxSocket.h"
#include "mux/muxDiscovery.h"
#include "mux/muxFraming.h"
#include "mux/telnetThread.h"

#include <deque>

using namespace pyrolog::mux;

namespace {

void walkFrame(TRxBuf& frame) {
    const auto body = frame.body();
    if (body.size() > MAX_BODY) std::abort();
    switch (classify(body)) {
    case ptSerialData:
        (void)forEachSubFrame(body, [&](uint8_t, uint16_t offs, uint16_t len) {
            if (size_t(offs) + len > body.size()) std::abort();
        });
        break;
    case ptConfig: {
        const auto lines =
            splitConfigReply({reinterpret_cast<const char*>(body.data()) + 1, body.size() - 1});
        for (const std::string& line : lines) {
            int ports = -1;
            if (line.rfind("NUM_CHAN=", 0) == 0 && parsePortCount(line.substr(9), ports) &&
                (ports < 0 || ports > 255))
                std::abort();
        }
        break;
    }
    default:
        break;
    }
}

// Keeps the last lines, as the console window does.
class Lines : public TTelnetSink {
public:
    std::string get_last_line() override { return m_lines.empty() ? "" : m_lines.back(); }
    void add_line(const std::string& line) override {
        m_lines.push_back(line);
        if (m_lines.size() > 100) m_lines.pop_front();
    }

private:
    std::deque<std::string> m_lines;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t opts = pyrolog::fuzz::takeByte(data, size);
    if (opts >= 0xE0) {
        Lines sink;
        bool partial = false;
        const size_t chunk = 1 + (opts & 0x1F) * 9;
        for (size_t i = 0; i < size; i += chunk)
            splitConsoleRead({reinterpret_cast<const char*>(data) + i, std::min(chunk, size - i)},
                             sink, partial);
        return 0;
    }
    if (opts >= 0xC0) {
        const auto text = discoveryText({data, size});
        if (text.has_value() != (size >= 6)) std::abort();
        return 0;
    }
    TMuxFrameParser parser(walkFrame);
    const size_t chunk = 1 + size_t(opts) * 67;
    for (size_t i = 0; i < size; i += chunk)
        (void)parser.feed(data + i, std::min(chunk, size - i));
    return 0;
}
