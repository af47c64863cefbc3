/*
 * Writes one probe's parameters as named keys into the section "Settings <ID>" of an INI file, so
 * a recording carries the settings of the probe that made it. Small lambdas bind that section name
 * to the typed writers for bools, floats, integers and strings. The `table` lambda stores a lookup
 * table as a count followed by numbered x/y pairs. Keys are written in one fixed sequence from the
 * record's fields, its tables and its string block; nothing is read back.
 */
#include "data/probeSettings.h"

#include "platform/iniFileEx.h"

namespace pyrolog::data {

void save_settings(platform::TIniFileEx& f, int ID, const TProbeSettingsSource& source) {
    // Without a parameter record nothing is written, not even an empty section.
    if (!source.Params1) return;
    const params::TProbeParams& p = *source.Params1;
    const std::string s = "Settings " + std::to_string(ID);
    // Each lambda writes one key of section `s`; the writer used fixes how the value is stored, so
    // a reader must read each key with the matching type.
    auto B = [&](const char* k, bool v) { f.WriteBool(s, k, v); };
    auto F = [&](const char* k, double v) { f.WriteFloat(s, k, v); };
    auto I = [&](const char* k, int v) { f.WriteInteger(s, k, v); };
    auto T = [&](const char* k, const std::string& v) { f.WriteString(s, k, v); };
    // A table "vdepth" of two points gives tab_vdepth_count = 2 and keys tab_vdepth_entry_0_x,
    // tab_vdepth_entry_0_y, tab_vdepth_entry_1_x and tab_vdepth_entry_1_y. A null table is written
    // as a count of 0 with no entries, so an absent table and an empty one look the same.
    auto table = [&](const std::string& t, const params::TLookupTable* tab) {
        const std::string pre = "tab_" + t;
        const int n = tab ? tab->Count() : 0;
        f.WriteCardinal(s, pre + "_count", uint32_t(n));
        for (int i = 0; i < n; ++i) {
            const std::string e = pre + "_entry_" + std::to_string(i);
            f.WriteFloat(s, e + "_x", tab->Get(i).X);
            f.WriteFloat(s, e + "_y", tab->Get(i).Y);
        }
    };

    T("AppVersion", source.appVersion.empty() ? p.GetAppVersionString() : source.appVersion);
    B("v8Probe", p.Fv9Probe);
    F("CalFactor", p.FcalFactor);
    F("CalFactor2", p.FcalFactor2);
    F("radiance", p.Fradiance);
    F("radiance2", p.Fradiance2);
    F("currentOffset", p.FcurrentOffset);
    F("currentOffset2", p.FcurrentOffset2);
    f.WriteCardinal(s, "BaudRate", uint32_t(p.FbaudRate));
    F("UserRate", p.FuserRate);
    F("CurrentThreshold", p.FcurrentThreshold);
    F("CurrentThreshold2", p.FcurrentThreshold2);
    B("SendTemp", p.FsendTemp);
    B("SendCurrent", p.FsendCurrent);
    B("SendAmbient", p.FsendAmbient);
    B("EnableCurrentOffset", p.FEnableCurrentOffset);
    B("AvgBandwidth", p.FAvgBandwidth);
    B("EnableLTSA", p.FEnableLTSA);
    B("EnableFit", p.FenableFit);
    B("EnableVDepth", p.FenableVDepth);
    B("EnableEmissivity", p.FenableEmissivity);
    B("disableDiodeCorrection", p.FdisableDiodeCorrection);
    B("AnalogMode", p.FanalogMode);
    B("AnalogCurrent", p.FanalogCurrent);
    B("AnalogWatchdogEnabled", p.FAnalogWatchdogEnabled);
    I("AnalogWatchdogTimeout", p.FAnalogWatchdogTimeout);
    // Tables are interleaved with scalar keys; each call adds keys under the prefix tab_<name>, so
    // two calls with the same name would write over each other's entries.
    table("transfer", p.FfitTable.get());
    table("vdepth", p.FvdepthTable.get());
    // ProcFactor is taken through a method, not a field, so the value saved is what that method
    // returns at save time.
    F("ProcFactor", p.ProcFactor());
    table("emissivity", p.FemissivityTable.get());
    table("analogV", p.FAnalogVoltageTable.get());
    table("analogI", p.FAnalogCurrentTable.get());
    table("Iemissivity", p.FIEmissivityTable.get());
    T("monVersion", p.FMonVersion);
    F("MinTemp", p.FMinTemp);
    F("MaxTemp", p.FMaxTemp);
    F("PeakTriggerTemp", p.FPeakTriggerTemp1);
    F("PeakTriggerTemp2", p.FPeakTriggerTemp2);
    F("SwlXoThreshold", p.FSwlXoThreshold);
    F("SwlXoWindow", p.FSwlXoWindow);
    B("dualHead", p.FdualHead);
    B("PeakMode", p.FPeakMode);
    B("PeakAverage", p.FPeakAverage);
    B("PeakCapCountFlag", p.FPeakCapCountFlag);
    B("VarMode", p.FVarMode);
    B("BB_Z_Enabled", p.FBB_Z_Enabled);
    B("dwlMode", p.FdwlMode);
    B("allowCrossover", p.FAllowCrossover);
    B("crossoverOnChan1", p.FcrossoverOnChan1);
    B("DwlEmiss", p.FDwlEmiss);
    B("AutoEmiss", p.FAutoEmiss);
    B("SwlXo", p.FSwlXo);
    B("SwlXoTrack1", p.FSwlXoTrack1);
    B("SwlXoMix", p.FSwlXoMix);
    B("SendDualWavelength", p.FSendDualWavelength);
    B("SendChannel1", p.FSendChannel1);
    B("rangeOnDiode1", p.FrangeOnDiode1);
    B("rangeOnDiode2", p.FrangeOnDiode2);
    B("TransferEndpointExtrapolate", p.FTransferEndpointExtrapolate);
    // Flag words are stored as plain signed integers through I.
    I("DebugFlags1", p.FDebugFlags1);
    I("DebugFlags2", p.FDebugFlags2);
    I("ModbusAddr", p.FModbusAddr);
    I("PeakType", p.FPeakTypeCode);
    I("PeakIgnorePoints", p.FPeakIgnorePoints);
    I("PeakIgnorePoints2", p.FPeakIgnorePoints2);
    I("PeakCountCap", p.FPeakCountCap);
    I("VarNPoints", p.FVarNPoints);
    F("CrossoverTemp", p.FCrossTemp);
    F("CurrentFloor", p.FCurrentFloor);
    // Listed twice in the record; the second write leaves the same value.
    F("SwlXoThreshold", p.FSwlXoThreshold);
    F("SwlXoWindow", p.FSwlXoWindow);
    // The per-channel tables get their own names, so they stand beside the tables written above
    // without sharing keys.
    table("EmissivityTable1", p.FemissivityTable1.get());
    table("IEmissivityTable1", p.FIEmissivityTable1.get());
    table("EmissivityTable2", p.FemissivityTable2.get());
    table("IEmissivityTable2", p.FIEmissivityTable2.get());
    table("FitTable2", p.FfitTable2.get());
    // Entry i of p.strings is written under stringKeys[i]; the array is sized by
    // TStringBlock::Count, so this list of names has to follow the order and count of the string
    // block.
    const char* stringKeys[params::TStringBlock::Count] = {
        "modelNumber", "partNumber",   "serialNumber",    "probeName",
        "tempMin",     "waveLength",   "focalLength",     "spotSize",
        "calDate",     "mfgSerialNum", "hardwareVersion", "mfgDate"};
    // Each string of the block is written as text, an empty one included.
    for (int i = 0; i < params::TStringBlock::Count; ++i)
        T(stringKeys[i], p.strings[i]);
    // The fields from here have no F prefix but are written the same way: booleans first, then
    // integers, then floats.
    B("send9sOnMaxI2T", p.send9sOnMaxI2T);
    B("EmEndpointExtrapolate", p.EmEndpointExtrapolate);
    B("applyUserEmissToGraph", p.applyUserEmissToGraph);
    B("PeakEnableHold", p.PeakEnableHold);
    B("PeakInstantDecay", p.PeakInstantDecay);
    B("PeakQualEnabled", p.PeakQualEnabled);
    B("swlxo_auto_e", p.swlxo_auto_e);
    B("Dwlq_supported", p.Dwlq_supported);
    B("Dwlq_enabled", p.Dwlq_enabled);
    B("Dwlq_decay_to_const", p.Dwlq_decay_to_const);
    B("Dwlq_timeout_enabled", p.Dwlq_timeout_enabled);
    B("Dwlq_swl_fail_hold", p.Dwlq_swl_fail_hold);
    B("Dwlq_swl_output_ch1", p.Dwlq_swl_output_ch1);
    B("Dwlq_loss_ch2", p.Dwlq_loss_ch2);
    B("Dwlq_swl_qual_ch1", p.Dwlq_swl_qual_ch1);
    B("Dwlq_decay_ch1", p.Dwlq_decay_ch1);
    B("Dwlq_use_sd", p.Dwlq_use_sd);
    B("LegoutEnabled", p.LegoutEnabled);
    B("LegoutSupported", p.LegoutSupported);
    B("LegoutTempRatio", p.LegoutTempRatio);
    B("LegoutTempCh1", p.LegoutTempCh1);
    B("LegoutTempCh2", p.LegoutTempCh2);
    B("LegoutLossCh1", p.LegoutLossCh1);
    B("LegoutLossCh2", p.LegoutLossCh2);
    B("LegoutTempLoss", p.LegoutTempLoss);
    // Hold times and point counts go through I, so each is stored as an int.
    I("PeakHoldTime", p.PeakHoldTime);
    I("Dwlq_hold_secs", p.Dwlq_hold_secs);
    I("Dwlq_var_points", p.Dwlq_var_points);
    // Decay targets, limits and the variance bound are stored as floats through F.
    F("PeakDecayDest", p.PeakDecayDest);
    F("PeakQual", p.PeakQual);
    F("Dwlq_swl_low", p.Dwlq_swl_low);
    F("Dwlq_swl_high", p.Dwlq_swl_high);
    F("Dwlq_e_min", p.Dwlq_e_min);
    F("Dwlq_e_max", p.Dwlq_e_max);
    F("Dwlq_var_max", p.Dwlq_var_max);
    F("Dwlq_decay_dest", p.Dwlq_decay_dest);
}

} // namespace pyrolog::data
