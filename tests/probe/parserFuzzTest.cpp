// Random streams with valid packets interleaved: whatever the noise, the dispatcher neither
// crashes nor sticks, and every packet the noise did not cut comes out whole and in order.
#include <gtest/gtest.h>

#include <random>

#include "probe/ProbeCommConstants.h"
#include "probe/packetRecorder.h"
#include "probe/prbCommBase.h"

using namespace pyrolog::probe;
using namespace pyrolog::probe::test;

namespace {

// Seeded with the test parameter, so each seed rebuilds the same stream and chunk sizes on every
// run.
struct Generator {
    std::mt19937 rng;
    explicit Generator(uint32_t seed) : rng(seed) {}

    // Both bounds are inclusive.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    uint8_t byte() { return static_cast<uint8_t>(uniform(0, 255)); }

    std::vector<uint8_t> randomBytes(int n) {
        std::vector<uint8_t> v(static_cast<size_t>(n));
        for (auto& b : v)
            b = byte();
        return v;
    }

    // A packet as a device sends it, and as the receiver must see it.
    std::pair<std::vector<uint8_t>, Got> packet() {
        std::vector<uint8_t> wire;
        // Half of the draws give app packets, one in ten each an ACK, a NAK or a MODBUS frame, and
        // the last two in ten monitor packets.
        switch (uniform(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            const uint8_t header = static_cast<uint8_t>(uniform(APP_SHORT1, APP_LONG2));
            // Headers up to APP_SHORT2 carry four bytes, the others eight.
            auto payload = randomBytes(header <= APP_SHORT2 ? 4 : 8);
            wire.push_back(header);
            for (uint8_t b : payload) {
                // Every byte from the escape up to the highest header is escaped, so payload data
                // can neither start a packet nor act as an escape.
                if (b >= APP_ESCAPE && b <= APP_LONG2) wire.push_back(APP_ESCAPE);
                wire.push_back(b);
            }
            return {wire, {'A', header, payload}};
        }
        case 5:
            return {{ACK}, {'M', ACK, {}}};
        case 6:
            return {{NAK}, {'M', NAK, {}}};
        case 7: {
            auto payload = randomBytes(10);
            // The ten random bytes begin with the watched head after its start byte, so the frame
            // passes the head check; two more random bytes make the 12-byte payload of the
            // ModbusFrame case.
            std::copy(MODBUS_WATCHED_HEAD.begin() + 1, MODBUS_WATCHED_HEAD.end(), payload.begin());
            payload.resize(12);
            payload[10] = byte();
            payload[11] = byte();
            wire.push_back(MODBUS_START);
            wire.insert(wire.end(), payload.begin(), payload.end());
            return {wire, {'B', MODBUS_START, payload}};
        }
        default: {
            // Payloads run from 0 to 60 bytes, and each framing byte among them gets a DLE before
            // it.
            auto payload = randomBytes(uniform(0, 60));
            wire.push_back(STX);
            for (uint8_t b : payload) {
                if (b == STX || b == ETX || b == ACK || b == DLE || b == NAK) wire.push_back(DLE);
                wire.push_back(b);
            }
            wire.push_back(ETX);
            return {wire, {'M', STX, payload}};
        }
        }
    }
};

// Ends whatever the noise left open: completes any application packet or MODBUS frame, then an
// ETX closes a monitor packet. A garbage packet may come out of it; a valid one never goes in.
const std::vector<uint8_t> flush = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ETX};

struct CountingOwner : TPacketHandlerOwner {
    int delivered = 0;
    // Always active, so any 0x23 the noise leaves between packets delivers a reading, which test
    // 854 depends on.
    bool repeatMarkerActive() const override { return true; }
    void deliverReading() override { ++delivered; }
};

void feedInChunks(TPacketHandler& h, Generator& g, const std::vector<uint8_t>& stream) {
    for (size_t i = 0; i < stream.size();) {
        // Chunk sizes from 1 to 512 put read boundaries anywhere, including inside packets and
        // escapes.
        const size_t n = std::min(stream.size() - i, static_cast<size_t>(g.uniform(1, 512)));
        h.ParseBytes(stream.data() + i, n);
        i += n;
    }
}

// Every expected packet appears in `got`, in order, possibly among garbage packets.
::testing::AssertionResult isSubsequence(const std::vector<Got>& expected,
                                         const std::vector<Got>& got) {
    // Matches greedily: each expected packet takes the first equal entry after the previous match,
    // skipping garbage the noise produced.
    size_t j = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        while (j < got.size() && !(got[j] == expected[i]))
            ++j;
        if (j == got.size())
            return ::testing::AssertionFailure() << "packet " << i << " lost: " << expected[i];
        ++j;
    }
    return ::testing::AssertionSuccess();
}

class ProbeParserFuzz : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ProbeParserFuzz, EveryUnbrokenPacketComesOutWhole) {
    Generator g(GetParam());
    std::vector<uint8_t> stream;
    std::vector<Got> expected;
    int broken = 0;
    for (int item = 0; item < 4000; ++item) {
        // Seven draws in ten add a packet straight after the previous item; the rest add noise and
        // then flush, and a 9 first adds a cut-off packet.
        const int kind = g.uniform(0, 9);
        if (kind < 7) {
            auto [wire, got] = g.packet();
            stream.insert(stream.end(), wire.begin(), wire.end());
            expected.push_back(got);
            continue;
        }
        if (kind == 9) { // a packet cut short by the noise
            auto wire = g.packet().first;
            // Single-byte packets such as ACK and NAK cannot be cut, so no broken packet is added
            // for them.
            if (wire.size() > 1) {
                // Keeps between 1 and size - 1 bytes, so the packet is always started and never
                // finished.
                wire.resize(static_cast<size_t>(g.uniform(1, static_cast<int>(wire.size()) - 1)));
                stream.insert(stream.end(), wire.begin(), wire.end());
                ++broken;
            }
        }
        const auto noise = g.randomBytes(g.uniform(0, 80));
        stream.insert(stream.end(), noise.begin(), noise.end());
        stream.insert(stream.end(), flush.begin(), flush.end());
    }

    CountingOwner owner;
    Recorder rec;
    auto h = rec.make(&owner);
    feedInChunks(*h, g, stream);
    EXPECT_TRUE(isSubsequence(expected, rec.got));
    // Proves at least one cut-off packet was actually tried with this seed.
    EXPECT_GT(broken, 0);
    EXPECT_EQ(h->State, psUnk);
}

TEST_P(ProbeParserFuzz, RecoversAfterARandomBurst) {
    Generator g(GetParam());
    // A 1 MiB random burst followed by flush, then 200 clean packets with nothing between them.
    auto stream = g.randomBytes(1 << 20);
    stream.insert(stream.end(), flush.begin(), flush.end());
    std::vector<Got> expected;
    for (int i = 0; i < 200; ++i) {
        auto [wire, got] = g.packet();
        stream.insert(stream.end(), wire.begin(), wire.end());
        expected.push_back(got);
    }

    CountingOwner owner;
    Recorder rec;
    auto h = rec.make(&owner);
    feedInChunks(*h, g, stream);
    // Asserts first so the slice below cannot start before got.begin().
    ASSERT_GE(rec.got.size(), expected.size());
    const std::vector<Got> tail(rec.got.end() - static_cast<ptrdiff_t>(expected.size()),
                                rec.got.end());
    // After the burst the last 200 deliveries must be exactly the clean packets, with nothing
    // garbled or lost at the start of recovery.
    EXPECT_EQ(tail, expected);
    // What the noise did is visible in the counters.
    EXPECT_GT(h->mon->noise(), 0);
    EXPECT_GT(h->mon->errors(), 0);
    EXPECT_GT(h->app->errors(), 0);
    EXPECT_GT(owner.delivered, 0);
}

// Four fixed seeds keep the fuzz runs reproducible.
INSTANTIATE_TEST_SUITE_P(Seeds, ProbeParserFuzz, ::testing::Values(1u, 2u, 3u, 20240601u));

} // namespace
