/*
 * Feeds byte streams to the receive dispatcher TPacketHandler and checks which packets its three
 * receivers get, together with its state, events, counters and timestamps. One stream mixes three
 * framings: monitor packets in STX…ETX with DLE stuffing plus lone ACK and NAK, application
 * packets opened by a header byte 0x81 to 0x84 with a fixed 4- or 8-byte payload and 0x80 escapes,
 * and MODBUS frames opened by MODBUS_START whose head must match. Each stream case runs both byte
 * by byte and as one chunk, so boundaries must not depend on how reads split the data. Later tests
 * read fields straight from parser buffers and check their bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "probe/ProbeCommConstants.h"
#include "probe/packetRecorder.h"
#include "probe/prbCommBase.h"

using namespace pyrolog::probe;
using namespace pyrolog::probe::test;

namespace {

// expected lists the deliveries in arrival order; an empty list means the stream must yield
// nothing.
struct StreamCase {
    const char* name;
    const char* bytes;
    std::vector<Got> expected;
};

// Lets brace lists of byte values serve as the payload vector inside the Got initializers.
std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> b) {
    return b;
}

// Headers 0x81 and 0x82 take four payload bytes, 0x83 and 0x84 take eight. In
// ModbusMismatchSwallowsThatByte the swallowed 0x81 leaves 01 02 03 04: the 01 opens another
// MODBUS head, the 02 breaks it and is swallowed in turn, so no monitor packet starts, and 03 and
// 04 are stray. In StartInsideAppPacketRestarts the unescaped 0x83 drops the 0x81 packet after two
// bytes and starts a long one.
const std::vector<StreamCase> streamCases = {
    {"ShortAppPacket", "81 12 34 56 78", {{'A', 0x81, bytesOf({0x12, 0x34, 0x56, 0x78})}}},
    {"LongAppPacket",
     "83 01 02 03 04 05 06 07 08",
     {{'A', 0x83, bytesOf({1, 2, 3, 4, 5, 6, 7, 8})}}},
    {"EscapedStartByteIsData", "81 80 83 01 02 03", {{'A', 0x81, bytesOf({0x83, 1, 2, 3})}}},
    {"EscapedEscapeIsData", "82 80 80 00 00 00", {{'A', 0x82, bytesOf({0x80, 0, 0, 0})}}},
    {"StartInsideAppPacketRestarts",
     "81 01 02 83 11 12 13 14 15 16 17 18",
     {{'A', 0x83, bytesOf({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18})}}},
    {"MonitorFramingBytesAreAppData",
     "81 02 03 06 10",
     {{'A', 0x81, bytesOf({0x02, 0x03, 0x06, 0x10})}}},
    {"StuffedMonitorPacket", "02 41 10 03 42 03", {{'M', STX, bytesOf({0x41, 0x03, 0x42})}}},
    {"AppStartBytesAreMonitorData",
     "02 81 83 23 01 03",
     {{'M', STX, bytesOf({0x81, 0x83, 0x23, 0x01})}}},
    {"AckBetweenPackets", "06", {{'M', ACK, {}}}},
    {"NakBetweenPackets", "15", {{'M', NAK, {}}}},
    {"AckInsideMonitorPacketAbandonsIt", "02 41 06 02 42 03", {{'M', STX, bytesOf({0x42})}}},
    {"StxInsideMonitorPacketRestarts", "02 41 42 02 43 03", {{'M', STX, bytesOf({0x43})}}},
    {"StrayEtxAndEscapeBetweenPackets",
     "03 80 81 01 02 03 04",
     {{'A', 0x81, bytesOf({1, 2, 3, 4})}}},
    // Between packets the 1st, 3rd... DLE of a run is dropped, the others are monitor noise.
    {"IdleDleRun", "10 10 10 02 41 03", {{'M', STX, bytesOf({0x41})}}},
    {"ModbusFrame",
     "01 10 00 00 00 02 04 0A BC 01 23 77 66",
     {{'B', MODBUS_START,
       bytesOf({0x10, 0, 0, 0, 0x02, 0x04, 0x0A, 0xBC, 0x01, 0x23, 0x77, 0x66})}}},
    {"ModbusMismatchReturnsToIdle", "01 03 81 01 02 03 04", {{'A', 0x81, bytesOf({1, 2, 3, 4})}}},
    // The mismatching byte is not looked at again, even when it starts a packet.
    {"ModbusMismatchSwallowsThatByte", "01 10 00 81 01 02 03 04", {}},
    {"MixedTraffic",
     "02 56 95 03 81 42 C8 00 00 06 84 42 0E 00 00 42 25 00 00",
     {{'M', STX, bytesOf({0x56, 0x95})},
      {'A', 0x81, bytesOf({0x42, 0xC8, 0, 0})},
      {'M', ACK, {}},
      {'A', 0x84, bytesOf({0x42, 0x0E, 0, 0, 0x42, 0x25, 0, 0})}}},
};

// The second value is the chunk size handed to each ParseBytes call.
class ProbeStreamTest : public ::testing::TestWithParam<std::tuple<StreamCase, size_t>> {};

// With chunk 1000, longer than any case, the whole stream goes in through one call.
TEST_P(ProbeStreamTest, YieldsExactlyTheExpectedPackets) {
    const auto& [c, chunk] = GetParam();
    Recorder rec;
    auto h = rec.make();
    const auto bytes = hex(c.bytes);
    for (size_t i = 0; i < bytes.size(); i += chunk)
        h->ParseBytes(bytes.data() + i, std::min(chunk, bytes.size() - i));
    EXPECT_EQ(rec.got, c.expected);
    // Every case ends between packets, so the dispatcher must be back in psUnk and not still
    // waiting inside a packet.
    EXPECT_EQ(h->State, psUnk);
}

INSTANTIATE_TEST_SUITE_P(Vectors, ProbeStreamTest,
                         ::testing::Combine(::testing::ValuesIn(streamCases),
                                            ::testing::Values(size_t{1}, size_t{1000})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "_ByteByByte" : "_OneChunk");
                         });

void feed(TPacketHandler& h, const std::vector<uint8_t>& bytes) {
    h.ParseBytes(bytes.data(), bytes.size());
}

TEST(ProbePacketHandler, CountersRecordAbandonedPacketsAndNoise) {
    Recorder rec;
    auto h = rec.make();
    // The 0x83 restart counts one app error; the 0x83 packet itself is the one app packet.
    feed(*h, hex("81 01 02 83 11 12 13 14 15 16 17 18")); // restart inside an app packet
    // The ACK abandons the open monitor packet without delivering anything, which is one monitor
    // error.
    feed(*h, hex("02 41 06"));                            // ACK inside a monitor packet
    // The second STX restarts the packet, the second monitor error; the 0x42 packet that follows
    // is the first monitor packet.
    feed(*h, hex("02 41 02 42 03"));                      // STX inside a monitor packet
    // The first idle DLE is dropped and the second counts as noise, so ETX and that DLE give a
    // noise count of 2.
    feed(*h, hex("03 10 10"));                            // ETX and the second DLE: noise
    feed(*h, hex("06"));
    EXPECT_EQ(h->mon->packetHeader, ACK);
    // The final ACK is the second monitor packet; packetLen stays 1 from the 0x42 reply before it.
    EXPECT_EQ(h->mon->packetLen, 1); // an ACK leaves the last reply readable
    EXPECT_EQ(h->app->errors(), 1);
    EXPECT_EQ(h->app->packets(), 1);
    EXPECT_EQ(h->mon->errors(), 2);
    EXPECT_EQ(h->mon->packets(), 2);
    EXPECT_EQ(h->mon->noise(), 2);
}

TEST(ProbePacketHandler, SetsEventsPerPacketKindAndResetClearsThem) {
    Recorder rec;
    auto h = rec.make();
    feed(*h, hex("01"));
    // A lone 0x01 sets the MODBUS event and switches to psModbus before any frame data has
    // arrived.
    EXPECT_TRUE(h->modbusEvent->IsSet()); // at the frame's start, not its end
    EXPECT_EQ(h->State, psModbus);
    // 0x03 does not match the watched head, so the dispatcher drops back to idle.
    feed(*h, hex("03"));
    EXPECT_EQ(h->State, psUnk);
    // The ACK sets the monitor event and the complete 0x81 packet sets the app event; the ambient
    // event stays clear because no such packet came.
    feed(*h, hex("06 81 00 00 00 00"));
    EXPECT_TRUE(h->monEvent->IsSet());
    EXPECT_TRUE(h->appEvent->IsSet());
    EXPECT_FALSE(h->zrxAmbEvent->IsSet());
    h->reset();
    EXPECT_FALSE(h->monEvent->IsSet());
    EXPECT_FALSE(h->appEvent->IsSet());
}

TEST(ProbePacketHandler, ModbusRegistersReadFromTheCapturedFrame) {
    Recorder rec;
    uint16_t r1 = 0, r2 = 0;
    // The constructor takes the owner, then the MODBUS, application and monitor receivers, as in
    // Recorder::make; only the MODBUS receiver is given here.
    TPacketHandler h(
        nullptr,
        [&](TPacketParserBase& p) {
            // Buffer index 0 holds the byte after the 0x01 start, so 10 00 00 00 02 04 puts 0x04
            // at index 5, and the register words sit big-endian at 6–7 and 8–9.
            EXPECT_EQ(p.buffer[5], 0x04);
            r1 = p.getWord(6);
            r2 = p.getWord(8);
        },
        nullptr, nullptr);
    feed(h, hex("01 10 00 00 00 02 04 0A BC 01 23 FF FF"));
    EXPECT_EQ(r1, 0x0ABC);
    EXPECT_EQ(r2, 0x0123);
    EXPECT_FALSE(h.app->isInPacket()); // the capture borrowed the app parser and gave it back
}

TEST(ProbePacketHandler, MonitorOverrunOnThe1024thPayloadByteRecoversAtNextStx) {
    Recorder rec;
    auto h = rec.make();
    // STX, 1023 payload bytes and ETX is the longest packet that fits.
    std::vector<uint8_t> longest{STX};
    longest.insert(longest.end(), 1023, 0x41);
    longest.push_back(ETX);
    feed(*h, longest);
    ASSERT_EQ(rec.got.size(), 1u);
    EXPECT_EQ(rec.got[0].payload.size(), 1023u);
    EXPECT_EQ(h->overruns(), 0);

    std::vector<uint8_t> tooLong{STX};
    // The 1024th payload byte overruns the monitor parser; the packet is dropped and counted once
    // in overruns().
    tooLong.insert(tooLong.end(), 1024, 0x41);
    // The byte right after the overrun is handled normally: here it starts an app packet.
    for (uint8_t b : hex("81 01 02 03 04 03 02 43 03"))
        tooLong.push_back(b);
    feed(*h, tooLong);
    EXPECT_EQ(h->overruns(), 1);
    ASSERT_EQ(rec.got.size(), 3u);
    // The 81 after the overrun starts an app packet and the 03 after it is a stray ETX; the 02 43
    // 03 that follows is a complete monitor packet.
    EXPECT_EQ(rec.got[1], (Got{'A', 0x81, bytesOf({1, 2, 3, 4})}));
    EXPECT_EQ(rec.got[2], (Got{'M', STX, bytesOf({0x43})}));
}

TEST(ProbeParsers, RaiseOverrunWithTheirMessages) {
    TMonParser mon;
    // STX opens the packet; 1023 payload bytes fit and the next one throws.
    mon.processByte(STX);
    for (int i = 0; i < 1023; ++i)
        mon.processByte(0x41);
    try {
        mon.processByte(0x41);
        FAIL() << "no overrun";
    } catch (const TCommPacketOverrun& e) {
        EXPECT_STREQ(e.what(), "TPacketParser:Packet overrun");
    }

    TAppParser app;
    for (uint8_t b : hex("81 01 02 03 04"))
        app.processByte(b);
    // The complete packet is left unread, with no reset, so the parser still holds it.
    EXPECT_TRUE(app.DataValid());
    try {
        // A new header arriving while a packet is still unread is refused with an exception and
        // does not overwrite the held packet.
        app.processByte(0x82);
        FAIL() << "no overrun";
    } catch (const TCommBaseException& e) {
        EXPECT_STREQ(e.what(), "app parser overrun");
    }
}

TEST(ProbePacketHandler, UnreadAppPacketCostsTheNextPacketOnly) {
    Recorder rec;
    // The app receiver now leaves each packet unread, as a slow consumer would.
    rec.resetApp = false;
    auto h = rec.make();
    // The 0x05 packet overruns because the 0x01 packet was never reset; the overrun must clear the
    // parser, since the 0x03 packet fed afterwards is delivered.
    feed(*h, hex("81 01 01 01 01 81 05 05 05 05"));
    EXPECT_EQ(h->overruns(), 1);
    feed(*h, hex("81 03 03 03 03"));
    ASSERT_EQ(rec.got.size(), 2u);
    EXPECT_EQ(rec.got[1].payload, bytesOf({3, 3, 3, 3}));
}

TEST(ProbePacketHandler, StreamIsNotStarvedAfterAnAbandonedMonitorPacket) {
    Recorder rec;
    auto h = rec.make();
    // A NAK inside a monitor packet abandons it as an ACK does, and the 0x81 right after still
    // starts an app packet instead of being taken as noise.
    feed(*h, hex("02 41 15 81 01 02 03 04"));
    ASSERT_EQ(rec.got.size(), 1u);
    EXPECT_EQ(rec.got[0], (Got{'A', 0x81, bytesOf({1, 2, 3, 4})}));
}

TEST(ProbePacketHandler, ForcedStateHoldsUntilAPacketCompletes) {
    Recorder rec;
    auto h = rec.make();
    feed(*h, hex("10")); // an odd idle DLE leaves the monitor escape toggle set
    h->reset();
    // Forcing psMon sends the next bytes to the monitor parser: the leading 0x41 ends up in no
    // delivered packet.
    h->SetState(psMon);
    feed(*h, hex("41 06 42 02 95 03"));
    // The ACK completes a packet of its own; the reply after it is parsed from psUnk.
    ASSERT_EQ(rec.got.size(), 2u);
    EXPECT_EQ(rec.got[0], (Got{'M', ACK, {}}));
    EXPECT_EQ(rec.got[1], (Got{'M', STX, bytesOf({0x95})}));

    // Forcing psApp routes the 02 03 06 to the app parser, where they are not framing and count as
    // noise before the 0x83 header.
    h->SetState(psApp);
    feed(*h, hex("02 03 06 83 01 02 03 04 05 06 07 08"));
    ASSERT_EQ(rec.got.size(), 3u);
    EXPECT_EQ(rec.got[2].header, 0x83);
    EXPECT_EQ(h->app->noise(), 3); // the monitor bytes went to the app parser as noise
}

TEST(ProbePacketHandler, ReceiverExceptionReachesTheCallerAndParsingGoesOn) {
    int calls = 0;
    // Only the application receiver is set; it resets the parser before throwing so the packet
    // does not stay held.
    TPacketHandler h(
        nullptr, nullptr,
        [&](TPacketParserBase& p) {
            p.reset();
            if (++calls == 1) throw std::runtime_error("receiver failed");
        },
        nullptr);
    const auto bytes = hex("81 01 02 03 04 81 05 06 07 08");
    // The throw from the first packet ends ParseBytes, so the second packet in the same chunk is
    // never delivered: calls reaches only 2 after the next feed.
    EXPECT_THROW(h.ParseBytes(bytes.data(), bytes.size()), std::runtime_error);
    // The dispatcher is left idle, so parsing resumes cleanly on the next call.
    EXPECT_EQ(h.State, psUnk);
    feed(h, hex("81 09 0A 0B 0C"));
    EXPECT_EQ(calls, 2);
}

// Reports the repeat marker as active while active is true and counts the readings delivered.
struct RepeatOwner : TPacketHandlerOwner {
    bool active = true;
    int delivered = 0;
    bool repeatMarkerActive() const override { return active; }
    void deliverReading() override { ++delivered; }
};

TEST(ProbePacketHandler, RepeatMarkerDeliversOnlyBetweenPacketsWhenActive) {
    RepeatOwner owner;
    Recorder rec;
    auto h = rec.make(&owner);
    // The two 0x23 bytes between packets each deliver a reading; the 0x23 after the 0x81 header is
    // payload.
    feed(*h, hex("81 01 02 03 04 23 23 81 23 00 00 00"));
    EXPECT_EQ(owner.delivered, 2); // the '#' inside the packet is payload
    EXPECT_EQ(rec.got[1].payload, bytesOf({0x23, 0, 0, 0}));
    owner.active = false;
    // With the marker inactive, an idle 0x23 delivers nothing.
    feed(*h, hex("23"));
    EXPECT_EQ(owner.delivered, 2);
}

TEST(ProbePacketHandler, TimestampIsTheLaterParserCompletion) {
    Recorder rec;
    auto h = rec.make();
    // Stamps set by hand: the app stamp is near the top of the unsigned range, so a signed
    // comparison would rank it below 100.
    h->mon->TimeStamp = 100;
    h->app->TimeStamp = 0xFFFFFF00u; // unsigned comparison
    EXPECT_EQ(h->GetTimestamp(), 0xFFFFFF00u);
    // Both parsers complete a packet here, stamping them afresh, so the age measured from the
    // later stamp must be small.
    feed(*h, hex("06 81 00 00 00 00"));
    EXPECT_LT(h->Age(), 1000u);
}

// --- payload readers --------------------------------------------------------------------------

struct RealCase {
    const char* bytes;
    double high, low;
    double expected; // NaN: expect NaN back (never happens: NaN gives `high`)
};

// getReal reads a big-endian IEEE single. NaN and anything above high come back as high, values
// below low pass through unchanged, and the fourth argument changes none of these results.
TEST(ProbePayloadReaders, GetRealDecodesBigEndianSinglesAndClampsOnlyAbove) {
    const double inf = std::numeric_limits<double>::infinity();
    const RealCase cases[] = {
        {"7F C0 00 00", 10000, -50, 10000},  // NaN
        {"C2 C8 00 00", 10000, -50, -100.0}, // no lower clamp
        {"42 C8 00 00", 10000, -50, 100.0},
        {"7F 80 00 00", 10000, -50, 10000},                 // +inf is above any range
        {"FF 80 00 00", 10000, -50, -inf},                  // -inf is a standard decode
        {"00 00 00 01", 10000, -50, 1.401298464324817e-45}, // smallest subnormal
        {"46 1C 40 00", 9999.5, 0, 9999.5},                 // 10000.0 above high
        {"80 00 00 00", 1, 0, 0.0},
    };
    TAppParser p;
    for (const auto& c : cases) {
        const auto b = hex(c.bytes);
        // Writes the four bytes at offset 2, so the reads below start past the first two buffer
        // bytes.
        std::copy(b.begin(), b.end(), p.buffer.get() + 2);
        // The last case decodes to -0.0, which compares equal to 0.0.
        EXPECT_EQ(p.getReal(2, c.high, c.low, true), c.expected) << c.bytes;
        EXPECT_EQ(p.getReal(2, c.high, c.low, false), c.expected) << c.bytes;
    }
}

TEST(ProbePayloadReaders, IntegersAreBigEndian) {
    TMonParser p;
    // putWord stores high byte first, matching getWord.
    p.putWord(10, 0x1234);
    EXPECT_EQ(p.buffer[10], 0x12);
    EXPECT_EQ(p.buffer[11], 0x34);
    EXPECT_EQ(p.getWord(10), 0x1234);
    const auto b = hex("DE AD BE EF");
    std::copy(b.begin(), b.end(), p.buffer.get());
    EXPECT_EQ(p.getLong(0), 0xDEADBEEFu);
    // Reads need no alignment: offset 1 of DE AD BE EF gives 0xADBE.
    EXPECT_EQ(p.getWord(1), 0xADBE);
    uint8_t dest[3] = {};
    // getBytes takes a destination, an offset and a count, so three bytes from offset 1 are AD BE
    // EF.
    p.getBytes(dest, 1, 3);
    EXPECT_EQ(dest[0], 0xAD);
    EXPECT_EQ(dest[2], 0xEF);
}

TEST(ProbePayloadReaders, GetStringStopsAfterTheFirstZeroAndKeepsIt) {
    TMonParser p;
    const auto b = hex("41 42 00 43 44 45");
    std::copy(b.begin(), b.end(), p.buffer.get());
    // Six bytes are allowed, but reading stops after the zero at index 2, which is kept in the
    // result.
    EXPECT_EQ(p.getString(0, 6), std::string("AB\0", 3));
    EXPECT_EQ(p.getString(3, 3), "CDE");
    EXPECT_EQ(p.getString(0, 0), "");
}

TEST(ProbePayloadReaders, ReadsOutsideTheBufferAreErrors) {
    TAppParser p;
    // getWord(253) passes and getWord(254) throws, so bytes 0..254 are readable.
    EXPECT_NO_THROW(p.getWord(253));
    EXPECT_THROW(p.getWord(254), TCommBaseException);
    EXPECT_THROW(p.getLong(-1), TCommBaseException);
    EXPECT_THROW(p.getString(250, 10), TCommBaseException);
    uint8_t dest[8];
    // A negative count is rejected like a negative offset.
    EXPECT_THROW(p.getBytes(dest, 0, -1), TCommBaseException);
    EXPECT_THROW(p.putWord(255, 1), TCommBaseException);
}

TEST(ProbeParsers, CountsAndDiagnostics) {
    TAppParser p;
    for (uint8_t b : hex("00 00 81 01 02 03 04 00"))
        p.processByte(b);
    // Every byte counts, packet or not: two leading zeros, five packet bytes and one trailing zero
    // make 8.
    EXPECT_EQ(p.byteCount, 8);
    // The two leading zeros and the zero after the complete packet are the 3 noise bytes, so
    // errorRatio is 3 of 8, 0.375.
    EXPECT_EQ(p.noise(), 3);
    EXPECT_TRUE(p.active());
    EXPECT_DOUBLE_EQ(p.errorRatio(), 3.0 / 8.0);
    p.clearCounts();
    EXPECT_EQ(p.byteCount + p.noise() + p.packets() + p.errors(), 0);
    EXPECT_EQ(p.packetLen, 4); // counts cleared, the packet kept
    p.reset();
    // reset clears the valid flag but leaves the buffer, so buffer[0] still holds the first
    // payload byte, 0x01.
    EXPECT_FALSE(p.DataValid());
    EXPECT_EQ(p.buffer[0], 0x01); // reset keeps the buffer contents

    // Counters near the 32-bit limit (2.8 days of bytes at 1000 readings a second) count on.
    p.byteCount = INT32_MAX - 2;
    // Set straight on the field so the run below crosses INT32_MAX.
    p.noiseCount = INT32_MAX;
    for (uint8_t b : hex("00 00 81 01 02 03 04 00"))
        p.processByte(b);
    // INT32_MAX - 2 + 8 and INT32_MAX + 3 only come out right if the counters are wider than 32
    // bits.
    EXPECT_EQ(p.byteCount, int64_t(INT32_MAX) + 6);
    EXPECT_EQ(p.noise(), int64_t(INT32_MAX) + 3);
    EXPECT_TRUE(p.active());
    // (INT32_MAX + 3) / (INT32_MAX + 6) differs from 1 by about 1.4e-9, inside the 1e-8 tolerance.
    EXPECT_NEAR(p.errorRatio(), 1.0, 1e-8);
}

} // namespace
