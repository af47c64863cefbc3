// The reading path of a plant: received bytes through a probe's parser and decoder, the session's
// repeat rule and the channel's queue; per reading (chunks of one probe) and per multiplexer frame
// (16 probes, the few readings each that a multiplexer gathers in 2 ms). CPU time of the receiving
// thread; the session's recorder empties the queues between the timed parts.
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>
#include <vector>

#include "acquisition/session.h"
#include "benchApp.h"
#include "core/globals.h"
#include "mux/multiMuxSocket.h"
#include "mux/muxFraming.h"
#include "probe/prbCommThread.h"
#include "probe/receiveGate.h"
#include "probeBytes.h"

using namespace pyrolog;
using namespace pyrolog::probe;

namespace {

using bench::appendFloat;
using TNoLink = bench::NoLink;

// `n` temperature-and-current packets, as a probe at 1000 readings a second sends them.
std::vector<uint8_t> packets(int n, int first = 0) {
    std::vector<uint8_t> s;
    for (int i = first; i < first + n; ++i) {
        s.push_back(0x83);
        appendFloat(s, 900.0f + float(i % 50));
        appendFloat(s, 1.0e-6f);
    }
    return s;
}

// Probe threads (not started) whose readings go to a session's queues, as the session's own
// connections deliver them; `oneByOne`: each reading into its queue on its own, as a front end's
// own callback would.
struct Plant {
    explicit Plant(int probes, bool oneByOne = false) {
        core::globals().modbusOnExit = false;
        for (int i = 0; i < probes; ++i) {
            auto t = std::make_unique<TProbeComm>("COM" + std::to_string(i), i, TUserCallback{},
                                                  nullptr, std::make_unique<TNoLink>(),
                                                  ProbeEnvironment{}, &registry);
            if (oneByOne)
                t->SetuserCallBack([this](TProbeComm* p, const core::TDataPointV3* r) {
                    session.deliverProbeReading(*p, r);
                });
            else
                session.attachDelivery(*t);
            t->changeState(csRunning);
            t->Params1->FuserRate = 1000;
            t->Params1->FenableEmissivity = false;
            threads.push_back(std::move(t));
        }
        registry.DoReading(true);
    }
    ~Plant() { registry.DoReading(false); }

    acquisition::Session session;
    TThreadCounter counter;
    TThreadList registry{counter};
    std::vector<std::unique_ptr<TProbeComm>> threads;
};

void report(benchmark::State& state, const Plant& plant, double readings, double frames) {
    // Inverted rates: the CPU time of one reading, of one frame.
    state.counters["per_reading"] =
        benchmark::Counter(readings, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (frames > 0)
        state.counters["per_frame"] =
            benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["lost"] = double(plant.session.lost());
}

// One probe; its bytes arrive in chunks of `range(0)` packets (a serial read, a sub-frame).
void BM_ReadingBytesToQueue(benchmark::State& state) {
    bench::ensureApplication();
    const int perChunk = int(state.range(0));
    Plant plant(1);
    TProbeComm& probe = *plant.threads[0];
    const std::vector<uint8_t> chunk = packets(perChunk);
    const int chunks = 2000 / perChunk;
    double readings = 0;
    for (auto _ : state) {
        for (int c = 0; c < chunks; ++c)
            probe.OnReceiveData(nullptr, chunk.data(), chunk.size());
        readings += chunks * perChunk;
        state.PauseTiming();
        plant.session.drain();
        state.ResumeTiming();
    }
    report(state, plant, readings, 0);
}
BENCHMARK(BM_ReadingBytesToQueue)->Arg(1)->Arg(2)->Arg(16);

class BenchMux : public mux::TMyMuxSocket {
public:
    BenchMux() : TMyMuxSocket("127.0.0.2", core::muxEther, 16, {}, 0, false) {}
    using TMyMuxSocket::lockReceivers;
    using TMyMuxSocket::OnRxPacket;
};

// 16 probes behind one multiplexer: serial-data frames with `range(0)` readings of every port,
// parsed, split and handed to each port's receiver the way the multiplexer's reader does;
// `range(1)` 1: each reading queued on its own; `range(2)` bytes per socket read (512: about one
// frame a read).
void BM_ReadingMuxFrameToQueue(benchmark::State& state) {
    bench::ensureApplication();
    constexpr int ports = 16;
    const int perPort = int(state.range(0));
    Plant plant(ports, state.range(1) != 0);
    core::globals().muxMode = true;
    auto muxSocket = std::make_shared<BenchMux>();
    auto gate = std::make_shared<ReceiveGate>();
    for (int p = 0; p < ports; ++p) {
        TProbeComm* t = plant.threads[size_t(p)].get();
        muxSocket->SetCallback(
            uint8_t(p),
            [t, gate](TCommDrv* s, const uint8_t* d, size_t n) {
                gate->pass([&] { t->OnReceiveData(s, d, n); });
            },
            nullptr);
    }
    // 50 frames: 100 ms of the multiplexer.
    constexpr int frames = 50;
    // What one read of the reader holds at full rate: about 10 ms of the multiplexer.
    const size_t readSize = size_t(state.range(2));
    std::vector<uint8_t> wire;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> body{'S', 'D', ports, 0, 0};
        for (int p = 0; p < ports; ++p) {
            const std::vector<uint8_t> data = packets(perPort, f * perPort);
            body.insert(body.end(), {uint8_t(p), uint8_t(data.size()), uint8_t(data.size() >> 8)});
            body.insert(body.end(), data.begin(), data.end());
        }
        const size_t total = body.size() - 5;
        body[3] = uint8_t(total);
        body[4] = uint8_t(total >> 8);
        wire.push_back(mux::FRAME_OPEN);
        mux::appendEscaped(wire, body);
        wire.push_back(mux::FRAME_CLOSE);
    }
    // As the reader does it: the frames of a read staged by port, handed out at the read's end.
    mux::PortDataBatch batch;
    auto deliver = [&] {
        const auto receivers = muxSocket->lockReceivers();
        batch.deliver([&](const mux::TRxBuf& rx) { muxSocket->OnRxPacket(rx); });
    };
    mux::TMuxFrameParser parser([&](mux::TRxBuf& rx) {
        mux::forEachSubFrame(rx.body(), [&](uint8_t ch, uint16_t offs, uint16_t len) {
            if (batch.add(ch, rx.data + offs, len)) return;
            deliver();
            batch.add(ch, rx.data + offs, len);
        });
    });
    double readings = 0, done = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < wire.size(); off += readSize) {
            parser.feed(wire.data() + off, std::min(readSize, wire.size() - off));
            deliver();
        }
        readings += frames * ports * perPort;
        done += frames;
        state.PauseTiming();
        plant.session.drain();
        state.ResumeTiming();
    }
    gate->close();
    report(state, plant, readings, done);
}
BENCHMARK(BM_ReadingMuxFrameToQueue)->ArgsProduct({{2, 8}, {0, 1}, {512, int64_t(mux::READ_SIZE)}});

} // namespace
