// The multiplexer framing both ways, against the byte vectors of the protocol and against the
// stand-in multiplexer's own (independently written) encoder and decoder.
#include <gtest/gtest.h>

#include <stdexcept>

#include "mux/muxFraming.h"
#include "sim/simMuxWire.h"

using namespace pyrolog::mux;
using Bytes = std::vector<uint8_t>;

namespace {

struct Collected {
    std::vector<Bytes> bodies;
    std::vector<TPacketType> types;
};

TMuxFrameParser collector(Collected& c) {
    return TMuxFrameParser([&c](TRxBuf& rx) {
        c.bodies.emplace_back(rx.data, rx.data + rx.len);
        c.types.push_back(rx.packetType);
    });
}

TEST(MuxFraming, DataFrameEscapesChannelLengthAndData) {
    struct Case {
        uint8_t ch;
        Bytes data;
        Bytes wire;
    } cases[] = {
        {1,
         {0x3A, 0x0D, 0xFE, 0x41},
         {0x3A, 'X', 'D', 0x01, 0x04, 0x00, 0xFE, 0x3A, 0xFE, 0x0D, 0xFE, 0xFE, 0x41, 0x0D}},
        {0x0D, {}, {0x3A, 'X', 'D', 0xFE, 0x0D, 0x00, 0x00, 0x0D}},
        {0x3A, {0x00}, {0x3A, 'X', 'D', 0xFE, 0x3A, 0x01, 0x00, 0x00, 0x0D}},
    };
    for (const auto& c : cases) {
        Bytes out;
        appendDataFrame(out, c.ch, c.data.data(), c.data.size());
        EXPECT_EQ(out, c.wire) << int(c.ch);
    }
    // A length of 0x0D0A goes low byte first: 0x0A, then the escaped 0x0D.
    Bytes big(0x0D0A, 0x55), out;
    appendDataFrame(out, 2, big.data(), big.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0x3A, 'X', 'D', 0x02, 0x0A, 0xFE, 0x0D}));
    EXPECT_LE(out.size(), 2 * big.size() + 10);
    // Worst case: every byte escaped still fits 2 x len + 10.
    Bytes worst(300, 0xFE);
    out.clear();
    appendDataFrame(out, 0x3A, worst.data(), worst.size());
    EXPECT_LE(out.size(), 2 * worst.size() + 10);
    Bytes tooLong(0x10000, 0);
    EXPECT_THROW(appendDataFrame(out, 0, tooLong.data(), tooLong.size()), EMuxError);
}

TEST(MuxFraming, TextCommandsGoOutUnescaped) {
    EXPECT_EQ(commandFrame("V"), (Bytes{0x3A, 0x56, 0x0D}));
    EXPECT_EQ(commandFrame("SB230"), (Bytes{0x3A, 0x53, 0x42, 0x32, 0x33, 0x30, 0x0D}));
    EXPECT_EQ(commandFrame("PC1"), (Bytes{0x3A, 0x50, 0x43, 0x31, 0x0D}));
}

TEST(MuxFraming, StandInDecodesWhatTheProgramEncodes) {
    Bytes data;
    for (int i = 0; i < 256; ++i)
        data.push_back(uint8_t(i));
    Bytes wire;
    appendDataFrame(wire, 0x0D, data.data(), data.size());
    std::vector<Bytes> got;
    pyrolog::sim::TMuxCommandReceiver rx;
    rx.onFrame = [&](const Bytes& body, bool) { got.push_back(body); };
    rx.feed(wire);
    ASSERT_EQ(got.size(), 1u);
    pyrolog::sim::TMuxXd xd;
    ASSERT_TRUE(pyrolog::sim::parseXd(got[0], xd));
    EXPECT_EQ(xd.port, 0x0D);
    EXPECT_EQ(xd.length, 256);
    EXPECT_EQ(xd.data, data);
}

TEST(MuxFraming, ParserClassifiesAndUnescapesAcrossReads) {
    Collected c;
    auto p = collector(c);
    // A "TR" frame whose value bytes need escapes, split in the middle of an escape.
    const Bytes tr = pyrolog::sim::muxFrame(pyrolog::sim::muxTempBody(0x0D, 0x3A, -2));
    for (size_t split = 1; split < tr.size(); ++split) {
        c = {};
        p.reset();
        EXPECT_EQ(p.feed(tr.data(), split), "");
        EXPECT_EQ(p.feed(tr.data() + split, tr.size() - split), "");
        ASSERT_EQ(c.bodies.size(), 1u) << split;
        EXPECT_EQ(c.types[0], ptTemps);
        EXPECT_EQ(c.bodies[0], pyrolog::sim::muxTempBody(0x0D, 0x3A, -2));
    }
    const std::pair<Bytes, TPacketType> kinds[] = {
        {{':', 'S', 'D', 0, 0, 0, 0x0D}, ptSerialData},
        {{':', 'N', 'D', 4, 0x0D}, ptNumDevices},
        {{':', 'V', 'A', '=', '1', 0x0D}, ptConfig},
        {{':', 'Q', 0x0D}, ptOther},
        {{':', 0x0D}, ptOther},
    };
    for (const auto& [wire, type] : kinds) {
        c = {};
        p.feed(wire.data(), wire.size());
        ASSERT_EQ(c.types.size(), 1u);
        EXPECT_EQ(c.types[0], type);
    }
}

TEST(MuxFraming, FaultsAreReportedAndTheParserResynchronises) {
    Collected c;
    auto p = collector(c);
    // Stray bytes before a frame: reported once, the frame after them in the same read survives.
    Bytes wire{'x', 'y', ':', 'N', 'D', 1, 0x0D, ':', 'N', 'D', 2, 0x0D};
    EXPECT_EQ(p.feed(wire.data(), wire.size()), MSG_OUTSIDE_PACKET);
    EXPECT_EQ(c.bodies.size(), 2u);
    // A frame cut short by a new ":" is dropped silently.
    c = {};
    wire = {':', 'S', 'D', 9, ':', 'N', 'D', 3, 0x0D};
    EXPECT_EQ(p.feed(wire.data(), wire.size()), "");
    ASSERT_EQ(c.bodies.size(), 1u);
    EXPECT_EQ(c.bodies[0], (Bytes{'N', 'D', 3}));
    // A body of exactly the limit passes; one byte more is an overflow, never a write past the
    // buffer, and the next frame is received again.
    for (size_t size : {MAX_BODY, MAX_BODY + 1, size_t(40000)}) {
        c = {};
        Bytes big{':'};
        big.insert(big.end(), size, 'Z');
        big.push_back(0x0D);
        big.insert(big.end(), {':', 'N', 'D', 7, 0x0D});
        const std::string fault = p.feed(big.data(), big.size());
        EXPECT_EQ(fault, size > MAX_BODY ? MSG_BUFFER_OVERFLOW : "") << size;
        ASSERT_FALSE(c.bodies.empty());
        EXPECT_EQ(c.bodies.back(), (Bytes{'N', 'D', 7}));
        EXPECT_EQ(c.bodies.size(), size > MAX_BODY ? 1u : 2u);
    }
}

TEST(MuxFraming, SerialDataSubFrames) {
    using pyrolog::sim::muxSerialBody;
    struct Seen {
        uint8_t ch;
        uint16_t offs, len;
    };
    std::vector<Seen> seen;
    auto walk = [&](const Bytes& body) {
        seen.clear();
        return forEachSubFrame(body, [&](uint8_t ch, uint16_t o, uint16_t l) {
            seen.push_back({ch, o, l});
        });
    };
    // Two sub-frames for channels 2 and 5.
    Bytes body = muxSerialBody({{2, {1, 2, 3}}, {5, {9, 8}}});
    EXPECT_EQ(walk(body), sdOk);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ch, 2);
    EXPECT_EQ(seen[0].offs, 8);
    EXPECT_EQ(seen[0].len, 3);
    EXPECT_EQ(seen[1].ch, 5);
    EXPECT_EQ(seen[1].offs, 14);
    EXPECT_EQ(seen[1].len, 2);
    // The overflow marker in the middle ends the walk; what follows is skipped.
    body = muxSerialBody({{1, {7}}, {0, {}}, {3, {4}}});
    EXPECT_EQ(walk(body), sdOverflow);
    EXPECT_EQ(seen.size(), 1u);
    // A sub-frame longer than the body is not read past the body.
    body = muxSerialBody({{1, {7, 7, 7}}});
    body.resize(body.size() - 2);
    EXPECT_EQ(walk(body), sdTruncated);
    EXPECT_TRUE(seen.empty());
}

// A read's frames reach each port once: its bytes of every frame in the order they came, the ports
// in the order they first came; a port's bytes never exceed one frame body, and the batch is empty
// after a delivery, also one whose receiver raised.
TEST(MuxFraming, PortDataOfAReadIsJoinedByPort) {
    PortDataBatch batch;
    std::vector<std::pair<uint8_t, Bytes>> got;
    auto take = [&](const TRxBuf& rx) {
        EXPECT_EQ(rx.packetType, ptSerialData);
        got.emplace_back(rx.channel, Bytes(rx.payload().begin(), rx.payload().end()));
    };
    const Bytes a{1, 2}, b{3}, c{4, 5, 6};
    EXPECT_TRUE(batch.add(5, a.data(), a.size()));
    EXPECT_TRUE(batch.add(2, b.data(), b.size()));
    EXPECT_TRUE(batch.add(5, c.data(), c.size()));
    EXPECT_TRUE(batch.add(7, nullptr, 0)); // an empty sub-frame is nothing to deliver
    batch.deliver(take);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<uint8_t, Bytes>{5, {1, 2, 4, 5, 6}}));
    EXPECT_EQ(got[1], (std::pair<uint8_t, Bytes>{2, {3}}));
    EXPECT_TRUE(batch.empty());

    const Bytes big(MAX_BODY - 1, 0x55);
    EXPECT_TRUE(batch.add(1, big.data(), big.size()));
    EXPECT_FALSE(batch.add(1, a.data(), a.size())); // would pass a frame body: deliver first
    EXPECT_TRUE(batch.add(3, a.data(), a.size()));
    EXPECT_THROW(batch.deliver([](const TRxBuf&) { throw std::runtime_error("receiver"); }),
                 std::runtime_error);
    EXPECT_TRUE(batch.empty());
    got.clear();
    EXPECT_TRUE(batch.add(1, a.data(), a.size()));
    batch.deliver(take);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, a); // nothing of the failed delivery is left over
}

} // namespace
