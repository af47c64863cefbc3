// The device side's byte formats against hand-written vectors.
#include "sim/simWire.h"
#include "hostPort.h"

#include <gtest/gtest.h>

using namespace pyrolog::sim;
using simtest::hex;

// Floats are big-endian IEEE singles. A byte from 80 to 84 inside one gets an 80 prefix, so
// 258.0f, 43 81 00 00, becomes 43 80 81 00 00. The header byte is never escaped.
TEST(SimWire, ApplicationPacketsEscapeBytes80To84) {
    struct Case {
        Bytes got;
        const char* want;
    } cases[] = {
        {appPacket(0x81, 100.0f), "81 42 C8 00 00"},
        {appPacket(0x82, 1e-9f), "82 30 89 70 5F"},
        {appPacket(0x83, -512.0f, 850.0f), "83 C4 00 00 00 44 54 80 80 00"},
        {appPacket(0x81, 258.0f), "81 43 80 81 00 00"},
        {appPacket(0x84, 35.5f, 41.25f), "84 42 0E 00 00 42 25 00 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, hex(c.want)) << c.want;
}

TEST(SimWire, MonitorPacketsStuffControlBytesWithoutCheckByte) {
    // Each of 02, 03, 06, 10 and 15 in the payload gets a 10 prefix. The packet is STX, the
    // payload and ETX, with no check byte.
    EXPECT_EQ(monitorPacket(hex("95 91 09 02 05 00")), hex("02 95 91 09 10 02 05 00 03"));
    EXPECT_EQ(monitorPacket(hex("10 00")), hex("02 10 10 00 03"));
    EXPECT_EQ(monitorPacket(hex("06 15 03")), hex("02 10 06 10 15 10 03 03"));
    EXPECT_EQ(monitorPacket(std::string("Rmodel=ZX-200")),
              hex("02 52 6D 6F 64 65 6C 3D 5A 58 2D 32 30 30 03"));
}

TEST(SimWire, ModbusCrc) {
    EXPECT_EQ(modbusCrc(hex("00 06 80 00 70 00")), 0x1B84);
    EXPECT_EQ(modbusCrc(hex("01 06 80 00 80 80")), 0x6AC0);
    EXPECT_EQ(modbusCrc(hex("00 05 00 13 00 00")), 0xDE3D);
    EXPECT_EQ(modbusCrc(hex("00 07")), 0x7240);
}

TEST(SimWire, ProbeFloat) {
    struct Case {
        double v;
        const char* bytes;
    } cases[] = {{1.0, "40 00 00 00 00"},  {-2.5, "C1 40 00 00 00"},   {0.1, "3C 99 99 99 99"},
                 {10.0, "43 40 00 00 00"}, {1000.0, "49 F4 00 00 00"}, {0.95, "3F E6 66 66 66"},
                 {1e-4, "32 A3 6E 2E B1"}, {1e-9, "22 12 E0 BE 82"},   {45292.0, "4F 61 D8 00 00"},
                 {0.0, "00 00 00 00 00"},  {1e-19, "00 00 00 00 00"}};
    // Every case is written and then read back.
    for (const Case& c : cases) {
        Bytes out;
        putFloat48(out, c.v);
        EXPECT_EQ(out, hex(c.bytes)) << c.v;
        // The absolute 1e-18 term lets 1e-19, which is written as all zeros, read back as 0 within
        // tolerance.
        EXPECT_NEAR(getFloat48(out.data()), c.v, std::abs(c.v) * 1e-9 + 1e-18);
    }
    // A zero first byte reads as 0 whatever the other four bytes hold.
    EXPECT_EQ(getFloat48(hex("00 12 34 56 78").data()), 0.0);
    EXPECT_LT(getFloat48(hex("80 00 00 00 00").data()), 0.0); // 80 is not zero
}

TEST(SimWire, FrameReceiverAndCommandParse) {
    std::vector<TCommand> got;
    std::vector<uint8_t> outside;
    TFrameReceiver rx;
    // Each complete frame is parsed as a command. Bytes outside any frame go to the outside
    // callback.
    rx.onFrame = [&](TFrameReceiver::TFrame& f) { got.push_back(parseCommand(f.data)); };
    rx.outside = [&](uint8_t b) { outside.push_back(b); };
    // identify, 'G' 0x7000, EEPROM-2 read (stuffed 02), a tunnel, a frame with a wrong LRC,
    // a partial frame restarted by STX, a soft 'A' page checksum; MODBUS bytes in between.
    rx.feed(hex("02 56 56 03  02 47 70 00 37 03  02 52 10 02 00 00 08 58 03"
                " 00 06 80 00 70 00 84 1B"
                " 02 56 56 ED DE 52 6D 6F 64 65 6C 03  02 30 31 03  02 4C 02 4B 4B 03"));
    // Six frames are expected. The wrong-LRC frame is still delivered with checkOk false. The
    // partial "02 4C" is dropped when the next STX restarts framing.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].cmd, 'V');
    EXPECT_TRUE(got[0].checkOk);
    EXPECT_TRUE(got[0].args.empty());
    EXPECT_EQ(got[1].args, hex("70 00"));
    EXPECT_TRUE(got[1].checkOk);
    // The stuffed 10 02 arrives unstuffed as 02 in the arguments.
    EXPECT_EQ(got[2].args, hex("02 00 00 08"));
    EXPECT_TRUE(got[2].checkOk);
    EXPECT_TRUE(got[3].tunnel);
    EXPECT_EQ(got[3].sub, 'R');
    EXPECT_EQ(std::string(got[3].args.begin(), got[3].args.end()), "model");
    EXPECT_FALSE(got[4].checkOk);
    EXPECT_EQ(got[5].cmd, 'K');
    // Only the partial frame counts as dropped. The wrong-LRC frame does not.
    EXPECT_EQ(rx.droppedFrames(), 1u);
    // The MODBUS request and its CRC sit between frames, so they arrive byte by byte through
    // outside.
    EXPECT_EQ(outside, hex("00 06 80 00 70 00 84 1B"));
}
