// Bytes from a probe link. The first input byte chooses where they go and in what state:
// - bit 3 clear: the packet dispatcher alone, with receivers that read the completed packets as
//   the probe thread's do; the low bits force a parser state as a command would;
// - bit 3 set: a running probe's own parser, whose application packets reach the reading
//   decoders, in the reading mode the other bits choose (peak, variance, dual head, legacy
//   output, crossover, rate).
#include "fuzzSupport.h"

#include "core/dataPoint.h"
#include "probe/prbCommBase.h"
#include "probe/prbCommThread.h"
#include "probe/threadList.h"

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

void dispatcherOnly(const uint8_t* data, size_t size, uint8_t opts) {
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
}

class NoLink : public TProbeLink {
public:
    TCommDrv* open(TRcvDataCallback) override { return nullptr; }
    void close() override {}
    std::string displayName() const override { return "COM1"; }
};

// One running probe for every input: built once, its reading mode set anew each time.
struct RunningProbe {
    TThreadCounter counter;
    TThreadList registry{counter};
    uint64_t delivered = 0;
    std::unique_ptr<TProbeComm> probe;
    RunningProbe() {
        probe = std::make_unique<TProbeComm>(
            "COM1", 0,
            [this](TProbeComm*, const pyrolog::core::TDataPointV3* r) {
                if (r) ++delivered;
            },
            nullptr, std::make_unique<NoLink>(), ProbeEnvironment{}, &registry);
        probe->changeState(csRunning);
        registry.DoReading(true);
    }
};

void decoders(const uint8_t* data, size_t size, uint8_t opts) {
    static RunningProbe running;
    TProbeComm& probe = *running.probe;
    pyrolog::params::TProbeParams& p = *probe.Params1;
    p.FVarMode = (opts & 0x07) == 1;
    p.FPeakMode = (opts & 0x07) == 2;
    p.FSwlXo = (opts & 0x07) == 3;
    p.FdualHead = (opts & 0x07) >= 4;
    p.LegoutEnabled = (opts & 0x07) >= 5;
    p.FsendTemp = opts & 0x10;
    p.LegoutTempCh1 = (opts & 0x07) == 5;
    p.LegoutTempCh2 = (opts & 0x07) == 6;
    p.LegoutLossCh1 = (opts & 0x07) == 7;
    p.FenableEmissivity = false;
    p.FuserRate = (opts & 0x20) ? 2000 : 10;
    probe.parser->reset();
    const size_t chunk = 1 + (opts >> 6) * 13;
    for (size_t i = 0; i < size; i += chunk) {
        try {
            probe.parser->ParseBytes(data + i, std::min(chunk, size - i));
        } catch (const TCommBaseException&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)pyrolog::fuzz::scratchDir(); // the event log goes there
    const uint8_t opts = pyrolog::fuzz::takeByte(data, size);
    if (opts & 0x08)
        decoders(data, size, opts & ~0x08);
    else
        dispatcherOnly(data, size, opts);
    return 0;
}
