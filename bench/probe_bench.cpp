// Throughput of the probe link's packet dispatcher on recorded streams.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "probe/ProbeCommConstants.h"
#include "probe/prbCommBase.h"

using namespace pyrolog::probe;

namespace {

void appendFloat(std::vector<uint8_t>& out, float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<uint8_t>(bits >> shift);
        if (b >= APP_ESCAPE && b <= APP_LONG2) out.push_back(APP_ESCAPE);
        out.push_back(b);
    }
}

// A two-channel probe at 1000 Hz: 0x83 packets with two currents, values that often hold bytes
// in 0x80..0x84 and so need the escape, and an ambient packet every 100 readings.
std::vector<uint8_t> appStream(size_t bytes) {
    std::vector<uint8_t> s;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> jitter(-0.5f, 0.5f);
    for (int i = 0; s.size() < bytes; ++i) {
        s.push_back(APP_LONG1);
        appendFloat(s, 850.0f + jitter(rng)); // 850.0 = 44 54 80 00
        appendFloat(s, 1.0e-6f * (1.0f + jitter(rng)));
        if (i % 100 == 99) {
            s.push_back(APP_SHORT2);
            appendFloat(s, 35.5f);
        }
    }
    return s;
}

// Boot-monitor replies: 128-byte EEPROM blocks with stuffing, each answered by an ACK.
std::vector<uint8_t> monitorStream(size_t bytes) {
    std::vector<uint8_t> s;
    std::mt19937 rng(2);
    while (s.size() < bytes) {
        s.push_back(STX);
        for (int i = 0; i < 128; ++i) {
            const auto b = static_cast<uint8_t>(rng());
            if (b == STX || b == ETX || b == ACK || b == DLE || b == NAK) s.push_back(DLE);
            s.push_back(b);
        }
        s.push_back(ETX);
        s.push_back(ACK);
    }
    return s;
}

// A probe driving its analog output module over MODBUS: the watched 13-byte frame.
std::vector<uint8_t> modbusStream(size_t bytes) {
    std::vector<uint8_t> s;
    std::mt19937 rng(3);
    while (s.size() < bytes) {
        s.insert(s.end(), MODBUS_WATCHED_HEAD.begin(), MODBUS_WATCHED_HEAD.end());
        for (int i = 0; i < 6; ++i)
            s.push_back(static_cast<uint8_t>(rng()));
    }
    return s;
}

// Feeds the stream in chunks as the serial pump hands them over; the application receiver reads
// the packet as the reading decoder does.
void runDispatcher(benchmark::State& state, const std::vector<uint8_t>& stream) {
    const auto chunk = static_cast<size_t>(state.range(0));
    double sink = 0;
    auto read = [&sink](TPacketParserBase& p) {
        sink += p.getReal(0, 1e9, -1e9, true);
        p.reset();
    };
    TPacketHandler h(
        nullptr, [&sink](TPacketParserBase& p) { sink += p.getWord(6); }, read,
        [&sink](TPacketParserBase& p) { sink += p.packetLen; });
    for (auto _ : state) {
        for (size_t i = 0; i < stream.size(); i += chunk)
            h.ParseBytes(stream.data() + i, std::min(chunk, stream.size() - i));
    }
    benchmark::DoNotOptimize(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets"] = benchmark::Counter(
        static_cast<double>(h.app->packets() + h.mon->packets()), benchmark::Counter::kIsRate);
}

constexpr size_t streamBytes = 1 << 20;

void BM_ProbeParseAppPackets(benchmark::State& state) {
    static const auto stream = appStream(streamBytes);
    runDispatcher(state, stream);
}
void BM_ProbeParseMonitorReplies(benchmark::State& state) {
    static const auto stream = monitorStream(streamBytes);
    runDispatcher(state, stream);
}
void BM_ProbeParseModbusFrames(benchmark::State& state) {
    static const auto stream = modbusStream(streamBytes);
    runDispatcher(state, stream);
}

} // namespace

// 64 bytes: one 5 ms poll of a 1000 Hz probe; 4096: a backlog.
BENCHMARK(BM_ProbeParseAppPackets)->Arg(64)->Arg(4096);
BENCHMARK(BM_ProbeParseMonitorReplies)->Arg(64)->Arg(4096);
BENCHMARK(BM_ProbeParseModbusFrames)->Arg(64)->Arg(4096);
