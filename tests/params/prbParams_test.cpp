/*
 * Tests TProbeParams on its own: constructor defaults and table names, and the second-head record
 * Z_Params. Further tests cover app-version numbering and the capability queries based on it,
 * watchdog intervals, the valid data-field set and setters that change other fields. Assign,
 * CopyShared and IsSameAs are checked for what they copy and compare. The text accessors are
 * checked for formatting and parsing under the default locale and a comma-decimal locale, and
 * ConvertEmiss for conversion between temperature-keyed and current-keyed emissivity tables.
 */
#include "params/prbParams.h"
#include "support/commaLocale.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pyrolog::params;

TEST(ProbeParams, DefaultsAndTables) {
    // The ID becomes FProbeID and part of each table name.
    TProbeParams p("COM3");
    EXPECT_EQ(p.FProbeID, "COM3");
    EXPECT_EQ(p.FbaudRate, 115200);
    EXPECT_TRUE(p.FPeakMode);
    EXPECT_EQ(p.FuserRate, 0.1);
    EXPECT_EQ(p.FSwlXoThreshold, 400);
    EXPECT_EQ(p.FModbusAddr, 1);
    EXPECT_TRUE(p.FfitTable->hold);
    EXPECT_EQ(p.FfitTable->name, "Transfer Table for Probe: COM3");
    EXPECT_EQ(p.FIEmissivityTable2->name, "Ch.2 Emissivity(I) Table for Probe: COM3");
    EXPECT_TRUE(p.FemissivityTable->xtemp);
    EXPECT_GT(p.Ftimestamp, 40000); // a date after 2009
    EXPECT_FALSE(p.Z_Params);
}

TEST(ProbeParams, SecondHeadRecord) {
    TProbeParams a("p"), b("p");
    // Setv9Probe(false) creates a second-head record whose own Fv9Probe is true.
    a.Setv9Probe(false);
    ASSERT_TRUE(a.Z_Params);
    EXPECT_TRUE(a.Z_Params->Fv9Probe);
    EXPECT_FALSE(a.Fv9Probe);
    EXPECT_FALSE(a.IsSameAs(b)); // only one has a second head
    // Assign also copies the second-head record, so the two compare equal until the copied head
    // changes.
    b.Assign(a);
    ASSERT_TRUE(b.Z_Params);
    EXPECT_TRUE(a.IsSameAs(b));
    EXPECT_FALSE(b.Z_Params->Z_Params); // a second head has no head of its own
    b.Z_Params->FModbusAddr = 7;
    EXPECT_FALSE(a.IsSameAs(b));
}

TEST(ProbeParams, AppVersion) {
    struct Case {
        uint8_t version;
        fourByteArray fw;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {17, {9, 9, 9, 9}, 10000, "1.x"},           {18, {2, 1, 0, 99}, 20000, "2.x"},
        {18, {2, 1, 1, 0}, 21100, "2.1.1.0, mM1"},  {128, {0, 0, 0, 0}, 0, "0.0.0.0, mM1"},
        {128, {3, 0, 0, 0}, 30000, "3.0.0.0, mM1"},
    };
    for (const auto& c : cases) {
        TProbeParams p("p");
        p.version = c.version;
        p.FMonVersion = "M1";
        p.SetAppVersion(c.fw);
        EXPECT_EQ(p.GetAppVersionNo(), c.number);
        EXPECT_EQ(p.GetAppVersionString(), c.text);
        EXPECT_EQ(p.mergedProbe, c.number > 29999);
    }
}

TEST(ProbeParams, Capabilities) {
    TProbeParams p("p");
    p.version = 128;
    p.Fv9Probe = true;
    p.SetAppVersion({9, 2, 3, 8});
    EXPECT_EQ(p.GetAppVersionNo(), 92308);
    EXPECT_FALSE(p.supports_analog());
    EXPECT_EQ(p.max_depth(), 500);
    EXPECT_TRUE(p.can_support_features());
    p.SetAppVersion({9, 2, 4, 0});
    EXPECT_TRUE(p.supports_analog());
    EXPECT_TRUE(p.supports_analog_watchdog());
    EXPECT_EQ(p.max_depth(), 200);
    EXPECT_EQ(p.limit_depth(300), 200);
    p.FAnalogWatchdogEnabled = true;
    p.FAnalogWatchdogTimeout = 24;
    EXPECT_DOUBLE_EQ(p.min_user_hz(), 0.5);
}

TEST(ProbeParams, MinWatchdogSeconds) {
    TProbeParams p("p");
    // Expected minimum watchdog seconds per user rate: 100 → 0.2, 1 → 1.3, 0.5 → 2.4; rates 0.04,
    // 0 and −1 must throw WdException.
    for (auto [rate, secs] : {std::pair{100.0, 0.2}, {1.0, 1.3}, {0.5, 2.4}}) {
        p.FuserRate = rate;
        EXPECT_DOUBLE_EQ(p.min_wd_sec(), secs) << rate;
    }
    for (double rate : {0.04, 0.0, -1.0}) {
        p.FuserRate = rate;
        try {
            p.min_wd_sec();
            FAIL() << rate;
        } catch (const WdException& e) {
            EXPECT_STREQ(e.what(), "No safe watchdog interval exists for this user rate");
        }
    }
}

TEST(ProbeParams, ValidDataFields) {
    TProbeParams p("p");
    EXPECT_EQ(p.GetValidDataFields(), (TDataFieldSet{dtTemp, dtAmb}));
    // Default fields are temperature and ambient, bits 1 and 32 of the byte form.
    EXPECT_EQ(p.FvalidDataFields.toByte(), 1 | 32);
    p.FPeakMode = false;
    p.Fv9Probe = true;
    p.FBB_Z_Enabled = true;
    p.FsendAmbient = false;
    // With peak mode off, a v9 probe with its second head enabled and ambient off reports both
    // currents.
    EXPECT_EQ(p.GetValidDataFields(), (TDataFieldSet{dtCurrent, dtCurrent2}));
    p.FSwlXo = true;
    // Adding FSwlXo sets the five low bits, 0x1F.
    EXPECT_EQ(p.GetValidDataFields().toByte(), 0x1F);
    p.FsendCurrent = false;
    EXPECT_EQ(p.GetValidDataFields(), (TDataFieldSet{dtTemp}));
    p.FSwlXo = p.Fv9Probe = false;
    EXPECT_EQ(p.GetValidDataFields(), (TDataFieldSet{dtTemp, dtCurrent}));
}

TEST(ProbeParams, SettersWithSideEffects) {
    TProbeParams p("p");
    p.FDebugFlags1 = 0x01;
    p.SetdisableDiodeCorrection(true);
    // Sets bit 0x10 of FDebugFlags1 and clears it again, leaving bit 0x01 as it was.
    EXPECT_EQ(p.FDebugFlags1, 0x11);
    p.SetdisableDiodeCorrection(false);
    EXPECT_EQ(p.FDebugFlags1, 0x01);
    p.SetTransferEndpointExtrapolate(true);
    // Turning transfer extrapolation on clears the fit table's hold flag.
    EXPECT_FALSE(p.FfitTable->hold);
    TProbeParams::setGraphUserRate(10);
    p.SetUserRate(2);
    // FrateRatio = graph rate / user rate = 10 / 2 = 5; the static graph rate is reset to 1
    // afterwards because other tests share it.
    EXPECT_DOUBLE_EQ(p.FrateRatio, 5);
    TProbeParams::setGraphUserRate(1);
}

TEST(ProbeParams, CopyShared) {
    TProbeParams src("s"), dst("d");
    src.FuserRate = 50;
    src.FbaudRate = 9600;
    // CopyShared copies only when dst is a v9 probe with its second head enabled; otherwise the
    // 115200 default stays.
    dst.CopyShared(src);
    EXPECT_EQ(dst.FbaudRate, 115200); // not V9
    dst.Fv9Probe = true;
    dst.CopyShared(src);
    EXPECT_EQ(dst.FbaudRate, 115200); // second head not enabled
    dst.FBB_Z_Enabled = true;
    dst.CopyShared(src);
    EXPECT_EQ(dst.FbaudRate, 9600);
    EXPECT_EQ(dst.FuserRate, 50);
}

TEST(ProbeParams, AssignCopiesAndIsSameAsTolerances) {
    TProbeParams a("a"), b("b");
    a.Setv9Probe(false); // as after identification: both records carry a second head
    a.FcalFactor = 1.25;
    a.FcurrentOffset = 3e-6;
    a.FPeakTypeCode = ptFalling;
    a.strings.probeName = "furnace";
    a.strings.mfgDate = "2001";
    a.FfitTable->add(100, 110);
    a.FfitTable->add(200, 205);
    a.SetTransferEndpointExtrapolate(true);
    a.Dwlq_var_max = 4;
    a.LegoutTempLoss = true;
    a.magicNumber = 0xC0FB;
    a.applyUserEmissToGraph = true;
    b.Assign(a);
    EXPECT_TRUE(b.IsSameAs(a));
    EXPECT_EQ(b.FProbeID, "a");
    // Assign copies the probe ID but each record keeps its own table names; magicNumber and
    // applyUserEmissToGraph are not copied.
    EXPECT_EQ(b.FfitTable->name, "Transfer Table for Probe: b");
    EXPECT_FALSE(b.FfitTable->hold);
    EXPECT_EQ(b.strings.mfgDate, "2001");
    EXPECT_EQ(b.magicNumber, 0);
    EXPECT_FALSE(b.applyUserEmissToGraph);

    // IsSameAs tolerances: a cal factor off by 5e-9 still matches, FMaxTemp and mfgDate are
    // ignored, a 1e-12 offset change is detected, and the user rate must match to the last bit.
    b.FcalFactor += 5e-9; // inside the tolerance
    b.FMaxTemp = 99;      // not compared
    b.strings.mfgDate = "x";
    EXPECT_TRUE(b.IsSameAs(a));
    b.FcurrentOffset += 1e-12;
    EXPECT_FALSE(b.IsSameAs(a));
    b.FcurrentOffset = a.FcurrentOffset;
    b.FuserRate = std::nextafter(a.FuserRate, 1.0); // compared exactly
    EXPECT_FALSE(b.IsSameAs(a));
}

TEST(ProbeParams, UseDefaultsKeepsCurrentOffForRatioProbes) {
    TProbeParams p("p");
    p.FdwlMode = true;
    p.FsendCurrent = true;
    p.FcurrentOffset = 1e-6;
    p.FModbusAddr = 9;
    // For a ratio probe, UseDefaults turns current output and fit off and zeroes the offset, but
    // keeps the Modbus address.
    p.UseDefaults();
    EXPECT_FALSE(p.FsendCurrent);
    EXPECT_EQ(p.FcurrentOffset, 0);
    EXPECT_FALSE(p.FenableFit);
    EXPECT_EQ(p.FModbusAddr, 9);
}

TEST(ProbeParams, TextProperties) {
    TProbeParams p("p");
    p.FcalFactor = 1.5;
    // At least one decimal and up to six significant digits: 2 → "2.0", 0.12345678 → "0.123457".
    EXPECT_EQ(p.CalFactorStr(), "1.5");
    p.FcalFactor = 2;
    EXPECT_EQ(p.CalFactorStr(), "2.0");
    p.FcalFactor = 0.12345678;
    EXPECT_EQ(p.CalFactorStr(), "0.123457");
    p.FcurrentOffset = -1.5e-5;
    // Offsets use one decimal in exponent form, zero as "0.0E+00".
    EXPECT_EQ(p.currentOffsetStr(), "-1.5E-05");
    p.FcurrentOffset = 0;
    EXPECT_EQ(p.currentOffsetStr(), "0.0E+00");
    // A comma decimal is accepted; a bad string throws and keeps the previous value.
    p.setRadianceStr("0,85");
    EXPECT_EQ(p.Fradiance, 0.85);
    EXPECT_THROW(p.setRadianceStr("abc"), EParamsError);
    EXPECT_EQ(p.Fradiance, 0.85);
    EXPECT_THROW(p.setBaudRateStr("96OO"), EParamsError);
    // A fraction is parsed to 0.2 and shown back as "1/5".
    p.setUserRateStr("1/5");
    EXPECT_DOUBLE_EQ(p.FuserRate, 0.2);
    EXPECT_EQ(p.UserRateStr(), "1/5");
    p.SetUserRate(0.25);
    // 0.25 shows as "0.2", rounding the half to even.
    EXPECT_EQ(p.UserRateStr(), "0.2"); // one decimal below 1, halves to even
    p.SetUserRate(100);
    EXPECT_EQ(p.UserRateStr(), "100");

    pyrolog::test::CommaLocale comma;
    // Under the comma locale output keeps dots; the test is skipped where the locale is missing.
    if (!comma.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    p.FcalFactor = 2;
    p.FcurrentOffset = -1.5e-5;
    p.SetUserRate(0.5);
    EXPECT_EQ(p.CalFactorStr(), "2.0");
    EXPECT_EQ(p.currentOffsetStr(), "-1.5E-05");
    EXPECT_EQ(p.UserRateStr(), "1/2");
    p.SetUserRate(0.7);
    EXPECT_EQ(p.UserRateStr(), "0.7");
}

TEST(ProbeParams, ConvertEmissBothDirections) {
    TI2TTable i2t("I2T");
    i2t.assignRows({{1e-9, 500, 0}, {1e-7, 900, 0}, {1e-5, 1300, 0}});
    TProbeParams p("p");
    p.version = 18;
    p.FemissivityTable->assignRows({{700, 0.5, 0}, {1100, 0.8, 0}});
    // From version 18, temperatures are converted to currents through the I2T table: 700 is
    // halfway between 500 and 900, giving 1e-9 + 0.5 × (1e-7 − 1e-9) = 5.05e-8, while Y is kept.
    p.ConvertEmiss(i2t);
    ASSERT_EQ(p.FIEmissivityTable->Count(), 2);
    EXPECT_NEAR(p.FIEmissivityTable->Get(0).X, 5.05e-8, 1e-15);
    EXPECT_EQ(p.FIEmissivityTable->Get(0).Y, 0.5);

    TProbeParams legacy("l");
    legacy.version = 17;
    legacy.FIEmissivityTable->assignRows({{5e-10, 0.5, 0}, {8e-8, 0.8, 0}});
    // Version 17 converts the other way: currents 5e-10 and 8e-8 are expected to become
    // temperatures 500 and 900.
    legacy.ConvertEmiss(i2t);
    ASSERT_EQ(legacy.FemissivityTable->Count(), 2);
    EXPECT_DOUBLE_EQ(legacy.FemissivityTable->Get(0).X, 500);
    EXPECT_DOUBLE_EQ(legacy.FemissivityTable->Get(1).X, 900);
}

TEST(ProbeParams, DebugFlagNames) {
    // Looked up by flag index; an index without a name gives an empty string.
    EXPECT_STREQ(debugFlagName(4), "Disable Photodiode Correction");
    EXPECT_STREQ(debugFlagName(10), "");
    EXPECT_STREQ(debugFlagName(14), "Ramp Temperature 512 -> 1024");
}
