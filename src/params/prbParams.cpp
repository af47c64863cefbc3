/*
 * Implements the probe parameter record together with its helpers: locale-free number formatting
 * and parsing, a current-time stamp counted in days, rate texts and debug-flag names. A
 * TProbeParams owns its lookup tables. A first-head record may also own a second-head record in
 * Z_Params, and Assign, IsSameAs and Setv9Probe recurse into it. SetUserRate, SetAppVersion,
 * SetTransferEndpointExtrapolate and SetdisableDiodeCorrection keep the derived fields FrateRatio,
 * mergedProbe, the fit table's hold flag and FDebugFlags1 in step, so change those fields through
 * these setters. The graph rate is one process-wide value that every record reads.
 */
#include "params/prbParams.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace pyrolog::params {

namespace {

// One graph rate shared by all records. It is atomic, so a store from the graph settings and a
// load in MainRateChanged on different threads are well defined.
std::atomic<double> gGraphUserRate{1.0};

using StringMember = std::string TStringBlock::*;
// Index i of TStringBlock::operator[] selects entry i here, so this order is the image order of
// the twelve strings; callers pass 0 to Count-1.
constexpr StringMember kStringMembers[TStringBlock::Count] = {
    &TStringBlock::modelNumber,  &TStringBlock::partNumber,      &TStringBlock::serialNumber,
    &TStringBlock::probeName,    &TStringBlock::tempMin,         &TStringBlock::waveLength,
    &TStringBlock::focalLength,  &TStringBlock::spotSize,        &TStringBlock::calDate,
    &TStringBlock::mfgSerialNum, &TStringBlock::hardwareVersion, &TStringBlock::mfgDate};

// The tolerance is inclusive: a difference of exactly tol still counts as equal.
bool near(double a, double b, double tol) {
    return std::fabs(a - b) <= tol;
}

// Strips spaces, tabs, CR and LF from both ends; text made only of these becomes empty.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// printf's %.*f / %.*e without the locale: "." always.
std::string formatNumber(double v, std::chars_format form, int precision) {
    // Large enough for a fixed rendering of the largest double at the small precisions used here;
    // if to_chars still fails, the text is "0".
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, form, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

} // namespace

std::string& TStringBlock::operator[](int i) {
    return this->*kStringMembers[i];
}
const std::string& TStringBlock::operator[](int i) const {
    return this->*kStringMembers[i];
}

// The result is a day count plus a day fraction. For example, 18:00:00 local time adds 0.75 to the
// whole-day count.
double nowDateTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r is the POSIX thread-safe form, so concurrent calls do not share a static tm.
    localtime_r(&t, &local);
    // Local wall-clock time, as the probe tools have always stamped images.
    const double secsOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    // tm carries whole seconds only, so the sub-second part is taken from the millisecond epoch
    // count.
    const double frac = double(ms.count() % 1000) / 1000.0;
    // Days from 1899-12-30 to the local date via the civil calendar.
    const int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
    // The standard Gregorian-to-Julian-day-number formula. a is 1 for January and February, which
    // moves them to the end of a March-based year so that the leap day falls last.
    const int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    const long jdn = d + (153 * mm + 2) / 5 + 365L * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    const long days = jdn - 2415019; // JDN of 1899-12-30
    return double(days) + (secsOfDay + frac) / 86400.0;
}

// Both "2,5" and "2.5" give 2.5. The whole trimmed text must be consumed, so "1,234.5" becomes
// "1.234.5" and fails at the second dot.
double parseFloatText(const std::string& text) {
    std::string s = trimmed(text);
    for (char& c : s)
        if (c == ',') c = '.';
    std::string_view v(s);
    // from_chars rejects a leading '+', so it is dropped here; a leading '-' is kept and parsed.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    double out = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    // Empty text, trailing characters, and infinities or NaNs accepted by from_chars all raise.
    // The message quotes the caller's original text, not the edited copy.
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(out))
        throw EParamsError(fmt("'%s' is not a valid floating point value", text.c_str()));
    return out;
}

// Rates close to a listed fraction (within 0.001) become that fraction's text. Others become a
// plain number: 5 gives "5", and 0.3 gives "0.3" (one decimal below 1).
std::string rateToText(double rate) {
    static const struct {
        double rate;
        const char* text;
    } fractions[] = {
        {1.0 / 60, "1/60"}, {1.0 / 30, "1/30"}, {0.1, "1/10"}, {0.2, "1/5"}, {0.5, "1/2"}};
    for (const auto& f : fractions)
        if (std::fabs(rate - f.rate) < 0.001) return f.text;
    return formatNumber(rate, std::chars_format::fixed, rate >= 1 ? 0 : 1);
}

// Inverse of rateToText for the five fraction texts, matched after trimming; any other text is
// parsed as a number and may raise EParamsError.
double textToRate(const std::string& text) {
    const std::string t = trimmed(text);
    if (t == "1/60") return 1.0 / 60;
    if (t == "1/30") return 1.0 / 30;
    if (t == "1/10") return 0.1;
    if (t == "1/5") return 0.2;
    if (t == "1/2") return 0.5;
    return parseFloatText(t);
}

// Formats at maxDecimals, then trims trailing zeros but keeps at least minDecimals. With 1 and 6,
// 1.5 gives "1.500000", trimmed to "1.5", and 2 gives "2.0".
std::string formatFixed(double v, int minDecimals, int maxDecimals) {
    std::string s = formatNumber(v, std::chars_format::fixed, maxDecimals);
    const auto dot = s.find('.');
    size_t keep = s.size();
    while (keep > dot + 1 + size_t(minDecimals) && s[keep - 1] == '0')
        --keep;
    s.resize(keep);
    // A negative value that rounds to zero, such as -0.0000001 shown as "-0.0", loses its sign.
    // Any text of only '-', '0' and '.' is treated the same way.
    if (s == "-0.0" || (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == s.npos))
        s.erase(0, 1);
    return s;
}

// With 1 and 5 decimals, 0.00012345 gives "1.23450e-04", and the mantissa trims to "1.2345E-04".
// The exponent always has a sign and at least two digits.
std::string formatScientific(double v, int minDecimals, int maxDecimals) {
    std::string s = formatNumber(v, std::chars_format::scientific, maxDecimals);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    const int exponent = std::atoi(s.c_str() + e + 1);
    const auto dot = mant.find('.');
    size_t keep = mant.size();
    while (keep > dot + 1 + size_t(minDecimals) && mant[keep - 1] == '0')
        --keep;
    mant.resize(keep);
    return mant + fmt("E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
}

// Items 0-7 are the bits of FDebugFlags1 and items 8-15 those of FDebugFlags2.
const char* debugFlagName(int item) {
    static const char* const names[16] = {"Send Range Information",
                                          "Send A/B readings UNCOMBINED, not (A+B)/2",
                                          "Channel for A/B UNCOMBINED: off/on => 1/2",
                                          "Disable Linearity Correction",
                                          "Disable Photodiode Correction",
                                          "Disable Rate Avg.ing (rate = sample rate)",
                                          "Send Ambient (D) to Analog Out",
                                          "EEPROM Unlock level 1",
                                          "Send Counts/2^{34} in UNCOMBINED mode",
                                          "EEPROM Unlock level 2",
                                          "",
                                          "",
                                          "Disable Extrapolation",
                                          "Send Bad A and B Sides",
                                          "Ramp Temperature 512 -> 1024",
                                          ""};
    // Out-of-range items get the same empty name as unnamed flags.
    return (item >= 0 && item < 16) ? names[item] : "";
}

// ---------------------------------------------------------------------------------------------

TProbeParams::TProbeParams(const std::string& id)
    : FfitTable(std::make_unique<TTransferTable>("Transfer Table for Probe: " + id)),
      FvdepthTable(std::make_unique<TAveragingTable>("Averaging Table for Probe: " + id)),
      FemissivityTable(std::make_unique<TEmissivityTable>("Emissivity Table for Probe: " + id)),
      FIEmissivityTable(
          std::make_unique<TEmissivityTable>("Ch. 1 Emissivity(I) Table for Probe: " + id)),
      FAnalogVoltageTable(std::make_unique<TAnalogTable>("Analog Voltage Table for Probe: " + id)),
      FAnalogCurrentTable(std::make_unique<TAnalogTable>("Analog Current Table for Probe: " + id)),
      FemissivityTable1(
          std::make_unique<TEmissivityTable>("Ch. 1 Emissivity Table for Probe: " + id)),
      FIEmissivityTable1(
          std::make_unique<TEmissivityTable>("Emissivity(I) Table for Probe: " + id)),
      FemissivityTable2(
          std::make_unique<TEmissivityTable>("Ch.2 Emissivity Table for Probe: " + id)),
      FIEmissivityTable2(
          std::make_unique<TEmissivityTable>("Ch.2 Emissivity(I) Table for Probe: " + id)),
      FfitTable2(std::make_unique<TTransferTable>("Ch.2 Transfer Table for Probe: " + id)),
      Ftimestamp(nowDateTime()), FProbeID(id) {
    // Called, not just assigned, so that the fit table's hold flag starts out set to match
    // extrapolation being off.
    SetTransferEndpointExtrapolate(false);
}

TProbeParams::~TProbeParams() = default;

void TProbeParams::setGraphUserRate(double rate) {
    gGraphUserRate.store(rate);
}
double TProbeParams::graphUserRate() {
    return gGraphUserRate.load();
}

void TProbeParams::makeSecondHead(const std::string& id) {
    // Replaces any existing second head. The flag stops the new record from creating a head of its
    // own in Setv9Probe or Assign.
    Z_Params = std::make_unique<TProbeParams>(id);
    Z_Params->fIsSecondHead = true;
}

// On a first-head record without a second head, any call creates one with this probe's id and
// marks it v9, whatever Value is. Only this record's own flag takes Value.
void TProbeParams::Setv9Probe(bool Value) {
    if (!Z_Params && !fIsSecondHead) {
        makeSecondHead(FProbeID);
        Z_Params->Fv9Probe = true;
    }
    Fv9Probe = Value;
}

void TProbeParams::SetTransferEndpointExtrapolate(bool Value) {
    FTransferEndpointExtrapolate = Value;
    // The fit table holds at its endpoints exactly when extrapolation is off; the two settings are
    // never stored out of step.
    FfitTable->hold = !Value;
}

void TProbeParams::SetdisableDiodeCorrection(bool Value) {
    // Bit 0x10 is item 4 of debugFlagName, "Disable Photodiode Correction", so the flag and its
    // debug bit always agree.
    FdisableDiodeCorrection = Value;
    if (Value)
        FDebugFlags1 = uint8_t(FDebugFlags1 | 0x10);
    else
        FDebugFlags1 = uint8_t(FDebugFlags1 & ~0x10);
}

void TProbeParams::SetUserRate(double x) {
    FuserRate = x;
    // The ratio depends on FuserRate, so it is recomputed on every rate change.
    MainRateChanged();
}

void TProbeParams::MainRateChanged() {
    // A zero rate would make the ratio infinite; it is only ever a transient of editing.
    FrateRatio = FuserRate > 0 ? graphUserRate() / FuserRate : 0;
}

void TProbeParams::SetAppVersion(const fourByteArray& ar) {
    FappVersion = ar;
    // GetAppVersionNo reads version, so version must be set before this call. With version 17 or
    // lower the number is 10000, and the probe is never merged.
    mergedProbe = GetAppVersionNo() > 29999;
}

void TProbeParams::copyDebugFlags(const TProbeParams& aSrc) {
    FDebugFlags1 = aSrc.FDebugFlags1;
    FDebugFlags2 = aSrc.FDebugFlags2;
}

// Copies every setting, table and second head from s. A second head's record never gains a head
// here, even when s has one.
void TProbeParams::Assign(const TProbeParams& s) {
    if (&s == this) return;
    if (s.Z_Params) {
        if (!Z_Params && !fIsSecondHead) makeSecondHead(s.FProbeID);
        if (Z_Params) Z_Params->Assign(*s.Z_Params);
    }
    FbaudRate = s.FbaudRate;
    FsendTemp = s.FsendTemp;
    FsendCurrent = s.FsendCurrent;
    FsendAmbient = s.FsendAmbient;
    FEnableCurrentOffset = s.FEnableCurrentOffset;
    FEnableLTSA = s.FEnableLTSA;
    FenableFit = s.FenableFit;
    FenableVDepth = s.FenableVDepth;
    FenableEmissivity = s.FenableEmissivity;
    FdisableDiodeCorrection = s.FdisableDiodeCorrection;
    FcalFactor = s.FcalFactor;
    FcalFactor2 = s.FcalFactor2;
    Fradiance = s.Fradiance;
    Fradiance2 = s.Fradiance2;
    FcurrentOffset = s.FcurrentOffset;
    FcurrentOffset2 = s.FcurrentOffset2;
    FuserRate = s.FuserRate;
    FcurrentThreshold = s.FcurrentThreshold;
    FcurrentThreshold2 = s.FcurrentThreshold2;
    FanalogMode = s.FanalogMode;
    FanalogCurrent = s.FanalogCurrent;
    FAnalogWatchdogTimeout = s.FAnalogWatchdogTimeout;
    FAnalogWatchdogEnabled = s.FAnalogWatchdogEnabled;
    FMinTemp = s.FMinTemp;
    FMaxTemp = s.FMaxTemp;
    FDebugFlags1 = s.FDebugFlags1;
    FDebugFlags2 = s.FDebugFlags2;
    FModbusAddr = s.FModbusAddr;
    FrangeOnDiode1 = s.FrangeOnDiode1;
    FrangeOnDiode2 = s.FrangeOnDiode2;
    strings = s.strings;
    send9sOnMaxI2T = s.send9sOnMaxI2T;
    FdualHead = s.FdualHead;
    EmEndpointExtrapolate = s.EmEndpointExtrapolate;

    // Goes through the setters so that the fit table's hold flag follows. mergedProbe is copied as
    // stored rather than recomputed.
    SetTransferEndpointExtrapolate(s.FTransferEndpointExtrapolate);
    mergedProbe = s.mergedProbe;
    // On a first head without Z_Params, this creates a second head even when s had none.
    Setv9Probe(s.Fv9Probe);

    FappVersion = s.FappVersion;
    FMonVersion = s.FMonVersion;
    FAvgBandwidth = s.FAvgBandwidth;
    FAllowCrossover = s.FAllowCrossover;
    FAutoEmiss = s.FAutoEmiss;
    FCrossTemp = s.FCrossTemp;
    FCurrentFloor = s.FCurrentFloor;
    FcrossoverOnChan1 = s.FcrossoverOnChan1;
    FDwlEmiss = s.FDwlEmiss;
    FPeakMode = s.FPeakMode;
    FPeakAverage = s.FPeakAverage;
    FPeakTypeCode = s.FPeakTypeCode;
    FPeakTriggerTemp1 = s.FPeakTriggerTemp1;
    FPeakTriggerTemp2 = s.FPeakTriggerTemp2;
    FPeakIgnorePoints = s.FPeakIgnorePoints;
    FPeakIgnorePoints2 = s.FPeakIgnorePoints2;
    FPeakCapCountFlag = s.FPeakCapCountFlag;
    FPeakCountCap = s.FPeakCountCap;
    FVarMode = s.FVarMode;
    FVarNPoints = s.FVarNPoints;
    FdwlMode = s.FdwlMode;
    FBB_Z_Enabled = s.FBB_Z_Enabled;
    FSendDualWavelength = s.FSendDualWavelength;
    FSendChannel1 = s.FSendChannel1;
    FSwlXo = s.FSwlXo;
    FSwlXoTrack1 = s.FSwlXoTrack1;
    FSwlXoMix = s.FSwlXoMix;
    FSwlXoThreshold = s.FSwlXoThreshold;
    FSwlXoWindow = s.FSwlXoWindow;
    swlxo_auto_e = s.swlxo_auto_e;
    PeakEnableHold = s.PeakEnableHold;
    PeakHoldTime = s.PeakHoldTime;
    PeakInstantDecay = s.PeakInstantDecay;
    PeakDecayDest = s.PeakDecayDest;
    PeakQual = s.PeakQual;
    PeakQualEnabled = s.PeakQualEnabled;
    FProbeID = s.FProbeID;
    Ftimestamp = s.Ftimestamp;
    version = s.version;
    FrateRatio = s.FrateRatio;
    FvalidDataFields = s.FvalidDataFields;

    // Copy runs from the source table into this record's table, so each table object stays owned
    // by its own record.
    s.FfitTable->Copy(*FfitTable);
    s.FvdepthTable->Copy(*FvdepthTable);
    s.FemissivityTable->Copy(*FemissivityTable);
    s.FIEmissivityTable->Copy(*FIEmissivityTable);
    s.FAnalogVoltageTable->Copy(*FAnalogVoltageTable);
    s.FAnalogCurrentTable->Copy(*FAnalogCurrentTable);
    s.FemissivityTable1->Copy(*FemissivityTable1);
    s.FIEmissivityTable1->Copy(*FIEmissivityTable1);
    s.FemissivityTable2->Copy(*FemissivityTable2);
    s.FIEmissivityTable2->Copy(*FIEmissivityTable2);
    s.FfitTable2->Copy(*FfitTable2);

    Dwlq_swl_low = s.Dwlq_swl_low;
    Dwlq_swl_high = s.Dwlq_swl_high;
    Dwlq_e_min = s.Dwlq_e_min;
    Dwlq_e_max = s.Dwlq_e_max;
    Dwlq_var_max = s.Dwlq_var_max;
    Dwlq_decay_dest = s.Dwlq_decay_dest;
    Dwlq_hold_secs = s.Dwlq_hold_secs;
    Dwlq_var_points = s.Dwlq_var_points;
    Dwlq_supported = s.Dwlq_supported;
    Dwlq_enabled = s.Dwlq_enabled;
    Dwlq_decay_to_const = s.Dwlq_decay_to_const;
    Dwlq_timeout_enabled = s.Dwlq_timeout_enabled;
    Dwlq_swl_fail_hold = s.Dwlq_swl_fail_hold;
    Dwlq_swl_output_ch1 = s.Dwlq_swl_output_ch1;
    Dwlq_loss_ch2 = s.Dwlq_loss_ch2;
    Dwlq_swl_qual_ch1 = s.Dwlq_swl_qual_ch1;
    Dwlq_decay_ch1 = s.Dwlq_decay_ch1;
    Dwlq_use_sd = s.Dwlq_use_sd;
    LegoutEnabled = s.LegoutEnabled;
    LegoutSupported = s.LegoutSupported;
    LegoutTempRatio = s.LegoutTempRatio;
    LegoutTempCh1 = s.LegoutTempCh1;
    LegoutTempCh2 = s.LegoutTempCh2;
    LegoutLossCh1 = s.LegoutLossCh1;
    LegoutLossCh2 = s.LegoutLossCh2;
    LegoutTempLoss = s.LegoutTempLoss;
}

// Flags and integers must match exactly, as must the listed floats. Other doubles use a tolerance:
// 1e-8 for factors and temperatures, 1e-20 for currents and offsets, whose values are small. Of
// the strings, only probeName is compared.
bool TProbeParams::IsSameAs(const TProbeParams& t) const {
    const bool same =
        FbaudRate == t.FbaudRate && FsendTemp == t.FsendTemp && FsendCurrent == t.FsendCurrent &&
        FsendAmbient == t.FsendAmbient && FEnableCurrentOffset == t.FEnableCurrentOffset &&
        FEnableLTSA == t.FEnableLTSA && FenableFit == t.FenableFit &&
        FenableVDepth == t.FenableVDepth && FenableEmissivity == t.FenableEmissivity &&
        FdisableDiodeCorrection == t.FdisableDiodeCorrection && FanalogMode == t.FanalogMode &&
        FanalogCurrent == t.FanalogCurrent && FAnalogWatchdogEnabled == t.FAnalogWatchdogEnabled &&
        FAnalogWatchdogTimeout == t.FAnalogWatchdogTimeout && send9sOnMaxI2T == t.send9sOnMaxI2T &&
        EmEndpointExtrapolate == t.EmEndpointExtrapolate &&
        FTransferEndpointExtrapolate == t.FTransferEndpointExtrapolate &&
        mergedProbe == t.mergedProbe && Fv9Probe == t.Fv9Probe && FdualHead == t.FdualHead &&
        FdwlMode == t.FdwlMode && strings.probeName == t.strings.probeName &&
        FDebugFlags1 == t.FDebugFlags1 && FDebugFlags2 == t.FDebugFlags2 &&
        FModbusAddr == t.FModbusAddr && FrangeOnDiode1 == t.FrangeOnDiode1 &&
        FrangeOnDiode2 == t.FrangeOnDiode2 && FAvgBandwidth == t.FAvgBandwidth &&
        FAllowCrossover == t.FAllowCrossover && FAutoEmiss == t.FAutoEmiss &&
        FcrossoverOnChan1 == t.FcrossoverOnChan1 && FDwlEmiss == t.FDwlEmiss &&
        FPeakMode == t.FPeakMode && FPeakAverage == t.FPeakAverage &&
        FPeakTypeCode == t.FPeakTypeCode && FPeakCapCountFlag == t.FPeakCapCountFlag &&
        FPeakCountCap == t.FPeakCountCap && FPeakIgnorePoints == t.FPeakIgnorePoints &&
        FPeakIgnorePoints2 == t.FPeakIgnorePoints2 && FVarMode == t.FVarMode &&
        FVarNPoints == t.FVarNPoints && FvalidDataFields == t.FvalidDataFields &&
        FBB_Z_Enabled == t.FBB_Z_Enabled && FSendDualWavelength == t.FSendDualWavelength &&
        FSendChannel1 == t.FSendChannel1 && FSwlXo == t.FSwlXo && FSwlXoTrack1 == t.FSwlXoTrack1 &&
        FSwlXoMix == t.FSwlXoMix && swlxo_auto_e == t.swlxo_auto_e &&
        PeakEnableHold == t.PeakEnableHold && PeakHoldTime == t.PeakHoldTime &&
        PeakInstantDecay == t.PeakInstantDecay && PeakQualEnabled == t.PeakQualEnabled &&
        Dwlq_hold_secs == t.Dwlq_hold_secs && Dwlq_var_points == t.Dwlq_var_points &&
        Dwlq_supported == t.Dwlq_supported && Dwlq_enabled == t.Dwlq_enabled &&
        Dwlq_decay_to_const == t.Dwlq_decay_to_const &&
        Dwlq_timeout_enabled == t.Dwlq_timeout_enabled &&
        Dwlq_swl_fail_hold == t.Dwlq_swl_fail_hold &&
        Dwlq_swl_output_ch1 == t.Dwlq_swl_output_ch1 && Dwlq_loss_ch2 == t.Dwlq_loss_ch2 &&
        Dwlq_swl_qual_ch1 == t.Dwlq_swl_qual_ch1 && Dwlq_decay_ch1 == t.Dwlq_decay_ch1 &&
        Dwlq_use_sd == t.Dwlq_use_sd && LegoutEnabled == t.LegoutEnabled &&
        LegoutSupported == t.LegoutSupported && LegoutTempRatio == t.LegoutTempRatio &&
        LegoutTempCh1 == t.LegoutTempCh1 && LegoutTempCh2 == t.LegoutTempCh2 &&
        LegoutLossCh1 == t.LegoutLossCh1 && LegoutLossCh2 == t.LegoutLossCh2 &&
        LegoutTempLoss == t.LegoutTempLoss &&
        // exactly equal
        FuserRate == t.FuserRate && FSwlXoThreshold == t.FSwlXoThreshold &&
        FSwlXoWindow == t.FSwlXoWindow && PeakDecayDest == t.PeakDecayDest &&
        PeakQual == t.PeakQual && Dwlq_swl_low == t.Dwlq_swl_low &&
        Dwlq_swl_high == t.Dwlq_swl_high && Dwlq_e_min == t.Dwlq_e_min &&
        Dwlq_e_max == t.Dwlq_e_max && Dwlq_var_max == t.Dwlq_var_max &&
        Dwlq_decay_dest == t.Dwlq_decay_dest &&
        // within tolerances
        near(FcalFactor, t.FcalFactor, 1e-8) && near(Fradiance, t.Fradiance, 1e-8) &&
        near(FcalFactor2, t.FcalFactor2, 1e-8) && near(Fradiance2, t.Fradiance2, 1e-8) &&
        near(FCrossTemp, t.FCrossTemp, 1e-8) &&
        near(FPeakTriggerTemp1, t.FPeakTriggerTemp1, 1e-8) &&
        near(FPeakTriggerTemp2, t.FPeakTriggerTemp2, 1e-8) &&
        near(FcurrentOffset, t.FcurrentOffset, 1e-20) &&
        near(FcurrentOffset2, t.FcurrentOffset2, 1e-20) &&
        near(FCurrentFloor, t.FCurrentFloor, 1e-20) && FfitTable->IsSameAs(*t.FfitTable) &&
        FfitTable2->IsSameAs(*t.FfitTable2) && FvdepthTable->IsSameAs(*t.FvdepthTable) &&
        FemissivityTable->IsSameAs(*t.FemissivityTable) &&
        FemissivityTable1->IsSameAs(*t.FemissivityTable1) &&
        FemissivityTable2->IsSameAs(*t.FemissivityTable2) &&
        FAnalogVoltageTable->IsSameAs(*t.FAnalogVoltageTable) &&
        FAnalogCurrentTable->IsSameAs(*t.FAnalogCurrentTable);
    if (!same) return false;
    // Records differ when only one has a second head; when both have one, those are compared
    // recursively.
    if (bool(Z_Params) != bool(t.Z_Params)) return false;
    if (Z_Params) return Z_Params->IsSameAs(*t.Z_Params);
    return true;
}

void TProbeParams::CopyShared(const TProbeParams& src) {
    // Only a v9 record with BB_Z enabled takes these settings; all other records keep their own.
    if (&src == this || !Fv9Probe || !FBB_Z_Enabled) return;
    FuserRate = src.FuserRate;
    FbaudRate = src.FbaudRate;
    FModbusAddr = src.FModbusAddr;
    FAnalogWatchdogEnabled = src.FAnalogWatchdogEnabled;
    FAnalogWatchdogTimeout = src.FAnalogWatchdogTimeout;
}

void TProbeParams::UseDefaults() {
    FenableEmissivity = false;
    Fradiance = 1.0;
    FcurrentOffset = 0;
    FcurrentOffset2 = 0;
    FenableFit = false;
    FsendTemp = true;
    // In dual-wavelength or SwlXo mode, validDataFields then reports temperature only.
    FsendCurrent = !(FdwlMode || FSwlXo);
    FsendAmbient = true;
    FenableVDepth = false;
    FEnableLTSA = false;
    FanalogMode = false;
    FAllowCrossover = false;
}

void TProbeParams::ConvertEmiss(const TI2TTable& i2t) {
    // Newer images store the temperature table. Its settings are copied into the current table,
    // whose rows are then replaced by the mapped ones.
    if (version > 17) {
        // The probe stores emissivity against temperature; derive the current form.
        std::vector<TLookupEntry> rows = FemissivityTable->rows();
        for (auto& r : rows)
            r.X = i2t.ReverseLookUp(r.X);
        FemissivityTable->Copy(*FIEmissivityTable);
        FIEmissivityTable->assignRows(std::move(rows));
    } else {
        // Legacy probes store emissivity against current: the temperature is where the current
        // scaled back by the emissivity lies on the calibration curve.
        std::vector<TLookupEntry> rows = FIEmissivityTable->rows();
        for (auto& r : rows)
            r.X = i2t.LookUp(r.Y > 0 ? r.X / r.Y : r.X);
        // Legacy images store the current table, so the copy runs the other way: the temperature
        // table takes its settings and receives the mapped rows.
        FIEmissivityTable->Copy(*FemissivityTable);
        FemissivityTable->assignRows(std::move(rows));
    }
}

// ---- text properties

std::string TProbeParams::CalFactorStr() const {
    return formatFixed(FcalFactor, 1, 6);
}
void TProbeParams::setCalFactorStr(const std::string& s) {
    // parseFloatText raises before the assignment, so bad text leaves the field unchanged; the
    // same holds for the other text setters.
    FcalFactor = parseFloatText(s);
}
std::string TProbeParams::radianceStr() const {
    return formatFixed(Fradiance, 1, 6);
}
void TProbeParams::setRadianceStr(const std::string& s) {
    Fradiance = parseFloatText(s);
}
std::string TProbeParams::currentOffsetStr() const {
    return formatScientific(FcurrentOffset, 1, 5);
}
void TProbeParams::setCurrentOffsetStr(const std::string& s) {
    FcurrentOffset = parseFloatText(s);
}
std::string TProbeParams::currentOffsetStr2() const {
    return formatScientific(FcurrentOffset2, 1, 5);
}
void TProbeParams::setCurrentOffsetStr2(const std::string& s) {
    FcurrentOffset2 = parseFloatText(s);
}
std::string TProbeParams::BaudRateStr() const {
    return std::to_string(FbaudRate);
}
void TProbeParams::setBaudRateStr(const std::string& s) {
    const std::string t = trimmed(s);
    int32_t v = 0;
    // Only decimal integers parse: a '-' sign is accepted, a '+' sign or a decimal point is not,
    // and values beyond int32 raise.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EParamsError(fmt("'%s' is not a valid integer value", s.c_str()));
    FbaudRate = v;
}

// ---- derived values

float TProbeParams::ProcFactor() const {
    // A zero radiance gives a factor of 1 instead of a division by zero. Otherwise, for example, a
    // cal factor of 2 and a radiance of 0.5 give 4.
    if (Fradiance == 0) return 1;
    return float(FcalFactor / Fradiance);
}

int TProbeParams::GetAppVersionNo() const {
    if (version <= 17) return 10000;
    // Each byte is weighted as a decimal digit, so {2,1,1,0} gives 21110. Bytes above 9 spill into
    // the next place.
    const int a =
        FappVersion[0] * 10000 + FappVersion[1] * 1000 + FappVersion[2] * 100 + FappVersion[3];
    // A version-18 image below 21100, such as {2,0,5,3} giving 20503, reports 20000.
    if (version == 18 && a < 21100) return 20000;
    return a;
}

std::string TProbeParams::GetAppVersionString() const {
    if (version <= 17) return "1.x";
    // {2,1,1,x} gives 211. Version 128, or version 18 at 211 and above, gets the full four-part
    // string with the monitor version.
    const int mmr = FappVersion[0] * 100 + FappVersion[1] * 10 + FappVersion[2];
    if (version == 128 || (version == 18 && mmr >= 211))
        return fmt("%d.%d.%d.%d, m%s", FappVersion[0], FappVersion[1], FappVersion[2],
                   FappVersion[3], FMonVersion.c_str());
    return "2.x";
}

TDataFieldSet TProbeParams::GetValidDataFields() {
    // The result is kept in FvalidDataFields, which Assign copies and IsSameAs compares.
    FvalidDataFields = validDataFields();
    return FvalidDataFields;
}

TDataFieldSet TProbeParams::validDataFields() const {
    const TDataFieldSet five{dtTemp, dtTemp1, dtTemp2, dtCurrent, dtCurrent2};
    TDataFieldSet r;
    // The first matching mode wins. With the defaults (peak mode on, ambient on), the set is
    // {dtTemp, dtAmb}, stored as byte 1 | 32 = 33.
    if (FPeakMode || FVarMode)
        r = {dtTemp};
    else if (FSwlXo)
        r = FsendCurrent ? five : TDataFieldSet{dtTemp};
    else if (Fv9Probe && FBB_Z_Enabled)
        r = {dtCurrent, dtCurrent2};
    else if (FdwlMode)
        r = FsendCurrent ? five : TDataFieldSet{dtTemp};
    else if (FdualHead)
        r = {dtCurrent, dtCurrent2};
    else
        r = {dtTemp, dtCurrent};
    // Every branch gains the ambient field when FsendAmbient is set.
    if (FsendAmbient) r.include(dtAmb);
    return r;
}

bool TProbeParams::SupportsAnalogWatchdog() const {
    return Fv9Probe || GetAppVersionNo() > 23999;
}
bool TProbeParams::supports_analog() const {
    // False only for v9 probes whose version number is below 92400.
    return !(Fv9Probe && GetAppVersionNo() < 92400);
}
bool TProbeParams::supports_analog_watchdog() const {
    return supports_analog() && GetAppVersionNo() > 23999;
}
int TProbeParams::max_depth() const {
    // For example, limit_depth(350) gives 200 on a v9 probe above 92308, and 350 otherwise.
    return (Fv9Probe && GetAppVersionNo() > 92308) ? 200 : 500;
}
int TProbeParams::limit_depth(int depth) const {
    return std::min(depth, max_depth());
}
bool TProbeParams::can_support_features() const {
    return Fv9Probe && GetAppVersionNo() > 92009;
}

double TProbeParams::min_user_hz() const {
    if (!FAnalogWatchdogEnabled) return 0;
    // Timeouts below 0.2 s are not valid; treat them as the shortest valid one.
    const int timeout = FAnalogWatchdogTimeout < 2 ? 2 : FAnalogWatchdogTimeout;
    // The timeout counts tenths of a second (see min_wd_sec). A timeout of 2 gives 11.5 Hz; a
    // timeout of 11 gives 1.15 Hz.
    return 11.5 / (timeout - 1);
}

double TProbeParams::min_wd_sec() const {
    // This inverts min_user_hz: the count n must satisfy n - 1 >= 11.5 / rate. The extra 0.5 makes
    // rounding land at or above that bound.
    const double raw = 11.5 / FuserRate + 1.5;
    // A zero, negative or NaN rate fails here. So does a rate slow enough to push raw past 255.5,
    // the most the byte-sized timeout allows after rounding.
    if (!(FuserRate > 0) || !(raw <= 255.5))
        throw WdException("No safe watchdog interval exists for this user rate");
    // For example, rate 0.1 gives raw 116.5, which rounds to 116, so 11.6 s. Rate 10 gives 2.65,
    // which rounds to 3, so 0.3 s.
    double n = std::nearbyint(raw); // halves to even in the default rounding mode
    // A raw of exactly 255.5 passes the first check but rounds to 256 and raises here.
    if (n > 255) throw WdException("No safe watchdog interval exists for this user rate");
    // Fast rates give counts below 2; they are raised to 2, the 0.2 s floor that min_user_hz also
    // applies.
    if (n < 2) n = 2;
    return n / 10;
}

} // namespace pyrolog::params
