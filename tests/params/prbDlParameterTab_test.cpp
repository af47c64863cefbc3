/*
 * Exercises TDlParameterTab against TProbeParams: hand-built current and legacy images are decoded
 * and checked field by field, and signature and version pairings are accepted or refused.
 * Malformed images, bad baud rates and user rates outside the accepted range must throw before the
 * record changes. A seeded random generator fills records for five layout versions and round-trips
 * them through compress and decompress. Further tests cover writer refusals, the TDlTab helpers
 * (padding, string reads, file-size and device checks) and the byte layout of the soft-parameter
 * message. testI2T supplies the I2T table that decompress takes as its second argument.
 */
#include "imageBytes.h"

#include "params/Float48.h"
#include "params/prbDlParameterTab.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace pyrolog::params;

namespace {

// Function-local static filled once and shared by every test; its first and last temperatures, 250
// and 1800, are what the short-tail test expects as FMinTemp and FMaxTemp.
TI2TTable& testI2T() {
    static TI2TTable t("I2T");
    if (t.Count() == 0) t.assignRows({{1e-12, 250, 0}, {1e-9, 600, 0}, {1e-5, 1800, 0}});
    return t;
}

// A current (version 18) image of a single-channel probe, ending right after its strings.
ImageBytes singleChannelImage(int sigHi = 0xC0, int sigLo = 0xFB, int version = 18) {
    ImageBytes im;
    // Signature, version and a zero timestamp, then one byte that BadImagesChangeNothing
    // overwrites as a baud-rate code.
    im.u8({sigHi, sigLo, version}).u8(f48::zero).u8({1});
    // Option bytes; HandWrittenCurrentImageWithShortTail expects 115200 baud, the flags it lists
    // and Modbus address 5 from them.
    im.u8({0x37, 0x41, 0x01, 0x04, 0x03, 0x00, 0x05});
    // Cal factor 2, radiance 0.5, user rate 10 and current threshold 1, in the order that test
    // reads them back; the user rate lands at byte offset 26, which the rate tests overwrite.
    im.u8(f48::two).u8(f48::half).u8(f48::ten).u8(f48::one).u8(f48::one).u8(f48::two);
    im.u8(f48::zero).zeros(64);
    // Fit table of two rows, (100, 110) and (200, 205), each stored with slope zero; the reader
    // recomputes (205 − 110) / (200 − 100) = 0.95.
    im.u8({2}).u8(f48::hundred).u8(f48::h110).u8(f48::zero);
    im.u8(f48::h200).u8(f48::h205).u8(f48::zero);
    im.u8({0});
    // One-row emissivity table.
    im.u8({1}).u8(f48::hundred).u8(f48::half).u8(f48::zero);
    im.u8({0}).u8({0});
    // The fourth string is the probe name; the image stops after twelve strings, so every later
    // field takes its default.
    im.str("M1").str("P2").str("S3").str("furnace");
    for (int i = 0; i < 8; ++i)
        im.str("");
    return im;
}

} // namespace

TEST(ParameterImage, HandWrittenCurrentImageWithShortTail) {
    const auto im = singleChannelImage();
    TDlParameterTab tab(im.b);
    TProbeParams p("p");
    tab.decompress(p, testI2T());
    EXPECT_EQ(p.magicNumber, 0xC0FB);
    EXPECT_EQ(p.version, 18);
    EXPECT_EQ(p.FbaudRate, 115200);
    EXPECT_TRUE(p.FsendTemp && p.FsendCurrent && p.FsendAmbient && p.FenableFit &&
                p.FenableEmissivity);
    EXPECT_FALSE(p.FenableVDepth || p.EmEndpointExtrapolate || p.FTransferEndpointExtrapolate);
    EXPECT_TRUE(p.FfitTable->hold);
    EXPECT_TRUE(p.send9sOnMaxI2T);
    EXPECT_TRUE(p.FEnableCurrentOffset);
    EXPECT_FALSE(p.FBB_Z_Enabled);
    EXPECT_TRUE(p.FanalogMode);
    EXPECT_TRUE(p.FPeakMode);
    EXPECT_FALSE(p.FAutoEmiss); // byte E only counts for ratio probes
    EXPECT_EQ(p.FModbusAddr, 5);
    EXPECT_EQ(p.FcalFactor, 2);
    EXPECT_EQ(p.Fradiance, 0.5);
    EXPECT_EQ(p.FuserRate, 10);
    EXPECT_EQ(p.FcurrentThreshold, 1);
    EXPECT_EQ(p.FcurrentOffset, 0);
    ASSERT_EQ(p.FfitTable->Count(), 2);
    EXPECT_EQ(p.FfitTable->Get(1).Y, 205);
    EXPECT_DOUBLE_EQ(p.FfitTable->Get(0).slope, 0.95); // recalculated, not the stored 0
    ASSERT_EQ(p.FemissivityTable->Count(), 1);
    EXPECT_EQ(p.strings.probeName, "furnace");
    EXPECT_EQ(p.strings.mfgDate, "");
    // The tail the image did not carry.
    EXPECT_EQ(p.FPeakTriggerTemp1, 0);
    EXPECT_EQ(p.FPeakTriggerTemp2, 0);
    EXPECT_EQ(p.FPeakIgnorePoints, 0);
    EXPECT_EQ(p.FPeakIgnorePoints2, 0);
    EXPECT_EQ(p.FPeakTypeCode, 0);
    // Defaults for the tail the image did not carry.
    EXPECT_EQ(p.FVarNPoints, 1000);
    EXPECT_EQ(p.FPeakCountCap, 1000);
    EXPECT_EQ(p.FAnalogWatchdogTimeout, 2);
    // Temperature limits come from the I2T table passed in: its first and last temperatures.
    EXPECT_EQ(p.FMinTemp, 250);
    EXPECT_EQ(p.FMaxTemp, 1800);
    EXPECT_FALSE(p.Z_Params); // decoding adds no second head
}

TEST(ParameterImage, HandWrittenLegacyImageInvertsEmissivity) {
    ImageBytes im;
    // Legacy version 16 header.
    im.u8({0xC0, 0xFB, 16}).u8(f48::zero).u8({11});
    im.u8({0x07 | 0x08}); // sends all three, LTSA off, diode correction off (bit 7 clear)
    im.u8(f48::one).u8(f48::one).u8(f48::ten).u8(f48::zero).u8(f48::one).u8(f48::one);
    im.u8({0}).u8({0});
    im.u8({1}).u8(f48::one).u8(f48::two).u8(f48::zero); // emissivity 0.5 stored as 1/0.5
    for (int i = 0; i < 12; ++i)
        im.str(i == 3 ? "old" : "");
    im.u8({0x21, 0x03, 0x00});
    // One-row analog voltage table.
    im.u8({1}).u8(f48::hundred).u8(f48::ten).u8(f48::zero);
    im.u8({0});
    TProbeParams p("p");
    p.FVarMode = true;
    TDlParameterTab(im.b).decompress(p, testI2T());
    EXPECT_EQ(p.FbaudRate, 9600);
    EXPECT_FALSE(p.FEnableLTSA);
    EXPECT_TRUE(p.FdisableDiodeCorrection);
    EXPECT_EQ(p.FDebugFlags1 & 0x10, 0x10);
    ASSERT_EQ(p.FIEmissivityTable->Count(), 1);
    EXPECT_EQ(p.FIEmissivityTable->Get(0).Y, 0.5);
    EXPECT_EQ(p.strings.probeName, "old");
    EXPECT_TRUE(p.send9sOnMaxI2T);
    EXPECT_TRUE(p.FTransferEndpointExtrapolate);
    EXPECT_TRUE(p.FanalogMode && p.FanalogCurrent);
    ASSERT_EQ(p.FAnalogVoltageTable->Count(), 1);
    // Version 16 reports app version 10000 whatever firmware bytes it holds.
    EXPECT_EQ(p.GetAppVersionNo(), 10000);
    // Legacy probes have no peak or variance mode, whatever the record held before.
    EXPECT_FALSE(p.FPeakMode);
    EXPECT_FALSE(p.FVarMode);
    // Without the analog module the image ends after the option byte.
    im.b.resize(im.b.size() - 2 - 16 - 1);
    TProbeParams q("q");
    TDlParameterTab(im.b).decompress(q, testI2T(), false);
    EXPECT_FALSE(q.FanalogMode);
    EXPECT_TRUE(q.send9sOnMaxI2T);
}

TEST(ParameterImage, SignatureAndVersion) {
    struct Case {
        int hi, lo, version;
        bool ok;
    };
    // 0xC0 0xFB is accepted with 18 and refused with 128, 0xD0 0x0D the other way round, and other
    // signatures pass with versions 19 and 200.
    for (const Case& c :
         {Case{0xC0, 0xFB, 18, true}, Case{0xD0, 0x0D, 18, false}, Case{0xD0, 0x0D, 128, true},
          Case{0xC0, 0xFB, 128, false}, Case{0x12, 0x34, 19, true}, Case{0x12, 0x34, 200, true}}) {
        const auto im = singleChannelImage(c.hi, c.lo, c.version);
        TProbeParams p("p");
        // Sentinel value: a refused image must leave it at 77.
        p.FModbusAddr = 77;
        if (c.ok) {
            EXPECT_NO_THROW(TDlParameterTab(im.b).decompress(p, testI2T())) << c.version;
            // The two signature bytes are stored high byte first: 0xD0, 0x0D gives 0xD00D.
            EXPECT_EQ(p.magicNumber, c.hi << 8 | c.lo);
        } else {
            try {
                TDlParameterTab(im.b).decompress(p, testI2T());
                ADD_FAILURE() << c.version;
            } catch (const EParamsError& e) {
                EXPECT_STREQ(e.what(), "Parameter block is invalid");
            }
            EXPECT_EQ(p.FModbusAddr, 77);
        }
    }
}

TEST(ParameterImage, BadImagesChangeNothing) {
    const auto good = singleChannelImage();
    // Each bad image must throw exactly the given message and leave both the seeded Modbus address
    // and the one-row fit table in place.
    auto check = [](std::vector<uint8_t> bytes, const char* message) {
        TProbeParams p("p");
        p.FModbusAddr = 77;
        p.FfitTable->add(1, 2);
        try {
            TDlParameterTab(bytes).decompress(p, testI2T());
            ADD_FAILURE() << message;
        } catch (const EParamsError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(p.FModbusAddr, 77);
        EXPECT_EQ(p.FfitTable->Count(), 1);
    };
    auto truncated = good.b;
    truncated.resize(130); // inside the tables
    check(truncated, "Read beyond end of buffer");
    auto badBaud = good.b;
    // Byte 8 is read as a baud-rate code; 3 is refused, and the message carries the raw code.
    badBaud[8] = 3;
    check(badBaud, "Invalid baud rate (3) in parameter block");
    check({}, "Read beyond end of buffer");
    auto huge = good.b;
    huge.resize(size_t(kMaxImageSize) + 1);
    // The reported size, 65537, is kMaxImageSize + 1.
    check(huge, "Parameter block is too big (65537 bytes)");
    // A user rate no probe logs at would give negative or undefined time steps downstream.
    for (double rate : {-1000.0, 0.0, 1e-7, 2e5, 1e18}) {
        auto bad = good.b;
        const TFloat48 f = toFloat48(rate);
        std::copy(f.begin(), f.end(), bad.begin() + 26);
        // The message formats the rate with %g, so 1e-7 appears as 1e-07.
        check(bad, fmt("Invalid user rate (%g readings/s) in parameter block", rate).c_str());
    }
}

TEST(ParameterImage, UserRateLimitsAreAccepted) {
    // Both ends are accepted: 1/1209600 at the low end and 100000 at the high end, while 1e-7 and
    // 2e5 are refused in BadImagesChangeNothing.
    for (double rate : {1.0 / 1209600, 1.0 / 60, 1000.0, 100000.0}) {
        auto im = singleChannelImage();
        const TFloat48 f = toFloat48(rate);
        std::copy(f.begin(), f.end(), im.b.begin() + 26);
        TProbeParams p("p");
        EXPECT_NO_THROW(TDlParameterTab(im.b).decompress(p, testI2T())) << rate;
    }
}

namespace {

// Rounds a value through Float48 so that it survives an image unchanged and can be compared
// exactly.
double representable(double v) {
    return fromFloat48(toFloat48(v));
}

// Fills 0 to maxRows rows; each X exceeds the one before by 0.1 to 1.0 times |x0| (or 1 when x0 is
// zero). The default of eight stays within the writer's limit, since nine rows are refused.
void randomTable(std::mt19937& rng, TLookupTable& t, double x0, double yScale, int maxRows = 8) {
    std::uniform_int_distribution<int> count(0, maxRows);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    std::vector<TLookupEntry> rows;
    double x = x0;
    for (int i = count(rng); i > 0; --i) {
        x = representable(x + u(rng) * std::fabs(x0 == 0 ? 1 : x0));
        rows.push_back({x, representable(u(rng) * yScale), 0});
    }
    t.assignRows(rows);
}

// Fills a record with random values that the given layout version can carry; the fields depending
// on version or mode are set so that the round trip can compare them.
void randomRecord(std::mt19937& rng, TProbeParams& p, uint8_t version) {
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    auto val = [&](double lo, double hi) {
        return representable(std::uniform_real_distribution<double>(lo, hi)(rng));
    };
    auto u16 = [&] { return std::uniform_int_distribution<int>(0, 65535)(rng); };
    static const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    p.version = version;
    // Pairs each version with a signature the reader accepts: 0xD00D for 128, 0xC0FB up to 18, and
    // 0xBEEF above 18.
    p.magicNumber = version == 128 ? 0xD00D : version <= 18 ? 0xC0FB : 0xBEEF;
    p.SetAppVersion(
        {uint8_t(rng() % 10), uint8_t(rng() % 10), uint8_t(rng() % 10), uint8_t(rng() % 100)});
    p.Setv9Probe(coin());
    p.FbaudRate = rates[rng() % 9];
    p.FsendTemp = coin();
    p.FsendCurrent = coin();
    p.FsendAmbient = coin();
    p.FEnableCurrentOffset = version > 17;
    p.FEnableLTSA = coin();
    p.FenableFit = coin();
    p.FenableVDepth = coin();
    p.FenableEmissivity = coin();
    // Diode correction is randomized only for versions up to 17; for others it stays off.
    p.SetdisableDiodeCorrection(version <= 17 && coin());
    p.FanalogMode = coin();
    p.FanalogCurrent = coin();
    p.FAnalogWatchdogEnabled = coin();
    // Timeout in 2..255.
    p.FAnalogWatchdogTimeout = uint8_t(2 + rng() % 254);
    p.FcalFactor = val(0.5, 2);
    p.Fradiance = val(0.01, 1);
    p.FuserRate = val(0.01, 1000);
    p.FcurrentThreshold = val(1e-9, 1e-3);
    p.FcurrentOffset = val(-1e-4, 1e-4);
    p.SetTransferEndpointExtrapolate(coin());
    p.EmEndpointExtrapolate = coin();
    p.send9sOnMaxI2T = coin();
    p.FModbusAddr = uint8_t(1 + rng() % 255);
    p.FdualHead = coin();
    p.FrangeOnDiode1 = coin();
    p.FrangeOnDiode2 = coin();
    p.FAvgBandwidth = coin();
    p.FBB_Z_Enabled = coin();
    p.FdwlMode = coin();
    p.FPeakMode = coin();
    p.FPeakAverage = coin();
    p.FVarMode = coin();
    // Ratio-mode fields are randomized only when FdwlMode is set.
    if (p.FdwlMode) {
        p.FAutoEmiss = coin();
        p.FAllowCrossover = coin();
        p.FcrossoverOnChan1 = coin();
        p.FDwlEmiss = coin();
        p.FCrossTemp = val(300, 1500);
        p.FCurrentFloor = val(1e-12, 1e-9);
    }
    if (p.FdualHead) {
        // The image carries fixed channel-2 constants.
        p.FcalFactor2 = p.Fradiance2 = 1;
        p.FcurrentThreshold2 = 0;
        // Channel-2 offset is zero unless the version is 128 or the app version number is at least
        // 2311.
        p.FcurrentOffset2 = (version != 128 && p.GetAppVersionNo() < 2311) ? 0 : val(-1e-4, 1e-4);
    }
    p.FPeakTriggerTemp1 = val(-100, 2000);
    p.FPeakTriggerTemp2 = val(-100, 2000);
    p.FPeakIgnorePoints = u16();
    p.FPeakIgnorePoints2 = u16();
    p.FPeakTypeCode = uint8_t(rng() % 4);
    p.FPeakCapCountFlag = coin();
    p.FVarNPoints = u16();
    p.FPeakCountCap = uint16_t(u16());
    for (int i = 0; i < TStringBlock::Count; ++i)
        p.strings[i] = std::string(rng() % 12, char('A' + rng() % 26));
    randomTable(rng, *p.FfitTable, 100, 1500);
    randomTable(rng, *p.FvdepthTable, 100, 100);
    randomTable(rng, *p.FemissivityTable, 200, 1);
    randomTable(rng, *p.FemissivityTable1, 200, 1);
    randomTable(rng, *p.FemissivityTable2, 200, 1);
    randomTable(rng, *p.FfitTable2, 100, 1500);
    randomTable(rng, *p.FIEmissivityTable, 1e-9, 1);
    randomTable(rng, *p.FAnalogVoltageTable, 100, 10);
    randomTable(rng, *p.FAnalogCurrentTable, 100, 20);
    // Tables the layout does not carry for this kind of probe.
    if (!p.FdwlMode) p.FemissivityTable1->Clear();
    if (!(p.FdwlMode || (p.FdualHead && p.Fv9Probe))) {
        p.FfitTable2->Clear();
        p.FemissivityTable2->Clear();
    }
}

} // namespace

TEST(ParameterImage, RandomRecordsRoundTripInEveryLayout) {
    // A fixed seed makes every run produce the same 300 records.
    std::mt19937 rng(2024);
    for (uint8_t version : {uint8_t(18), uint8_t(128), uint8_t(19), uint8_t(17), uint8_t(3)}) {
        for (int i = 0; i < 60; ++i) {
            SCOPED_TRACE(testing::Message() << "version " << int(version) << " record " << i);
            TProbeParams orig("p");
            randomRecord(rng, orig, version);
            // Writer with 1024 bytes of room; each image must fit.
            TDlParameterTab out(1024);
            out.compress(orig);
            const auto bytes = out.bytes();
            ASSERT_LE(bytes.size(), 1024u);

            TProbeParams back("p");
            // The reader is given the same app version, v9 flag and version that the writer had
            // before it decodes.
            back.SetAppVersion(orig.FappVersion);
            back.Setv9Probe(orig.Fv9Probe);
            back.version = version;
            TDlParameterTab(bytes).decompress(back, testI2T());
            EXPECT_EQ(back.magicNumber, orig.magicNumber);
            // compress stamps orig.Ftimestamp; the stamp is read back within 1e-4 of it.
            EXPECT_NEAR(back.Ftimestamp, orig.Ftimestamp, 1e-4);
            EXPECT_TRUE(back.strings == orig.strings);
            EXPECT_EQ(back.FcurrentThreshold, orig.FcurrentThreshold);
            if (version > 17) {
                // Everything the current layout carries, compared as the screens compare.
                back.FDebugFlags1 = orig.FDebugFlags1;
                EXPECT_TRUE(back.IsSameAs(orig));
                EXPECT_EQ(back.FAnalogWatchdogTimeout, orig.FAnalogWatchdogTimeout);
            } else {
                // Legacy layouts are compared field by field.
                EXPECT_EQ(back.FbaudRate, orig.FbaudRate);
                EXPECT_EQ(back.FsendTemp, orig.FsendTemp);
                EXPECT_EQ(back.FEnableLTSA, orig.FEnableLTSA);
                EXPECT_EQ(back.FdisableDiodeCorrection, orig.FdisableDiodeCorrection);
                EXPECT_EQ(back.FenableEmissivity, orig.FenableEmissivity);
                EXPECT_EQ(back.FcalFactor, orig.FcalFactor);
                EXPECT_EQ(back.FuserRate, orig.FuserRate);
                EXPECT_EQ(back.EmEndpointExtrapolate, orig.EmEndpointExtrapolate);
                EXPECT_EQ(back.FTransferEndpointExtrapolate, orig.FTransferEndpointExtrapolate);
                EXPECT_EQ(back.FanalogCurrent, orig.FanalogCurrent);
                EXPECT_TRUE(back.FfitTable->IsSameAs(*orig.FfitTable));
                EXPECT_TRUE(back.FAnalogCurrentTable->IsSameAs(*orig.FAnalogCurrentTable));
                ASSERT_EQ(back.FIEmissivityTable->Count(), orig.FIEmissivityTable->Count());
                // Legacy images hold inverse emissivities, so values are compared within 1e-9
                // rather than exactly.
                for (int r = 0; r < back.FIEmissivityTable->Count(); ++r)
                    EXPECT_NEAR(back.FIEmissivityTable->Get(r).Y, orig.FIEmissivityTable->Get(r).Y,
                                1e-9);
            }
        }
    }
}

TEST(ParameterImage, WriterRefusals) {
    TProbeParams p("p");
    p.version = 18;
    // Nine rows: one more than the eight a table may hold.
    for (int i = 0; i < 9; ++i)
        p.FvdepthTable->add(100.0 + i, 5);
    TDlParameterTab t(1024);
    EXPECT_THROW(
        try { t.compress(p); } catch (const EParamsError& e) {
            EXPECT_STREQ(e.what(), "Too many entries in parameter table");
            throw;
        },
        EParamsError);
    TProbeParams q("q");
    q.version = 18;
    q.FbaudRate = 12345;
    // A refused compress must leave the timestamp unchanged.
    const double stamp = q.Ftimestamp;
    try {
        TDlParameterTab(1024).compress(q);
        ADD_FAILURE();
    } catch (const EParamsError& e) {
        EXPECT_STREQ(e.what(), "Invalid baud rate 12345");
    }
    EXPECT_EQ(q.Ftimestamp, stamp);
    q.FbaudRate = 9600;
    // 70000 does not fit the 16-bit field.
    q.FPeakIgnorePoints = 70000;
    EXPECT_THROW(TDlParameterTab(1024).compress(q), EParamsError);
    q.FPeakIgnorePoints = 0;
    // 40 bytes cannot hold the record.
    EXPECT_THROW(TDlParameterTab(40).compress(q), EParamsError); // "Download Table Overflow"
    TLookupTable nine;
    for (int i = 0; i < 9; ++i)
        nine.add(i + 1.0, 1);
    // wrTable on its own also refuses nine rows.
    EXPECT_THROW(TDlParameterTab(1024).wrTable(nine), EParamsError);
}

TEST(ParameterImage, MakeEvenAndStrings) {
    TDlTab t(16);
    t.wr8(1);
    // Pads an odd size to even; a second call at size 2 adds nothing.
    t.MakeEven();
    EXPECT_EQ(t.size(), 2);
    t.MakeEven();
    EXPECT_EQ(t.size(), 2);
    std::vector<uint8_t> longText(1100, 'a');
    TDlTab r(longText);
    // A 1100-byte string is cut to 1023 characters while the reader advances 1024 bytes.
    EXPECT_EQ(r.rdString().size(), 1023u);
    EXPECT_EQ(r.bytesRead(), 1024);
    // An image file is read no further than the largest image; a device is not read at all.
    pyrolog::test::TempDir dir;
    dir.write("image.bin", std::string(1025, 'x'));
    const std::pair<std::string, std::string> refused[] = {
        {dir.file("image.bin"), "The file is too big."},
        {"/dev/zero", "The file /dev/zero is a device, not a regular file"}};
    for (const auto& [path, message] : refused) {
        try {
            r.ReadFromFile(path);
            ADD_FAILURE() << path;
        } catch (const EParamsError& e) {
            // Messages are compared exactly.
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(SoftParameterMessage, CurrentLayout) {
    TProbeParams p("p");
    p.version = 128;
    p.SetAppVersion({3, 0, 0, 0});
    p.FdwlMode = true;
    p.FcalFactor = 1.5;
    // Current offset at byte 54 (6 + 6 × 8), checked byte by byte below.
    p.FcurrentOffset = 0; // sent as eight zero bytes, also as -0
    p.FDebugFlags1 = 0x11;
    TDlParameterTab t(1024);
    t.formatSoftParmMsg(p, true, true);
    const auto b = t.bytes();
    // flags(6) + 7 doubles + E,0,cross + 5 doubles + trigger,16 + floor + merged tail (8+2+1+2+2+1)
    EXPECT_EQ(b.size(), size_t(6 + 56 + 10 + 40 + 10 + 8 + 16));
    // Bit 0x20 of byte 1 is set when the second-head flag is passed.
    EXPECT_EQ(b[1] & 0x20, 0x20); // second-head message
    // Byte 4 carries FDebugFlags1.
    EXPECT_EQ(b[4], 0x11);
    double cal;
    std::memcpy(&cal, &b[6], 8); // little-endian doubles, the host order of the test machine
    EXPECT_EQ(cal, 1.5);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[size_t(6 + 48 + i)], 0);
    p.FuserRate = 0;
    // A user rate of zero is refused when the message is built.
    EXPECT_THROW(TDlParameterTab(1024).formatSoftParmMsg(p, false, false), EParamsError);

    TProbeParams legacy("l");
    legacy.version = 17;
    TDlParameterTab l(1024);
    l.formatSoftParmMsg(legacy, false, false);
    // Legacy message: 1 + 48 + 3 = 52 bytes.
    EXPECT_EQ(l.size(), 1 + 48 + 3);
}
