#pragma once
// The probe's calibration image (TDlCalibrationTab) with the tables it yields (TCalTables,
// TCalChan).

#include "params/lookupTables.h"
#include "params/prbDlParameterTab.h"
#include "params/prbDlTab.h"
#include "params/prbParams.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace pyrolog::params {

struct TAmbTempVar {
    double Temp = 0;
    double RValue = 0;
    int32_t IValue = 0; // RValue to the nearest integer, halves to even
};

// Point lists for the sides 1A, 1B, 2A, 2B; the image fills 1A and 2A.
using TQuadList = std::array<std::vector<TAmbTempVar>, 4>;
enum TSide { side1A = 0, side1B = 1, side2A = 2, side2B = 3 };

struct TRangeInfo {
    int32_t ATime = 0, BTime = 0, cycleTime = 0;
    uint32_t MinCount = 0, MaxCount = 0, MinADCount = 0;
    double maxTemp = 0;
    uint8_t Range = 0;
    TQuadList DarkCounts, Alignment, CapValues;
};
using TRangeList = std::vector<TRangeInfo>;

struct TSacEntry {
    double Temp = 0;                  // electronics temperature
    std::vector<TLookupEntry> points; // (X, Y)
};
using TSensorAmbientCorrection = std::vector<TSacEntry>;

class TCalChan {
public:
    explicit TCalChan(const std::string& title);
    std::unique_ptr<TI2TTable> I2T;
    std::unique_ptr<TI2TTable> I2T_Emiss;
    // I2T with each current scaled by the emissivity at its temperature.
    void BuildEmissI2T(const TEmissivityTable& emiss);
};

class TCalTables {
public:
    explicit TCalTables(const std::string& title);
    std::unique_ptr<TRangeList> Ranges;
    std::array<std::unique_ptr<TCalChan>, 2> chans;
    std::unique_ptr<TI2TTable> R2T;
    std::unique_ptr<TSensorAmbientCorrection> DCorr;
};

// Rebuilds table (CalTables.R2T when table is null) from the two channels' I2T tables: one row
// (ratio of the currents at a temperature, that temperature) per temperature both tables list.
// The channel-1 current is divided by the head's emissivity at the temperature when its
// emissivity table is enabled, or by slope when slope is not 1 (a trial calibration factor).
// A shared temperature whose emissivity (or slope) is not a positive number is left out with a
// table warning. Raises EParamsError, leaving the table empty, when fewer than two usable
// temperatures remain or the ratio does not change steadily with temperature. Returns whether
// channel 1 is the lower-temperature channel (its current is the larger at the first shared
// temperature).
bool BuildR2T(TI2TTable* table, TCalTables& CalTables, const TProbeParams& head, float slope);

class TDlCalibrationTab : public TDlTab {
public:
    using TDlTab::TDlTab;
    uint8_t version = 0;
    double timestamp = 0;
    // Decodes the whole image into CalTables. Nothing changes in CalTables unless the image
    // decodes completely.
    void decompress(TCalTables& CalTables);

private:
    std::vector<TLookupEntry> rdI2TBlock(bool& slopesStored);
};

} // namespace pyrolog::params
