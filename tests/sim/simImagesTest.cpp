// EEPROM contents built from the probe descriptions, against worked byte images.
#include "sim/simImages.h"
#include "hostPort.h"

#include <gtest/gtest.h>

using namespace pyrolog::sim;
using simtest::hex;

namespace {
// Copies n bytes starting at `at`; at + n must not exceed mem.size().
Bytes slice(const Bytes& mem, size_t at, size_t n) {
    return Bytes(mem.begin() + static_cast<long>(at), mem.begin() + static_cast<long>(at + n));
}
} // namespace

TEST(SimImages, DualEepromProbeImagesMatchTheWorkedExample) {
    const TEeproms e = buildEeproms(probeProfile("swl"));
    // mem is indexed by EEPROM number, and the first EEPROM is mem[1], matching header(2, …) below
    // for the second.
    const Bytes& m = e.mem[1];
    EXPECT_EQ(slice(m, 0, 8), hex("00 08 00 A2 FF 00 00 F4"));
    EXPECT_EQ(slice(m, 8, 48), hex("CA 1B 12 4F 61 D8 00 00 00 0F 1D EA DC 7D E4 49"
                                   "2C 00 00 00 20 4D 9F 80 5B 49 5E 00 00 00 22 4A"
                                   "C6 1D 96 49 90 00 00 00 24 03 4C A5 12 49 C2 00"));
    EXPECT_EQ(slice(m, 0x98, 0x12), hex("F3 4A DB 00 00 00 2C 7E DD 27 37 4A F4 00 00 00 00 00"));
    EXPECT_EQ(m[0xAA], 0xFF);
    const Bytes par = hex("D0 0D 80 4F 61 D8 00 00 01 27 40 00 00 00 00 01"
                          "40 00 00 00 00 40 00 00 00 00 43 40 00 00 00 3C"
                          "99 99 99 99 32 A3 6E 2E B1 40 00 00 00 00 00 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          "00 00 00 00 00 01 49 F4 00 00 00 3F E6 66 66 66"
                          "00 00 00 00 00 00 00 50 58 2D 31 30 30 30 00 50"
                          "4E 2D 34 37 31 31 00 53 4E 31 32 33 34 35 00 46"
                          "75 72 6E 61 63 65 20 31 00 36 30 30 00 31 2E 30"
                          "75 6D 00 33 30 30 6D 6D 00 33 6D 6D 00 32 30 32"
                          "34 2D 30 31 2D 31 35 00 4D 30 30 31 32 33 34 35"
                          "00 48 57 32 00 32 30 32 33 2D 31 32 2D 30 31 00"
                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"
                          "E8 03 E8 02");
    // The size check keeps a mis-typed table from being blamed on the image.
    ASSERT_EQ(par.size(), 244u);
    EXPECT_EQ(slice(m, 0xFF00, 244), par);
    // The 244-byte parameter block starts at 0xFF00, so 0xFF00 + 244 = 0xFFF4, the first byte
    // after it, which must read 0xFF.
    EXPECT_EQ(m[0xFFF4], 0xFF);
    // Second EEPROM: same layout, the serial marked as the second head's.
    const TDataHeader h2 = e.header(2, 0);
    // The second EEPROM's header sits at address 0, and its calibration starts right after the
    // 8-byte header, at 8.
    EXPECT_EQ(h2.calAddr, 8);
    // The true argument selects the dual-EEPROM reading of the parameter block, as for the swl
    // profile.
    const auto p2 = parseParameterImage(slice(e.mem[2], h2.parAddr, h2.parSize), true);
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->strings[2], "SN12345-Z");
}

TEST(SimImages, Monitor23ProbeKeepsItsHeaderAt8000) {
    const TEeproms e = buildEeproms(probeProfile("mon23"));
    // This profile's 8-byte header sits at 0x8000, so its calibration starts at 0x8008. Its
    // parameter block still starts at 0xFF00.
    EXPECT_EQ(slice(e.mem[1], 0x8000, 8), hex("80 08 00 A2 FF 00 00 F4"));
    EXPECT_EQ(slice(e.mem[1], 0xFF00, 3), hex("C0 FB 12"));
    EXPECT_EQ(slice(e.mem[1], 0x8008, 3), hex("CA 1B 12"));
}

TEST(SimImages, ImagesReadBackForEveryProfile) {
    for (const char* name : {"swl", "dwl", "dualhead", "peak", "variance", "mon23", "legacy"}) {
        SCOPED_TRACE(name);
        const TSimProbeDescription d = probeProfile(name);
        const TEeproms e = buildEeproms(d);
        // Each profile gives its own header address, and the calibration and parameter blocks are
        // read from the addresses and sizes stored in that header.
        const TDataHeader h = e.header(1, d.headerAddr());
        std::string err;
        const auto cal = parseCalibrationImage(e.read(1, h.calAddr, h.calSize), &err);
        ASSERT_TRUE(cal) << err;
        EXPECT_EQ(cal->ch1.size(), d.cal.ch1.size());
        const auto p = parseParameterImage(e.read(1, h.parAddr, h.parSize), d.dualEeprom(), &err);
        ASSERT_TRUE(p) << err;
        EXPECT_EQ(p->userRate, d.params.userRate);
        EXPECT_EQ(p->flagA, d.params.flagA);
        EXPECT_EQ(p->flagD, d.params.flagD);
        // Legacy parameter images are expected to read back 1000 for varNPoints, not the profile's
        // value.
        EXPECT_EQ(p->varNPoints, d.params.legacy() ? 1000u : d.params.varNPoints);
        EXPECT_EQ(p->strings[3], "Furnace 1");
        EXPECT_NEAR(p->emissivity.at(0).y, 0.95, 1e-9);
    }
}

TEST(SimImages, ParameterImageSignatureAndTolerantTail) {
    TSimParams p = probeProfile("swl").params;
    Bytes image = buildParameterImage(p, 45292.0, true);
    // Version 18 with the merged signature is refused, 19 is read whatever the signature.
    Bytes wrong = image;
    // Byte 2 of the image holds the version. Here only that byte changes between the refused copy
    // and the accepted one.
    wrong[2] = 18;
    std::string err;
    EXPECT_FALSE(parseParameterImage(wrong, true, &err));
    EXPECT_EQ(err, "Parameter block is invalid");
    wrong[2] = 19;
    EXPECT_TRUE(parseParameterImage(wrong, true));
    // Cut inside the tail: the missing groups take their defaults.
    Bytes cut(image.begin(), image.end() - 5);
    const auto q = parseParameterImage(cut, true);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->varNPoints, 1000u);
    EXPECT_EQ(q->peakCountCap, 1000u);
    EXPECT_EQ(q->watchdogTimeout, 2);
}
