// Throughput of the multiplexer framing: data frames built for sending, and a received stream of
// serial-data frames parsed and split into its sub-frames.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mux/muxFraming.h"

using namespace pyrolog::mux;

namespace {

// Probe bytes as they come: random, so about one byte in 85 needs an escape.
std::vector<uint8_t> probeBytes(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

void BM_MuxSendFrames(benchmark::State& state) {
    const auto data = probeBytes(size_t(state.range(0)));
    std::vector<uint8_t> out;
    out.reserve(2 * data.size() + 10);
    for (auto _ : state) {
        out.clear();
        appendDataFrame(out, 3, data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MuxSendFrames)->Arg(64)->Arg(1024);

// 16 ports, 200 bytes each per frame, the way a multiplexer batches its probes' data.
std::vector<uint8_t> receivedStream(size_t frames) {
    const auto data = probeBytes(200);
    std::vector<uint8_t> wire;
    for (size_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> body{'S', 'D', 16, 0, 0};
        for (uint8_t ch = 0; ch < 16; ++ch) {
            body.insert(body.end(), {ch, uint8_t(data.size()), uint8_t(data.size() >> 8)});
            body.insert(body.end(), data.begin(), data.end());
        }
        const size_t total = body.size() - 5;
        body[3] = uint8_t(total);
        body[4] = uint8_t(total >> 8);
        wire.push_back(FRAME_OPEN);
        appendEscaped(wire, body);
        wire.push_back(FRAME_CLOSE);
    }
    return wire;
}

void BM_MuxReceiveFrames(benchmark::State& state) {
    const auto wire = receivedStream(64);
    size_t delivered = 0;
    TMuxFrameParser parser([&](TRxBuf& rx) {
        forEachSubFrame(rx.body(), [&](uint8_t, uint16_t, uint16_t len) { delivered += len; });
    });
    for (auto _ : state) {
        // In reads of up to 32 KiB, as the socket gives them.
        for (size_t off = 0; off < wire.size(); off += READ_SIZE)
            parser.feed(wire.data() + off, std::min(READ_SIZE, wire.size() - off));
        benchmark::DoNotOptimize(delivered);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_MuxReceiveFrames);

} // namespace
