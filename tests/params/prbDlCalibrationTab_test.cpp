/*
 * Builds calibration images byte by byte with ImageBytes and checks how
 * TDlCalibrationTab::decompress fills TCalTables. Current images carry one I2T row block per
 * channel. Legacy images (versions 16 and 17) carry a range record, dark counts, alignment, cap
 * values, a single I2T table and a correction block. The failure cases check that a wrong
 * signature and version pairing, a truncated image or an integer count outside int32 throws and
 * leaves tables filled earlier as they were. The last test checks how TCalChan::BuildEmissI2T
 * scales I2T currents by emissivity.
 */
#include "imageBytes.h"

#include "params/Float48.h"
#include "params/prbDlCalibrationTab.h"

#include <gtest/gtest.h>

using namespace pyrolog::params;

namespace {

// Rows with currents 1e-9 * 2^k written as probe floats: exponent byte 0x22 + k.
void i2tRows(ImageBytes& im, int n, bool withSlope) {
    // Writes a 16-bit row count, then n rows of a 5-byte current and a 5-byte temperature, plus a
    // 5-byte slope when withSlope is set.
    im.u16(n);
    for (int k = 0; k < n; ++k) {
        im.u8({0x22 + k, 0x12, 0x5C, 0x6F, 0x00}); // ~1.0737e-9 * 2^k... a rising current
        // The first byte steps up once every four rows (k / 4), so temperatures never fall from
        // one row to the next.
        im.u8({0x46 + k / 4, 0x90, 0, 0, 0});      // rising temperatures
        if (withSlope) im.u8({0x40, 0, 0, 0, 0});
    }
}

// Image layout: signature high byte, signature low byte, version, a Float48 timestamp of one (read
// back as tab.timestamp == 1.0), then the channel 0 and channel 1 I2T blocks, with n1 and n2 rows.
ImageBytes currentImage(int sigHi, int sigLo, int version, int n1, int n2) {
    ImageBytes im;
    im.u8({sigHi, sigLo, version}).u8(f48::one);
    i2tRows(im, n1, false);
    i2tRows(im, n2, false);
    return im;
}

} // namespace

TEST(CalibrationImage, CurrentImageFillsBothChannels) {
    // The constructor text is appended to table names, giving "I2T Y" for channel 0.
    TCalTables cal(" Y");
    TDlCalibrationTab tab(currentImage(0xCA, 0x1B, 18, 30, 28).b);
    tab.decompress(cal);
    EXPECT_EQ(tab.version, 18);
    EXPECT_EQ(tab.timestamp, 1.0);
    EXPECT_EQ(cal.chans[0]->I2T->Count(), 30);
    EXPECT_EQ(cal.chans[1]->I2T->Count(), 28);
    EXPECT_EQ(cal.chans[0]->I2T->name, "I2T Y");
    EXPECT_TRUE(cal.chans[0]->I2T->ytemp);
    const auto& r = cal.chans[1]->I2T->rows();
    // The image stores no slopes, so row 0's slope is recomputed as the rise in Y over the rise in
    // X, with the X difference rounded through float; EXPECT_DOUBLE_EQ demands exactly that
    // arithmetic.
    EXPECT_DOUBLE_EQ(r[0].slope, (r[1].Y - r[0].Y) / double(float(r[1].X - r[0].X)));
}

TEST(CalibrationImage, VersionAndSignature) {
    struct Case {
        int hi, lo, version;
        bool ok;
    };
    // Signature and version must agree: 0xCA 0x1B is accepted with 18 and refused with 128, 0xDE
    // 0xAD the other way round, and version 20 is accepted with a zero signature.
    for (const Case& c :
         {Case{0xCA, 0x1B, 18, true}, Case{0xDE, 0xAD, 18, false}, Case{0xDE, 0xAD, 128, true},
          Case{0xCA, 0x1B, 128, false}, Case{0x00, 0x00, 20, true}}) {
        TCalTables cal("");
        // One seeded row lets a refused image show that the table was not touched: the count stays
        // 1 instead of becoming 3.
        cal.chans[0]->I2T->add(1, 2);
        TDlCalibrationTab tab(currentImage(c.hi, c.lo, c.version, 3, 2).b);
        if (c.ok) {
            tab.decompress(cal);
            EXPECT_EQ(cal.chans[0]->I2T->Count(), 3);
        } else {
            try {
                tab.decompress(cal);
                ADD_FAILURE() << c.version;
            } catch (const EParamsError& e) {
                EXPECT_STREQ(e.what(), "This probe requires an updated version of Pyrolog "
                                       "software.  Please contact Halvorn Applications Support.");
            }
            EXPECT_EQ(cal.chans[0]->I2T->Count(), 1);
        }
    }
}

TEST(CalibrationImage, TruncatedImageLeavesTablesAlone) {
    auto im = currentImage(0xCA, 0x1B, 18, 5, 5);
    // Dropping the last three bytes cuts into the final temperature of channel 1.
    im.b.resize(im.b.size() - 3);
    TCalTables cal("");
    cal.chans[0]->I2T->add(1, 2);
    try {
        TDlCalibrationTab(im.b).decompress(cal);
        FAIL();
    } catch (const EParmSizeException& e) {
        EXPECT_STREQ(e.what(), "Read beyond end of buffer");
    }
    // Channel 0 read completely before the overrun, yet it still holds only the seeded row, so
    // decoded tables are installed only after the whole image has been read.
    EXPECT_EQ(cal.chans[0]->I2T->Count(), 1);
}

namespace {
ImageBytes legacyImage(int version) {
    const bool v17 = version == 17;
    ImageBytes im;
    // Legacy header: signature, version and a zero timestamp.
    im.u8({0xCA, 0x1B, version}).u8(f48::zero);
    im.u8({1}); // one range
    // Three-byte fields: the first is read back as ATime 10 and {0, 1, 0} as cycleTime 256.
    im.u8({0, 0, 10}).u8({0, 0, 20}).u8({0, 1, 0}).u8(f48::zero);
    // {0x0F, 0xFF, 0xFF} is read back as MaxCount 0x0FFFFF and the Float48 thousand as maxTemp
    // 1000.
    im.u8({0, 0, 5}).u8({0x0F, 0xFF, 0xFF}).u8({0, 0, 1}).u8(f48::thousand);
    // {3} becomes the range number that the cap-value block below refers to.
    im.u8({0}).u8({3}).u16(0).u16(0);
    im.u8({1}).u8({9, 9, 9, 9}); // k = 1, skipped
    im.u8({1});                  // one dark-count point per side
    // Each side's dark-count point: temperature 100, then the value 10 that becomes IValue;
    // RangeValuesBeyondIntegerCountsAreRefused overwrites this second value.
    for (int side = 0; side < 2; ++side)
        im.u8(f48::hundred).u8(f48::ten).u8(f48::zero).u8(f48::zero);
    im.u8({1}); // one alignment point per side
    for (int side = 0; side < 2; ++side) {
        // Alignment point 200 and 0.5; version 17 carries an extra value per point, so the two
        // versions differ in length here.
        im.u8(f48::h200).u8(f48::half);
        if (v17) im.u8(f48::zero);
    }
    im.u8({1}).u8({1}).u8({3}); // cap values for range 3
    for (int side = 0; side < 2; ++side)
        im.u8(f48::hundred).u8(f48::minus4).u8(f48::zero);
    // I2T: (1, 100), (2, 200), slopes stored as 10 only in version 17
    im.u16(2);
    // I2T rows (1, 100) and (2, 200); only version 17 stores a slope after each row.
    im.u8(f48::one).u8(f48::hundred);
    if (v17) im.u8(f48::ten);
    im.u8(f48::two).u8(f48::h200);
    if (v17) im.u8(f48::ten);
    // correction: two electronics temperatures, two X values
    im.u8({2}).u8({2}).u8(f48::ten).u8(f48::hundred).u8(f48::zero).u8(f48::one).u8(f48::two);
    // One row per electronics temperature; its first value 0.5 becomes points[0].Y.
    for (int t = 0; t < 2; ++t)
        im.u8(f48::half).u8(f48::zero).u8(f48::one).u8(f48::zero);
    return im;
}
} // namespace

TEST(CalibrationImage, LegacyImages) {
    for (int version : {16, 17}) {
        SCOPED_TRACE(version);
        TCalTables cal("");
        TDlCalibrationTab tab(legacyImage(version).b);
        tab.decompress(cal);
        // Equal counts prove that the reader consumed the optional alignment and slope fields only
        // for version 17, so neither layout leaves bytes over.
        EXPECT_EQ(tab.bytesRead(), tab.size());
        ASSERT_EQ(cal.Ranges->size(), 1u);
        const TRangeInfo& r = cal.Ranges->front();
        EXPECT_EQ(r.ATime, 10);
        EXPECT_EQ(r.cycleTime, 256);
        EXPECT_EQ(r.MaxCount, 0x0FFFFFu);
        EXPECT_EQ(r.maxTemp, 1000);
        EXPECT_EQ(r.Range, 3);
        ASSERT_EQ(r.DarkCounts[side2A].size(), 1u);
        EXPECT_EQ(r.DarkCounts[side2A][0].IValue, 10);
        EXPECT_EQ(r.Alignment[side1A][0].IValue, 0); // 0.5 to even
        ASSERT_EQ(r.CapValues[side1A].size(), 1u);
        EXPECT_EQ(r.CapValues[side2A][0].RValue, -4);
        ASSERT_EQ(cal.chans[0]->I2T->Count(), 2);
        // Version 17 keeps its stored slope of 10; version 16 computes (200 − 100) / (2 − 1) =
        // 100.
        EXPECT_EQ(cal.chans[0]->I2T->Get(0).slope, version == 17 ? 10 : 100);
        ASSERT_EQ(cal.DCorr->size(), 2u);
        EXPECT_EQ((*cal.DCorr)[1].Temp, 100);
        EXPECT_EQ((*cal.DCorr)[1].points[1].X, 2);
        EXPECT_EQ((*cal.DCorr)[1].points[0].Y, 0.5);
    }
    // Cap-value temperatures follow the display unit.
    TCalTables cal("");
    TDlCalibrationTab f(legacyImage(16).b);
    // With fahrenheit set, the cap-value temperature 100 becomes 212, while the dark-count
    // temperature stays at 100.
    f.fahrenheit = true;
    f.decompress(cal);
    EXPECT_EQ(cal.Ranges->front().CapValues[side1A][0].Temp, 212);
    EXPECT_EQ(cal.Ranges->front().DarkCounts[side1A][0].Temp, 100);
}

TEST(CalibrationImage, RangeValuesBeyondIntegerCountsAreRefused) {
    struct Case {
        double rvalue;
        bool ok;
    };
    // The cases straddle the int32 limits: 2^31 − 1 and −2^31 fit; 2^31, −1e12 and 9e18 must be
    // refused with a message containing "out of range".
    for (const Case& c : {Case{2147483647.0, true}, Case{-2147483648.0, true},
                          Case{2147483648.0, false}, Case{-1e12, false}, Case{9e18, false}}) {
        SCOPED_TRACE(c.rvalue);
        auto im = legacyImage(16);
        const TFloat48 f = toFloat48(c.rvalue);
        std::copy(f.begin(), f.end(), im.b.begin() + 54); // first dark-count RValue
        TCalTables cal("");
        // One I2T row seeded before decoding; the refusal must leave exactly that row.
        cal.chans[0]->I2T->assignRows({{1, 5, 0}});
        TDlCalibrationTab tab(im.b);
        if (c.ok) {
            tab.decompress(cal);
            EXPECT_EQ(cal.Ranges->front().DarkCounts[side1A][0].IValue, int32_t(c.rvalue));
            continue;
        }
        try {
            tab.decompress(cal);
            ADD_FAILURE() << "accepted";
        } catch (const EParamsError& e) {
            EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
        }
        EXPECT_EQ(cal.chans[0]->I2T->Count(), 1); // nothing installed
    }
}

TEST(CalibrationImage, BuildEmissI2T) {
    TCalChan chan("");
    chan.I2T->assignRows({{1e-9, 500, 0}, {1e-8, 700, 0}, {1e-7, 900, 0}});
    TEmissivityTable none;
    // An empty emissivity table leaves the emissivity curve equal to the plain I2T table.
    chan.BuildEmissI2T(none);
    EXPECT_TRUE(chan.I2T_Emiss->IsSameAs(*chan.I2T));
    TEmissivityTable e;
    e.assignRows({{500, 0.5, 0}, {900, 0.25, 0}});
    // Each current is multiplied by the emissivity at its row's temperature: 1e-9 at 500 becomes
    // 0.5e-9, and 1e-7 at 900 becomes 0.25e-7.
    chan.BuildEmissI2T(e);
    EXPECT_DOUBLE_EQ(chan.I2T_Emiss->Get(0).X, 0.5e-9);
    EXPECT_DOUBLE_EQ(chan.I2T_Emiss->Get(2).X, 0.25e-7);
    // Zero emissivity is kept away from zero: the curve keeps distinct currents.
    TEmissivityTable zero;
    zero.assignRows({{500, 0, 0}, {900, 0, 0}});
    // With emissivity zero, the 1e-9 current becomes 1e-13, a factor of 1e-4 rather than zero, so
    // all three rows keep distinct currents.
    chan.BuildEmissI2T(zero);
    ASSERT_EQ(chan.I2T_Emiss->Count(), 3);
    EXPECT_DOUBLE_EQ(chan.I2T_Emiss->Get(0).X, 1e-13);
    // A lookup below the smallest current must still succeed on the scaled curve.
    EXPECT_NO_THROW(chan.I2T_Emiss->LookUpUnBounded(1e-14));
}
