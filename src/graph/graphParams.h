#pragma once
// The program-wide graph settings: how the graph looks and how fast and how much is recorded;
// loaded from and saved to prb.ini, and the rules of the graph setup window.

#include <cstdint>
#include <functional>
#include <string>

#include "graph/graphTypes.h"

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::graph {

class TGraphParams {
public:
    TGraphParams();

    // Temperatures are read as Celsius and held in the display unit; saving converts back.
    void LoadFrom(core::TConfig& config);
    void SaveTo(core::TConfig& config) const;

    void SettimeExtent(double value);
    void SettimeUnits(int unit);
    void SetgraphType(TGraphType type);
    void SetverticalLow(double v);
    void SetverticalHigh(double v);
    void SetuserRate(double rate);
    // Ring size in records: the configured size, at most 80 % of the free space of the drive of
    // the current folder.
    uint32_t GetmaxBufferSize() const;
    uint32_t GetmaxBufferSize(uint64_t freeBytes) const;
    // Raises std::runtime_error for a user rate below one reading per 14 days.
    bool needRateChange(double probeRate) const;
    // The display unit changed: the temperature limits (and a temperature graph's shown range)
    // follow at once.
    void displayUnitChanged(bool toFahrenheit);

    // Told when the user rate changes (every probe thread's MainRateChanged).
    std::function<void(double)> onUserRateChanged;
    // Told after the display unit changed (the graph's stored views follow).
    std::function<void(bool toFahrenheit)> onDisplayUnitChanged;
    // Whether "process"/"userRate" existed at loading.
    bool userRateStored = false;

    double FTimeExtent = 10;
    int32_t FTimeMs = 10000;
    int32_t FTimeUnits = 2; // 0 hours, 1 minutes, 2 seconds
    bool FLines = true;
    bool FMarkers = true;
    TGraphType FGraphType = gtTemp;
    double FVerticalLow = 0, FVerticalHigh = 2500;
    float FuserRate = 1;
    uint32_t FmaxBufferSize = 3640888;
    bool FAutoTrack = true;
    uint32_t bgColor = 0xFFFFFF, legColor = 0x000000, gridColor = 0xC0C0C0;
    bool hgrid = true, vgrid = true;
    double tmpVertLow = 0, tmpVertHigh = 2500;
    double curVertLow = -17, curVertHigh = -3;
    double dispLow = 0, dispHigh = 2500;
    bool xautoUnits = true;
    int32_t xautoMultiplier = 5;
    bool trackDataHorz = true;
    bool trackAllPoints = false;
    bool trackDataVert = true;
    bool saveOnlyPeaks = false;
    bool allowMultipleRates = false;
};

// The graph setup window's fields, as typed.
struct GraphSetupInput {
    double lowTemp = 0, highTemp = 2500; // in the window's unit
    bool fahrenheit = false;
    double lowCurrent = 1e-17, highCurrent = 1e-3; // amperes
    bool allowNegative = false;
    std::string rateText = "1";
    bool bufferEnabled = true;
    std::string bufferMBText = "125";
};

enum SetupField { sfNone, sfLowTemp, sfHighTemp, sfLowCurrent, sfHighCurrent, sfRate, sfBuffer };

struct GraphSetupCheck {
    bool ok = false;
    SetupField field = sfNone; // gets the focus
    std::string message;       // "" with a replacement rate: the field was corrected
    std::string replacementRate;
    // The applied values when ok.
    double lowCurrentLog = -17, highCurrentLog = -3;
    double rate = 1;
    uint32_t bufferRecords = 0; // 0 when the buffer field is disabled
};

// The checks of the setup window's OK, in order, stopping at the first failure.
GraphSetupCheck checkGraphSetup(const GraphSetupInput& in);
// Records of a ring of M megabytes: ceil(M * 1048576 / 36).
uint32_t bufferRecordsForMB(double megabytes);
// "(4 days at 10 rd/s)" beside the buffer size; "(between 1 and 12000)" for a size out of range;
// "" when the size is not a number.
std::string bufferDurationText(const std::string& megabytesText, const std::string& rateText);
// The graph-rate entry nearest to a rate, as its text.
std::string nearestRateText(double rate);

} // namespace pyrolog::graph
