#pragma once
// TProbeParams: every setting of one probe measurement head, as read from and written to the
// probe's parameter image, plus what the program derives from the firmware version.

#include "params/lookupTables.h"
#include "params/paramsError.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace pyrolog::params {

// Which fields of a reading are valid; stored as a byte (1, 2, 4, 8, 16, 32) in recordings.
enum TDataFields : uint8_t { dtTemp, dtTemp1, dtTemp2, dtCurrent, dtCurrent2, dtAmb };

class TDataFieldSet {
public:
    constexpr TDataFieldSet() = default;
    constexpr TDataFieldSet(std::initializer_list<TDataFields> fields) {
        for (auto f : fields)
            include(f);
    }
    constexpr bool contains(TDataFields f) const { return bits & (1u << f); }
    constexpr void include(TDataFields f) { bits = uint8_t(bits | (1u << f)); }
    constexpr void exclude(TDataFields f) { bits = uint8_t(bits & ~(1u << f)); }
    constexpr bool empty() const { return bits == 0; }
    constexpr uint8_t toByte() const { return bits; }
    static constexpr TDataFieldSet fromByte(uint8_t b) {
        TDataFieldSet s;
        s.bits = uint8_t(b & 0x3F);
        return s;
    }
    constexpr bool operator==(const TDataFieldSet&) const = default;

private:
    uint8_t bits = 0;
};

enum TPeakType : uint8_t { ptPeak, ptValley, ptRising, ptFalling, ptNone };

using fourByteArray = std::array<uint8_t, 4>;

// The twelve identity strings programmed at the factory, in image order.
struct TStringBlock {
    std::string modelNumber, partNumber, serialNumber, probeName, tempMin, waveLength, focalLength,
        spotSize, calDate, mfgSerialNum, hardwareVersion, mfgDate;
    static constexpr int Count = 12;
    std::string& operator[](int i);
    const std::string& operator[](int i) const;
    bool operator==(const TStringBlock&) const = default;
};

class WdException : public EParamsError {
public:
    using EParamsError::EParamsError;
};

// Current local time as days since 1899-12-30, the time stamp form of the probe images.
double nowDateTime();

// Rate texts: "1/60", "1/30", "1/10", "1/5", "1/2" or a number.
std::string rateToText(double rate);
double textToRate(const std::string& text); // raises EParamsError on malformed text

class TProbeParams {
public:
    explicit TProbeParams(const std::string& id);
    ~TProbeParams();
    TProbeParams(const TProbeParams&) = delete;
    TProbeParams& operator=(const TProbeParams&) = delete;

    bool Fv9Probe = false;
    int32_t FbaudRate = 115200;
    bool FsendTemp = true;
    bool FsendCurrent = true;
    bool FsendAmbient = true;
    bool FEnableCurrentOffset = false;
    bool FEnableLTSA = false;
    bool FenableFit = true;
    bool FenableVDepth = true;
    bool FenableEmissivity = true;
    bool FdisableDiodeCorrection = false;
    bool FanalogMode = false;
    bool FanalogCurrent = false;
    uint8_t FAnalogWatchdogTimeout = 2;
    bool FAnalogWatchdogEnabled = false;
    double FcalFactor = 1.0, FcalFactor2 = 1.0;
    double Fradiance = 1.0, Fradiance2 = 1.0;
    double FcurrentOffset = 0, FcurrentOffset2 = 0;
    double FuserRate = 0.1;
    double FcurrentThreshold = 1e-4, FcurrentThreshold2 = 1e-4;
    bool FTransferEndpointExtrapolate = false;
    std::unique_ptr<TTransferTable> FfitTable;
    std::unique_ptr<TAveragingTable> FvdepthTable;
    std::unique_ptr<TEmissivityTable> FemissivityTable;
    std::unique_ptr<TEmissivityTable> FIEmissivityTable;
    std::unique_ptr<TAnalogTable> FAnalogVoltageTable;
    std::unique_ptr<TAnalogTable> FAnalogCurrentTable;
    uint8_t FDebugFlags1 = 0, FDebugFlags2 = 0;
    uint8_t FModbusAddr = 1;
    fourByteArray FappVersion{0, 0, 0, 0};
    bool FdualHead = false;
    bool FrangeOnDiode1 = false, FrangeOnDiode2 = false;
    bool FAvgBandwidth = false;
    bool FPeakMode = true;
    bool FPeakAverage = false;
    uint8_t FPeakTypeCode = 0;
    double FPeakTriggerTemp1 = 0;
    double FPeakTriggerTemp2 = 0;
    int32_t FPeakIgnorePoints = 0;
    int32_t FPeakIgnorePoints2 = 0;
    bool FPeakCapCountFlag = false;
    uint16_t FPeakCountCap = 1000;
    bool FVarMode = false;
    int32_t FVarNPoints = 1000;
    bool FdwlMode = false;
    bool FAllowCrossover = false;
    bool FcrossoverOnChan1 = false;
    bool FDwlEmiss = false;
    bool FAutoEmiss = false;
    double FCrossTemp = 0;
    double FCurrentFloor = 0;
    std::unique_ptr<TEmissivityTable> FemissivityTable1, FIEmissivityTable1;
    std::unique_ptr<TEmissivityTable> FemissivityTable2, FIEmissivityTable2;
    std::unique_ptr<TTransferTable> FfitTable2;
    bool FSendDualWavelength = false, FSendChannel1 = false;
    bool FSwlXo = false;
    bool FSwlXoTrack1 = false;
    bool FSwlXoMix = true;
    double FSwlXoThreshold = 400;
    double FSwlXoWindow = 10;
    double Ftimestamp = 0;
    std::string FProbeID;
    std::string FMonVersion;
    double FMinTemp = 0, FMaxTemp = 0;
    bool FBB_Z_Enabled = false;
    double FrateRatio = 0;
    TDataFieldSet FvalidDataFields;
    TStringBlock strings;
    bool send9sOnMaxI2T = false;
    bool EmEndpointExtrapolate = false;
    int32_t magicNumber = 0;
    uint8_t version = 0;
    bool mergedProbe = false;
    std::unique_ptr<TProbeParams> Z_Params;
    bool applyUserEmissToGraph = false;
    bool PeakEnableHold = false;
    int32_t PeakHoldTime = 10;
    bool PeakInstantDecay = true;
    float PeakDecayDest = 0;
    float PeakQual = 1000;
    bool PeakQualEnabled = false;
    bool swlxo_auto_e = true;
    float Dwlq_swl_low = 0, Dwlq_swl_high = 0;
    float Dwlq_e_min = 0, Dwlq_e_max = 0;
    float Dwlq_var_max = 0;
    float Dwlq_decay_dest = 0;
    int32_t Dwlq_hold_secs = 0;
    int32_t Dwlq_var_points = 0;
    bool Dwlq_supported = false, Dwlq_enabled = false, Dwlq_decay_to_const = false,
         Dwlq_timeout_enabled = false, Dwlq_swl_fail_hold = false, Dwlq_swl_output_ch1 = false,
         Dwlq_loss_ch2 = false, Dwlq_swl_qual_ch1 = false, Dwlq_decay_ch1 = false,
         Dwlq_use_sd = true;
    bool LegoutEnabled = false, LegoutSupported = false, LegoutTempRatio = false,
         LegoutTempCh1 = false, LegoutTempCh2 = false, LegoutLossCh1 = false, LegoutLossCh2 = false,
         LegoutTempLoss = false;

    // Copying and comparing
    void Assign(const TProbeParams& aSrc);
    void copyDebugFlags(const TProbeParams& aSrc);
    bool IsSameAs(const TProbeParams& aTgt) const;
    void CopyShared(const TProbeParams& src);
    void UseDefaults();
    void ConvertEmiss(const TI2TTable& i2t);

    // Setters with side effects
    void Setv9Probe(bool Value);
    void SetTransferEndpointExtrapolate(bool Value);
    void SetdisableDiodeCorrection(bool Value);
    void SetUserRate(double x);
    double UserRate() const { return FuserRate; }
    double SampleRate() const { return FuserRate; }
    void MainRateChanged();
    void SetAppVersion(const fourByteArray& ar);
    void SetBB_Z_Enabled(bool v) { FBB_Z_Enabled = v; }
    bool GetBB_Z_Enabled() const { return FBB_Z_Enabled; }

    // The graph's rate in readings per second, which FrateRatio relates the log rate to. The
    // graph settings set it; every record reads it.
    static void setGraphUserRate(double rate);
    static double graphUserRate();

    // Text properties. Setters raise EParamsError on malformed text and change nothing then.
    std::string CalFactorStr() const;
    void setCalFactorStr(const std::string& s);
    std::string radianceStr() const;
    void setRadianceStr(const std::string& s);
    std::string currentOffsetStr() const;
    void setCurrentOffsetStr(const std::string& s);
    std::string currentOffsetStr2() const;
    void setCurrentOffsetStr2(const std::string& s);
    std::string BaudRateStr() const;
    void setBaudRateStr(const std::string& s);
    std::string UserRateStr() const { return rateToText(FuserRate); }
    void setUserRateStr(const std::string& s) { SetUserRate(textToRate(s)); }
    std::string SampleRateStr() const { return UserRateStr(); }
    void setSampleRateStr(const std::string& s) { setUserRateStr(s); }

    // Derived values
    float ProcFactor() const;
    bool isSecondHead() const { return fIsSecondHead; }
    int GetAppVersionNo() const;
    std::string GetAppVersionString() const;
    TDataFieldSet GetValidDataFields();
    // The fields the probe sends, as GetValidDataFields finds them, without keeping them.
    TDataFieldSet validDataFields() const;

    bool SupportsAnalogWatchdog() const;
    bool supports_analog() const;
    bool supports_analog_watchdog() const;
    int max_depth() const;
    int limit_depth(int depth) const;
    bool can_support_features() const;
    double min_user_hz() const;
    double min_wd_sec() const;

private:
    // The second head's own record never gets a further head: otherwise every copy would grow a
    // third record and compare as changed against its source.
    bool fIsSecondHead = false;
    void makeSecondHead(const std::string& id);
};

// Names of the sixteen service flags (FDebugFlags1 bits 0-7, FDebugFlags2 bits as items 8-15);
// empty where the flag has no name.
const char* debugFlagName(int item);

// Formatting helpers shared with the configuration screens.
std::string formatFixed(double v, int minDecimals, int maxDecimals);      // "0.0#####"
std::string formatScientific(double v, int minDecimals, int maxDecimals); // "0.0####E+00"
double parseFloatText(const std::string& s); // "." or "," as separator; raises EParamsError

} // namespace pyrolog::params
