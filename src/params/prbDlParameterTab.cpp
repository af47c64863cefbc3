/*
 * Encodes probe parameters into the parameter image and the soft parameter RAM message, and
 * decodes the image back. compress picks the legacy layout for versions 17 and below and the
 * current one otherwise. decompress decodes into a scratch record and copies it into the caller's
 * record only once the whole read has succeeded. Flag bytes are packed and unpacked through bit
 * and has. wrCalibration and wrPeakSettings write the shared fields through a member-function
 * pointer that selects probe floats or IEEE doubles, and carriesSecondTables gates the second
 * tables on both write and read.
 */
#include "params/prbDlParameterTab.h"

#include <bit>
#include <cmath>
#include <functional>

namespace pyrolog::params {

namespace {

constexpr uint16_t kSigCurrent = 0xC0FB; // parameter images up to version 18
constexpr uint16_t kSigMerged = 0xD00D;  // parameter images of version 128

// Image codes for each supported baud rate. The codes are not contiguous, and a rate or code
// missing from this list is refused by the lookups below.
constexpr struct {
    uint8_t code;
    int32_t rate;
} kBaudCodes[] = {{0, 230400}, {1, 115200}, {2, 57600}, {9, 38400}, {10, 19200},
                  {11, 9600},  {12, 4800},  {13, 2400}, {14, 1200}};

// Places v as bit n of a flag byte, and has reads bit n back, so bit(true, 5) gives 0x20 and
// has(0x20, 5) is true.
uint8_t bit(bool v, int n) {
    return uint8_t(v ? 1u << n : 0u);
}
bool has(uint8_t b, int n) {
    return (b >> n) & 1u;
}

// 16-bit image fields held in wider record fields: refuse values the image cannot carry rather
// than storing a different number in the probe.
uint32_t u16(int64_t v, const char* what) {
    // For example, 65535 is accepted, while 65536 or -1 raise an EParamsError naming the field.
    if (v < 0 || v > 0xFFFF)
        throw EParamsError(
            fmt("%s (%lld) does not fit the parameter image", what, static_cast<long long>(v)));
    return uint32_t(v);
}

// decompressCurrent reads all eight bits of this byte back at the same positions.
uint8_t flagsA(const TProbeParams& p) {
    return bit(p.FsendTemp, 0) | bit(p.FsendCurrent, 1) | bit(p.FsendAmbient, 2) |
           bit(p.FenableVDepth, 3) | bit(p.FenableFit, 4) | bit(p.FenableEmissivity, 5) |
           bit(p.EmEndpointExtrapolate, 6) | bit(p.FTransferEndpointExtrapolate, 7);
}
// Bit 6 is set when FBB_Z_Enabled is off, and the decoder inverts it back. Bit 5 carries bb_z,
// which compressCurrent passes as false and formatSoftParmMsg takes from its caller.
uint8_t flagsB(const TProbeParams& p, bool bb_z) {
    return bit(p.send9sOnMaxI2T, 0) | bit(p.FEnableLTSA, 1) | bit(p.FEnableCurrentOffset, 2) |
           bit(p.FAvgBandwidth, 3) | bit(bb_z, 5) | bit(!p.FBB_Z_Enabled, 6);
}
uint8_t flagsC(const TProbeParams& p) {
    return bit(p.FanalogMode, 0) | bit(p.FanalogCurrent, 1) | bit(p.FdualHead, 3) |
           bit(p.FrangeOnDiode1, 6) | bit(p.FrangeOnDiode2, 7);
}
uint8_t flagsD(const TProbeParams& p) {
    return bit(p.FdwlMode, 1) | bit(p.FPeakMode, 2) | bit(p.FPeakAverage, 3) | bit(p.FVarMode, 5) |
           bit(p.FAnalogWatchdogEnabled, 7);
}
uint8_t flagsE(const TProbeParams& p) {
    return bit(p.FAutoEmiss, 0) | bit(p.FAllowCrossover, 1) | bit(p.FcrossoverOnChan1, 2) |
           bit(p.FDwlEmiss, 5);
}
// In the legacy flag byte, the sending flags share positions with flagsA, but V-depth sits in bit
// 5 and emissivity in bit 6 rather than 3 and 5. Bits 3 and 7 hold the inverse of FEnableLTSA and
// of FdisableDiodeCorrection.
uint8_t flagsL(const TProbeParams& p) {
    return bit(p.FsendTemp, 0) | bit(p.FsendCurrent, 1) | bit(p.FsendAmbient, 2) |
           bit(!p.FEnableLTSA, 3) | bit(p.FenableFit, 4) | bit(p.FenableVDepth, 5) |
           bit(p.FenableEmissivity, 6) | bit(!p.FdisableDiodeCorrection, 7);
}
// Legacy option byte: EmEndpointExtrapolate lives in bit 6, for writing and reading alike.
uint8_t flagsM(const TProbeParams& p) {
    return bit(p.send9sOnMaxI2T, 0) | bit(p.FTransferEndpointExtrapolate, 5) |
           bit(p.EmEndpointExtrapolate, 6);
}
uint8_t flagsN(const TProbeParams& p) {
    return bit(p.FanalogMode, 0) | bit(p.FanalogCurrent, 1);
}
// The peak type goes in the low two bits and the count cap flag in bit 4; decompressCurrent splits
// the byte the same way.
uint8_t peakTypeByte(const TProbeParams& p) {
    return uint8_t((p.FPeakTypeCode & 3) | bit(p.FPeakCapCountFlag, 4));
}

// The tables beyond channel 1 are carried by ratio probes and by dual-head V9 probes. The
// writer uses the reader's condition so that what is written is what is read back.
bool carriesSecondTables(const TProbeParams& p) {
    return p.FdwlMode || (p.FdualHead && p.Fv9Probe);
}

// Rates outside these limits come from a damaged image: no probe logs slower than one reading a
// fortnight, and the time steps and buffer sizes derived from the rate need it to be finite.
// The lower limit allows for the probe float's truncated fraction.
constexpr double kMinUserRate = 1.0 / 1209600.0 * (1 - 1e-9);
constexpr double kMaxUserRate = 100000.0;

// NaN fails both comparisons and is refused along with the out-of-range rates.
double checkedUserRate(double rate) {
    if (!(rate >= kMinUserRate && rate <= kMaxUserRate))
        throw EParamsError(fmt("Invalid user rate (%g readings/s) in parameter block", rate));
    return rate;
}

} // namespace

// Linear search of kBaudCodes: for example, 9600 gives code 11 and 9601 raises an EParamsError.
uint8_t baudRateToCode(int32_t rate) {
    for (const auto& b : kBaudCodes)
        if (b.rate == rate) return b.code;
    throw EParamsError(fmt("Invalid baud rate %d", int(rate)));
}

int32_t codeToBaudRate(uint8_t code) {
    for (const auto& b : kBaudCodes)
        if (b.code == code) return b.rate;
    throw EParamsError(fmt("Invalid baud rate (%d) in parameter block", int(code)));
}

// Writing happens before parms.Ftimestamp is set, so a throw from either layout leaves the
// record's stamp as it was; on success the same stamp is in the image and the record.
void TDlParameterTab::compress(TProbeParams& parms) {
    const double stamp = nowDateTime();
    if (parms.version <= 17)
        compressLegacy(parms, stamp);
    else
        compressCurrent(parms, stamp);
    parms.Ftimestamp = stamp;
}

void TDlParameterTab::compressCurrent(const TProbeParams& p, double stamp) {
    // Only these three tables are checked before anything is written; wrTable refuses any other
    // table over 8 rows once writing has begun.
    if (p.FfitTable->Count() > 8 || p.FvdepthTable->Count() > 8 || p.FemissivityTable->Count() > 8)
        throw EParamsError("Too many entries in parameter table");
    // Layout: the low 16 bits of magicNumber as signature, version, stamp, baud code, flag bytes A
    // to E, a zero byte the reader skips, Modbus address, calibration with offset, 64 zero bytes,
    // five tables and the string block. The optional dual-head, second-table and peak tails
    // follow, and decompressCurrent reads in this same order.
    wr16(uint32_t(p.magicNumber) & 0xFFFF);
    wr8(p.version);
    wrDouble(stamp);
    wr8(baudRateToCode(p.FbaudRate));
    wr8(flagsA(p));
    wr8(flagsB(p, false));
    wr8(flagsC(p));
    wr8(flagsD(p));
    wr8(flagsE(p));
    wr8(0);
    wr8(p.FModbusAddr);
    wrCalibration(p, &TDlParameterTab::wrDouble, true);
    for (int i = 0; i < 64; ++i)
        wr8(0);
    wrTable(*p.FfitTable);
    wrTable(*p.FvdepthTable);
    // In dual-wavelength mode this slot carries emissivity table 1, and the main emissivity table
    // follows in the second-table tail; the reader makes the same choice on FdwlMode.
    wrTable(p.FdwlMode ? *p.FemissivityTable1 : *p.FemissivityTable);
    wrTable(*p.FAnalogVoltageTable);
    wrTable(*p.FAnalogCurrentTable);
    for (int i = 0; i < TStringBlock::Count; ++i)
        wrString(p.strings[i]);
    // The dual-head block holds 1, 1, 0 and 1 in the slots the reader takes as factor 2,
    // transmission 2, threshold 2 and a skipped value. The offset slot holds zero for non-merged
    // probes with an application version below 2311, and otherwise the negated second offset.
    if (p.FdualHead) {
        wrDouble(1.0);
        wrDouble(1.0);
        wrDouble(0.0);
        wrDouble(1.0);
        wrDouble((p.version != 128 && p.GetAppVersionNo() < 2311) ? 0.0 : -p.FcurrentOffset2);
    }
    if (carriesSecondTables(p)) {
        wrTable(*p.FfitTable2);
        wrTable(*p.FemissivityTable2);
        if (p.FdwlMode) {
            wrDouble(p.FCrossTemp);
            wrTable(*p.FemissivityTable);
        }
    }
    // The current floor follows the first peak settings only in dual-wavelength mode, as
    // decompressCurrent expects; the tail is always written here.
    wrPeakSettings(p, &TDlParameterTab::wrDouble, p.FdwlMode, true);
}

// The legacy layout has no flag bytes beyond L and no offset in the calibration, and it stores the
// reciprocal emissivity table with Y inverted. Option bytes M and N plus a zero byte precede the
// analog tables, matching decompressLegacy with hasAnalog set.
void TDlParameterTab::compressLegacy(const TProbeParams& p, double stamp) {
    wr16(uint32_t(p.magicNumber) & 0xFFFF);
    wr8(p.version);
    wrDouble(stamp);
    wr8(baudRateToCode(p.FbaudRate));
    wr8(flagsL(p));
    wrCalibration(p, &TDlParameterTab::wrDouble, false);
    wrTable(*p.FfitTable);
    wrTable(*p.FvdepthTable);
    wrTable(*p.FIEmissivityTable, true);
    for (int i = 0; i < TStringBlock::Count; ++i)
        wrString(p.strings[i]);
    wr8(flagsM(p));
    wr8(flagsN(p));
    wr8(0);
    wrTable(*p.FAnalogVoltageTable);
    wrTable(*p.FAnalogCurrentTable);
}

void TDlParameterTab::decompress(TProbeParams& parms, const TI2TTable& I2T, bool hasAnalog) {
    checkImageSize(size(), "Parameter block");
    // Decode into a scratch copy: a bad image must not leave a half-overwritten record.
    TProbeParams scratch(parms.FProbeID);
    // Assign first fills scratch from parms, so any field this image does not carry keeps the
    // record's value, such as the byte E flags of a single-wavelength image.
    scratch.Assign(parms);
    reset();
    const uint16_t sig = rd16();
    const uint8_t ver = rd8();
    bool sigOk = true;
    // Versions up to 18 need the current signature and 128 needs the merged one; any other version
    // is taken with whatever signature it has.
    if (ver <= 18)
        sigOk = sig == kSigCurrent;
    else if (ver == 128)
        sigOk = sig == kSigMerged;
    if (!sigOk) throw EParamsError("Parameter block is invalid");
    scratch.magicNumber = sig;
    scratch.version = ver;
    if (ver <= 17)
        decompressLegacy(scratch, hasAnalog);
    else
        decompressCurrent(scratch, I2T);

    {
        // The temperature span comes from the first and last rows of the channel-1 calibration; an
        // empty table leaves FMinTemp and FMaxTemp as they were.
        I2T.LockTable();
        if (I2T.Count() > 0) {
            scratch.FMinTemp = I2T.Get(0).Y;
            scratch.FMaxTemp = I2T.Get(I2T.Count() - 1).Y;
        }
        I2T.UnlockTable();
    }
    // An application version above 29999 marks a merged probe, and formatSoftParmMsg writes the
    // peak tail only for those.
    scratch.mergedProbe = scratch.GetAppVersionNo() > 29999;

    // After the copy, a record that had no Z_Params before the decode is left without one, and
    // magicNumber is set explicitly from the decoded signature.
    const bool hadSecondHead = bool(parms.Z_Params);
    parms.Assign(scratch);
    parms.magicNumber = scratch.magicNumber;
    if (!hadSecondHead) parms.Z_Params.reset();
}

void TDlParameterTab::decompressCurrent(TProbeParams& p, const TI2TTable& I2T) {
    p.Ftimestamp = rdDouble(false);
    p.FbaudRate = codeToBaudRate(rd8());
    // Flag bytes A to E come in image order. E is applied only in dual-wavelength mode; otherwise
    // those four flags keep their earlier values.
    const uint8_t a = rd8(), b = rd8(), c = rd8(), d = rd8(), e = rd8();
    p.FsendTemp = has(a, 0);
    p.FsendCurrent = has(a, 1);
    p.FsendAmbient = has(a, 2);
    p.FenableVDepth = has(a, 3);
    p.FenableFit = has(a, 4);
    p.FenableEmissivity = has(a, 5);
    p.EmEndpointExtrapolate = has(a, 6);
    p.SetTransferEndpointExtrapolate(has(a, 7));
    p.send9sOnMaxI2T = has(b, 0);
    p.FEnableLTSA = has(b, 1);
    p.FEnableCurrentOffset = true; // current probes always apply the offset
    p.FAvgBandwidth = has(b, 3);
    p.FBB_Z_Enabled = !has(b, 6);
    p.FanalogMode = has(c, 0);
    p.FanalogCurrent = has(c, 1);
    p.FdualHead = has(c, 3);
    p.FrangeOnDiode1 = has(c, 6);
    p.FrangeOnDiode2 = has(c, 7);
    p.FdwlMode = has(d, 1);
    p.FPeakMode = has(d, 2);
    p.FPeakAverage = has(d, 3);
    p.FVarMode = has(d, 5);
    p.FAnalogWatchdogEnabled = has(d, 7);
    if (p.FdwlMode) {
        p.FAutoEmiss = has(e, 0);
        p.FAllowCrossover = has(e, 1);
        p.FcrossoverOnChan1 = has(e, 2);
        p.FDwlEmiss = has(e, 5);
    }
    // Skips the zero byte written after flag byte E, then reads the calibration in wrCalibration's
    // order. The period and the factor over transmission are derived values, so they are read and
    // dropped, and the offset is stored negated.
    rd8();
    p.FModbusAddr = rd8();
    p.FcalFactor = rdDouble(false);
    p.Fradiance = rdDouble(false);
    p.FuserRate = checkedUserRate(rdDouble(false));
    rdDouble(false);
    p.FcurrentThreshold = rdDouble(false);
    rdDouble(false);
    p.FcurrentOffset = -rdDouble(false);
    for (int i = 0; i < 64; ++i)
        rd8();
    rdTable(*p.FfitTable);
    rdTable(*p.FvdepthTable);
    rdTable(p.FdwlMode ? *p.FemissivityTable1 : *p.FemissivityTable);
    rdTable(*p.FAnalogVoltageTable);
    rdTable(*p.FAnalogCurrentTable);
    // The strings stop early when the image runs out, leaving the remaining strings as they were.
    for (int i = 0; i < TStringBlock::Count && unread() > 0; ++i)
        p.strings[i] = rdString();
    if (p.FdualHead) {
        p.FcalFactor2 = rdDouble(false);
        p.Fradiance2 = rdDouble(false);
        p.FcurrentThreshold2 = rdDouble(false);
        rdDouble(false);
        p.FcurrentOffset2 = -rdDouble(false);
    }

    // The first calibrated current is taken up front as the fallback and lower bound for the
    // current floor.
    I2T.LockTable();
    const bool haveI2T = I2T.Count() > 0;
    const double firstI = haveI2T ? I2T.Get(0).X : 0;
    I2T.UnlockTable();

    // Older firmware ends the image early; each group of the tail falls back on its own.
    bool ended = false;
    // Runs read, and the first group that hits the image end sets ended. That group and every
    // later one then use their fallback without reading. Only EParmSizeException is caught, so
    // other errors still fail the decode.
    auto group = [&](const std::function<void()>& read, const std::function<void()>& fallback) {
        if (!ended) {
            try {
                read();
                return;
            } catch (const EParmSizeException&) {
                ended = true;
            }
        }
        fallback();
    };
    if (carriesSecondTables(p)) {
        group(
            [&] {
                rdTable(*p.FfitTable2);
                rdTable(*p.FemissivityTable2);
            },
            [&] {
                p.FfitTable2->Clear();
                p.FemissivityTable2->Clear();
            });
        // These dual-wavelength reads are outside any group, so running out of image here throws
        // out of decompress.
        if (p.FdwlMode) {
            p.FCrossTemp = rdDouble(false);
            rdTable(*p.FemissivityTable);
        }
    }
    bool floorRead = false;
    group(
        [&] {
            p.FPeakTriggerTemp1 = rdDouble(false);
            p.FPeakIgnorePoints = rd16();
            if (p.FdwlMode) {
                p.FCurrentFloor = rdDouble(false);
                floorRead = true;
            }
        },
        [&] {
            p.FPeakTriggerTemp1 = 0;
            p.FPeakIgnorePoints = 0;
            if (p.FdwlMode && haveI2T) p.FCurrentFloor = firstI;
        });
    // A floor read from the image is raised to the first calibrated current; for example, a floor
    // of 1e-9 with a first current of 5e-9 becomes 5e-9.
    if (floorRead && haveI2T && p.FCurrentFloor < firstI) p.FCurrentFloor = firstI;
    group(
        [&] {
            p.FPeakTriggerTemp2 = rdDouble(false);
            p.FPeakIgnorePoints2 = rd16();
            const uint8_t t = rd8();
            p.FPeakTypeCode = t & 3;
            p.FPeakCapCountFlag = has(t, 4);
        },
        [&] {
            // This fallback copies the values the previous group read or defaulted, so the two
            // groups must stay in this order.
            p.FPeakTriggerTemp2 = p.FPeakTriggerTemp1;
            p.FPeakIgnorePoints2 = p.FPeakIgnorePoints;
            p.FPeakTypeCode = 0;
            p.FPeakCapCountFlag = false;
        });
    // Images that end before these fields get 1000 statistics points, a count cap of 1000 and a
    // watchdog timeout of 2.
    group([&] { p.FVarNPoints = rd16(); }, [&] { p.FVarNPoints = 1000; });
    group([&] { p.FPeakCountCap = rd16(); }, [&] { p.FPeakCountCap = 1000; });
    group([&] { p.FAnalogWatchdogTimeout = rd8(); }, [&] { p.FAnalogWatchdogTimeout = 2; });
}

void TDlParameterTab::decompressLegacy(TProbeParams& p, bool hasAnalog) {
    p.Ftimestamp = rdDouble(false);
    p.FbaudRate = codeToBaudRate(rd8());
    const uint8_t l = rd8();
    p.FsendTemp = has(l, 0);
    p.FsendCurrent = has(l, 1);
    p.FsendAmbient = has(l, 2);
    // Bit 3 holds the inverse of FEnableLTSA and bit 7 the inverse of the diode correction disable
    // flag, as flagsL writes them.
    p.FEnableLTSA = !has(l, 3);
    p.FenableFit = has(l, 4);
    p.FenableVDepth = has(l, 5);
    p.FenableEmissivity = has(l, 6);
    p.SetdisableDiodeCorrection(!has(l, 7));
    // Legacy probes know neither peak nor variance mode; the record's defaults must not
    // switch them on.
    p.FPeakMode = false;
    p.FVarMode = false;
    p.FcalFactor = rdDouble(false);
    p.Fradiance = rdDouble(false);
    p.FuserRate = checkedUserRate(rdDouble(false));
    rdDouble(false);
    p.FcurrentThreshold = rdDouble(false);
    rdDouble(false);
    rdTable(*p.FfitTable);
    rdTable(*p.FvdepthTable);
    // The reciprocal emissivity table is stored with its Y values inverted and is turned back
    // here; rows with a Y of zero stay at zero.
    rdTable(*p.FIEmissivityTable, true);
    for (int i = 0; i < TStringBlock::Count && unread() > 0; ++i)
        p.strings[i] = rdString();
    const uint8_t m = rd8();
    p.send9sOnMaxI2T = has(m, 0);
    p.SetTransferEndpointExtrapolate(has(m, 5));
    p.EmEndpointExtrapolate = has(m, 6);
    // Probes without the analog module end their image here.
    if (hasAnalog) {
        // Byte N is followed by a byte written as zero, which is skipped.
        const uint8_t n = rd8();
        rd8();
        p.FanalogMode = has(n, 0);
        p.FanalogCurrent = has(n, 1);
        rdTable(*p.FAnalogVoltageTable);
        rdTable(*p.FAnalogCurrentTable);
    }
}

// Writes the value as eight IEEE-754 bytes, lowest byte first: 1.0 (bits 0x3FF0000000000000) goes
// as 00 00 00 00 00 00 F0 3F. Infinities and NaN are refused before any byte is written.
void TDlParameterTab::wrIeee(double d) {
    if (!std::isfinite(d))
        throw EParamsError("Floating point value out of range in soft parameter message");
    // Zero of either sign goes as eight zero bytes.
    const uint64_t bits = d == 0 ? 0 : std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i)
        wr8(uint8_t(bits >> (8 * i)));
}

void TDlParameterTab::formatSoftParmMsg(const TProbeParams& p, bool dual_head, bool bb_z) {
    // The checks come first because the message carries the period 1 / user rate and the factor
    // over transmission; a NaN fails them too.
    if (!(p.FcalFactor > 0) || !(p.FuserRate > 0) || !(p.Fradiance > 0))
        throw EParamsError("Internal error: the soft parameter message needs a calibration "
                           "factor, a user rate and a transmission factor above zero");
    // The legacy message holds flag byte L, the calibration as IEEE doubles without the offset,
    // option bytes M and N, and a zero byte.
    if (p.version <= 17) {
        wr8(flagsL(p));
        wrCalibration(p, &TDlParameterTab::wrIeee, false);
        wr8(flagsM(p));
        wr8(flagsN(p));
        wr8(0);
        return;
    }
    // The current message holds flag bytes A to D, the two debug flag bytes where the image has
    // byte E, and then the calibration with offset.
    wr8(flagsA(p));
    wr8(flagsB(p, bb_z));
    wr8(flagsC(p));
    wr8(flagsD(p));
    wr8(p.FDebugFlags1);
    wr8(p.FDebugFlags2);
    wrCalibration(p, &TDlParameterTab::wrIeee, true);
    // The dual-wavelength block carries flag byte E, a zero byte and the crossover temperature.
    if (p.FdwlMode) {
        wr8(flagsE(p));
        wr8(0);
        wrIeee(p.FCrossTemp);
    }
    if (dual_head) {
        wrIeee(p.FcalFactor2);
        wrIeee(p.Fradiance2);
        wrIeee(p.FcurrentThreshold2);
        wrIeee(p.FcalFactor2 / p.Fradiance2);
        wrIeee(-p.FcurrentOffset2);
    }
    // The current floor slot is written when dual_head is set, and the tail after the peak only
    // for merged probes.
    wrPeakSettings(p, &TDlParameterTab::wrIeee, dual_head, p.mergedProbe);
}

// Writes six numbers, or seven with the negated offset, in the order both decoders read them; for
// a user rate of 4 readings/s the period written is 0.25.
void TDlParameterTab::wrCalibration(const TProbeParams& p, NumberWriter number, bool withOffset) {
    (this->*number)(p.FcalFactor);
    (this->*number)(p.Fradiance);
    (this->*number)(p.FuserRate);
    (this->*number)(1 / p.FuserRate);
    (this->*number)(p.FcurrentThreshold);
    (this->*number)(p.FcalFactor / p.Fradiance);
    if (withOffset) (this->*number)(-p.FcurrentOffset);
}

void TDlParameterTab::wrPeakSettings(const TProbeParams& p, NumberWriter number, bool withFloor,
                                     bool withTail) {
    (this->*number)(p.FPeakTriggerTemp1);
    // The ignored point counts and the statistics count go through u16, so a value outside 0 to
    // 65535 fails the write instead of being cut to 16 bits.
    wr16(u16(p.FPeakIgnorePoints, "Ignore data points before"));
    if (withFloor) (this->*number)(p.FCurrentFloor);
    if (!withTail) return;
    (this->*number)(p.FPeakTriggerTemp2);
    wr16(u16(p.FPeakIgnorePoints2, "Ignore data points after"));
    wr8(peakTypeByte(p));
    wr16(u16(p.FVarNPoints, "Calculate Stats Over ..."));
    wr16(p.FPeakCountCap);
    wr8(p.FAnalogWatchdogTimeout);
}

} // namespace pyrolog::params
