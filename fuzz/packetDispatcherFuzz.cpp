// Bytes from a probe link through the packet dispatcher, with receivers that read the completed
// packets as the probe thread's do. The first input byte forces a parser state as a command would.
#include "fuzzSupport.h"

#include "probe/prbCommBase.h"

using namespace pyrolog::probe;

namespace {

struct Owner : TPacketHandlerOwner {
    bool repeat = false;
    bool repeatMarkerActive() const override { return repeat; }
    void deliverReading() override {}
};

// Every payload reader at the positions the decoders use; a range outside the buffer must be
// refused with the communication error, nothing else.
void readPacket(TPacketParserBase& p) {
    const int32_t len = p.packetLen;
    for (int32_t i : {0, 2, 4, len - 4, len - 2, len, len + 4}) {
        try {
            (void)p.getWord(i);
        } catch (const TCommBaseException&) {
        }
        try {
            (void)p.getLong(i);
        } catch (const TCommBaseException&) {
        }
        try {
            (void)p.getReal(i, 1e4, -1e4, (i & 4) != 0);
        } catch (const TCommBaseException&) {
        }
    }
    try {
        (void)p.getString(0, len);
    } catch (const TCommBaseException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t opts = pyrolog::fuzz::takeByte(data, size);
    Owner owner;
    owner.repeat = opts & 0x10;
    TPacketHandler h(
        &owner, [](TPacketParserBase& p) { readPacket(p); },
        [](TPacketParserBase& p) {
            readPacket(p);
            p.reset();
        },
        [](TPacketParserBase& p) { readPacket(p); });
    h.SetState(static_cast<TProbeParseState>(opts % 5));
    // Chunks of varying length, as the serial pump and the multiplexers hand them over.
    size_t chunk = 1 + (opts >> 5) * 7;
    for (size_t i = 0; i < size; i += chunk) {
        try {
            h.ParseBytes(data + i, std::min(chunk, size - i));
        } catch (const TCommBaseException&) {
        }
    }
    return 0;
}
