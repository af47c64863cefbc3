/*
 * Checks the probe command composer byte for byte by swapping its transport for a capture that
 * keeps every write. Each table case builds one command through start, put and finish calls and
 * must come out as exactly one write equal to the expected hex, leaving the output buffer empty.
 * Separate tests cover the feature write and apply commands, the overflow at the 1025th buffered
 * byte, the trace line a send produces, the analog module text commands, the baud index table and
 * the CRC-16 behind the fixed MODBUS frames.
 */
#include <gtest/gtest.h>

#include <functional>

#include "probe/CommPrtDrv.h"
#include "probe/ProbeCommConstants.h"
#include "probe/crc16.h"
#include "probe/packetRecorder.h"

using namespace pyrolog::probe;
using namespace pyrolog::probe::test;

namespace {

// The composer with its transport replaced, as a multiplexer channel replaces it: every write
// is kept.
class CaptureDrv : public TCommDrv {
public:
    // The trace defaults to empty; TraceShowsCommandAndBytes passes one that collects each line
    // the send path reports.
    explicit CaptureDrv(TDebugTrace trace = {}) : TCommDrv(std::move(trace)) {}
    // Reports the full size as sent, so the base sees every send as complete; each call is kept as
    // its own entry, which lets tests prove a message left in a single write.
    int SendData(const uint8_t* data, size_t size) override {
        writes.emplace_back(data, data + size);
        return static_cast<int>(size);
    }
    // One entry per SendData call, in call order; never cleared, so later tests index it by write
    // number.
    std::vector<std::vector<uint8_t>> writes;
};

// name becomes the instantiated test's suffix, compose drives the composer from start to send, and
// expected is the exact wire bytes as space-separated hex.
struct ComposeCase {
    const char* name;
    std::function<void(TCommDrv&)> compose;
    const char* expected;
};

// Framed cases are STX, command, data, check byte, ETX, with the check byte the XOR of the command
// and data bytes before stuffing: for GotoMonitor 0x47^0x70^0x00 = 0x37, and for
// CheckByteIsStuffed 0x53^0x42 = 0x11, which then gets stuffed itself. The finishCHK case differs:
// A1 is the low byte of the sum 0x41+0x01+0x00+0x10+0x20+0x30+0xFF = 0x1A1, where XOR would give
// BF. The finishNoLRC tunnel cases carry no check byte. The MODBUS cases have no STX or ETX and
// end in a CRC, low byte first.
const std::vector<ComposeCase> composeCases = {
    {"Identify",
     [](TCommDrv& d) {
         d.start('V');
         d.finish();
     },
     "02 56 56 03"},
    {"GotoMonitor",
     [](TCommDrv& d) {
         d.start('G');
         d.putWord(MONITOR_ADDRESS);
         d.finish();
     },
     "02 47 70 00 37 03"},
    {"ReadEepromWithoutNumber",
     [](TCommDrv& d) {
         d.start('R');
         d.putWord(0x8000);
         d.putByte(8);
         d.finish();
     },
     "02 52 80 00 08 DA 03"},
    {"ReadEeprom1",
     [](TCommDrv& d) {
         d.start('R');
         d.putByte(1);
         d.putWord(0);
         d.putByte(8);
         d.finish();
     },
     "02 52 01 00 00 08 5B 03"},
    {"ReadEeprom2StuffsTheNumber",
     [](TCommDrv& d) {
         d.start('R');
         d.putByte(2);
         d.putWord(0);
         d.putByte(8);
         d.finish();
     },
     "02 52 10 02 00 00 08 58 03"},
    // 0x02, 0x03, 0x10, 0x11 and 0x12 are stuffed; 0x13, 0x06 and 0x15 are not.
    {"Stuffing",
     [](TCommDrv& d) {
         d.start('X');
         const uint8_t data[] = {0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x06, 0x15};
         d.put_xp(data, sizeof data);
         d.finish();
     },
     "02 58 10 02 10 03 10 10 10 11 10 12 13 06 15 4A 03"},
    {"CheckByteIsStuffedAndCoversDataOnly",
     [](TCommDrv& d) {
         d.start('S');
         d.putChar('B');
         d.finish();
     },
     "02 53 42 10 11 03"},
    {"WritePageWithChecksum",
     [](TCommDrv& d) {
         d.start('A');
         d.putWord(0x0100);
         const std::vector<uint8_t> page = {0x10, 0x20, 0x30, 0xFF};
         d.put_xp(std::span<const uint8_t>(page), page.size());
         d.finishCHK();
     },
     "02 41 01 00 10 10 20 30 FF A1 03"},
    {"BigEndianLong",
     [](TCommDrv& d) {
         d.start('L');
         d.putLong(0x01020304);
         d.finish();
     },
     "02 4C 01 10 02 10 03 04 48 03"},
    {"TableEntryDoublesLittleEndian",
     [](TCommDrv& d) {
         d.start(CMD_TABLE_ENTRY);
         d.putChar(TABLE_FIT);
         d.putByte(5);
         d.putDouble(1.0);
         d.putDouble(-2.5);
         const uint8_t raw[] = {1, 2, 3, 4, 0x11, 0, 0, 0};
         d.put_xp(raw, sizeof raw);
         d.finish();
     },
     "02 44 46 05 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 04 C0 01 10 02 10 03 04 10 11 00 00 "
     "00 19 03"},
    {"TunnelTemperatures",
     [](TCommDrv& d) {
         d.start_zrx_tunnel(TUNNEL_TEMPERATURES);
         d.finishNoLRC();
     },
     "02 56 56 ED DE 41 03"},
    {"TunnelPrepare",
     [](TCommDrv& d) {
         d.start_zrx_tunnel(TUNNEL_PREPARE);
         d.putByte(1);
         d.finishNoLRC();
     },
     "02 56 56 ED DE 4B 01 03"},
    {"TunnelReadKey",
     [](TCommDrv& d) {
         d.start_zrx_tunnel(TUNNEL_READ_KEY);
         d.put_xp("model", 5);
         d.finishNoLRC();
     },
     "02 56 56 ED DE 52 6D 6F 64 65 6C 03"},
    {"FeatureRead", [](TCommDrv& d) { d.FeatureRead(3, 0x0100); }, "02 4A 52 10 03 01 00 80 9A 03"},
    {"StartModbus", [](TCommDrv& d) { d.startMODBUS(); }, "02 4D 4D 03"},
    {"StartMonitorModbus", [](TCommDrv& d) { d.startMonitorModbus(); }, "00 06 80 00 70 00 84 1B"},
    {"ModbusReset", [](TCommDrv& d) { d.MODBUSReset(); }, "01 06 80 00 80 80 C0 6A"},
    {"DisableModbus", [](TCommDrv& d) { d.disableMODBUS(); }, "00 05 00 13 00 00 3D DE"},
    {"ReadModbusStatus", [](TCommDrv& d) { d.readMBStatus(); }, "00 07 40 72"},
};

class ProbeComposeTest : public ::testing::TestWithParam<ComposeCase> {};

// Runs every table case on a fresh composer, so no state from an earlier case can leak into the
// bytes.
TEST_P(ProbeComposeTest, SendsExactlyTheseBytesInOneWrite) {
    CaptureDrv d;
    GetParam().compose(d);
    // ASSERT rather than EXPECT, because writes[0] below must exist.
    ASSERT_EQ(d.writes.size(), 1u);
    EXPECT_EQ(toHex(d.writes[0]), toHex(hex(GetParam().expected)));
    EXPECT_TRUE(d.outBuffer().empty()); // Send empties the buffer
}

// Names each instantiation after its case, e.g. Messages/ProbeComposeTest.Stuffing/0 becomes
// .../Stuffing.
INSTANTIATE_TEST_SUITE_P(Messages, ProbeComposeTest, ::testing::ValuesIn(composeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeComposer, FeatureWriteAndApplyCarryTheirData) {
    CaptureDrv d;
    // Filled with 0x20..0x9F, so no byte needs stuffing and the frame length is fixed.
    std::array<uint8_t, 128> block{};
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(0x20 + i);
    d.FeatureWrite(1, 0x0080, block);
    const auto& w = d.writes.at(0);
    // STX 'J' 'W' page offset(2) 128 data bytes (some stuffed) LRC ETX
    EXPECT_EQ(toHex({w.begin(), w.begin() + 6}), "02 4A 57 01 00 80");
    EXPECT_EQ(w.back(), ETX);
    // 1 STX + 5 header bytes ('J', 'W', page, offset high, offset low) + 128 data + check + ETX =
    // 136.
    EXPECT_EQ(w.size(), 1u + 5 + 128 + 1 + 1); // 0x20..0x9F holds no byte that needs stuffing

    // The 0x11 is stuffed on the wire as 10 11. The check byte 0x4A^0x55^0x07^0x11 = 0x09 needs no
    // stuffing, and the 0x00 adds nothing to the XOR.
    const uint8_t record[] = {0x07, 0x11, 0x00};
    d.FeatureApply(record, sizeof record);
    EXPECT_EQ(toHex(d.writes.at(1)),
              "02 4A 55 07 10 11 00 " + toHex({uint8_t('J' ^ 'U' ^ 7 ^ 0x11)}) + " 03");
}

// Assertion 183 pins OUT_BUFF_SIZE at 1024: two bytes from start plus 1022 puts fill the buffer
// exactly.
TEST(ProbeComposer, OverflowAtThe1025thByteSendsNothing) {
    CaptureDrv d;
    d.start('X'); // STX and 'X'
    for (int i = 0; i < OUT_BUFF_SIZE - 2; ++i)
        d.put(0x41);
    EXPECT_EQ(d.outBuffer().size(), 1024u);
    try {
        // This is the 1025th byte, one past the buffer.
        d.put(0x41);
        FAIL() << "no overflow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Output Buffer being prepared has overflowed.");
    }
    // Send after the overflow produces no write, so a half-built message never reaches the
    // transport.
    d.Send();
    EXPECT_TRUE(d.writes.empty());

    // A stuffed byte that would end beyond the buffer fails the same way.
    d.start('X');
    // Leaves 1023 bytes buffered, so one free slot remains but a stuffed 0x10 needs two.
    for (int i = 0; i < OUT_BUFF_SIZE - 3; ++i)
        d.put(0x41);
    EXPECT_THROW(d.put_xp(uint8_t{0x10}), std::runtime_error);
    // A fresh start after the failure gives a normal frame, so neither overflow leaves the
    // composer stuck.
    d.start('V');
    d.finish();
    EXPECT_EQ(toHex(d.writes.at(0)), "02 56 56 03"); // the composer is usable again
}

TEST(ProbeComposer, TraceShowsCommandAndBytes) {
    std::vector<std::string> lines;
    CaptureDrv d([&](const std::string& l) { lines.push_back(l); });
    d.start('V');
    d.finish();
    ASSERT_EQ(lines.size(), 1u);
    // The line holds the command character in quotes, then the whole frame as hex, STX and ETX
    // included.
    EXPECT_EQ(lines[0], "Send[ 'V' ]: 02 56 56 03");
}

TEST(ProbeComposer, AnalogModuleStringsAreRawAndSeparate) {
    CaptureDrv d;
    // Four calls give seven writes: max, min and set each send "~011\r" before their own string,
    // and kick sends only "~**\r".
    d.analogWdMax();
    d.analogWdMin();
    d.analogWdSet(0x1E);
    d.analogKick();
    std::vector<std::string> texts;
    for (const auto& w : d.writes)
        texts.emplace_back(w.begin(), w.end());
    // Set writes its byte as two hex digits, so 0x1E becomes "1E"; max and min carry FF and 02 in
    // the same place.
    EXPECT_EQ(texts, (std::vector<std::string>{"~011\r", "~0130FF\r", "~011\r", "~013102\r",
                                               "~011\r", "~01311E\r", "~**\r"}));
}

TEST(ProbeComposer, BaudIndexTable) {
    CaptureDrv d;
    const uint32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    // The probe codes do not follow the rate order: the three fastest rates take 2, 1 and 0, the
    // rest 14 down to 9.
    const uint8_t codes[] = {14, 13, 12, 11, 10, 9, 2, 1, 0};
    for (int i = 0; i < 9; ++i) {
        d.SetBaudIndex(i);
        EXPECT_EQ(d.BaudRate(), rates[i]);
        EXPECT_EQ(BaudIndexTable[static_cast<size_t>(i)].probeCode, codes[i]);
    }
    // Indexes 9 and -1 throw, and the rate stays at the last valid index, 8, which gives 230400.
    EXPECT_THROW(d.SetBaudIndex(9), std::out_of_range);
    EXPECT_THROW(d.SetBaudIndex(-1), std::out_of_range);
    EXPECT_EQ(d.BaudRate(), 230400u);
    EXPECT_FALSE(d.Connect()); // no device behind a composer whose transport was replaced
}

// Each expected value is the CRC as a number; the frames in the compose table carry it low byte
// first, so 0x1B84 appears as 84 1B.
TEST(ProbeCrc16, MatchesTheFixedModbusFrames) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"00 06 80 00 70 00", 0x1B84},          {"01 06 80 00 80 80", 0x6AC0},
        {"00 05 00 13 00 00", 0xDE3D},          {"00 07", 0x7240},
        {"31 32 33 34 35 36 37 38 39", 0x4B37}, // the standard check value
    };
    for (const auto& [bytes, crc] : cases) {
        const auto b = hex(bytes);
        EXPECT_EQ(crc16(b.data(), b.size()), crc) << bytes;
    }
    // An empty input returns the 0xFFFF starting value unchanged, and a null pointer with zero
    // length is accepted.
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
}

} // namespace
