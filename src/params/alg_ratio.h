#pragma once
// The dual-wavelength temperature of a reading: the ratio of the two channel currents looked up
// in the head's ratio table, with crossover to one channel, a hard current floor, the measured
// losses of both channels and DWL qualification. Also the per-probe state of the algorithms.

#include "params/alg_dwlq.h"
#include "params/alg_swlxo.h"
#include "params/prbDlCalibrationTab.h"

namespace pyrolog::params {

// The reading fields the dual-wavelength temperature reads and writes.
struct TDwlReading {
    float TemperatureValue = 0;
    float TemperatureValue1 = 0;
    float TemperatureValue2 = 0;
    float CurrentValue = 0;
    float CurrentValue2 = 0;
};

struct TRatioResult {
    bool crossed = false;    // the temperature was not taken from the ratio (crossover marker)
    bool outOfRange = false; // no ratio temperature: crossover, floor, ratio beyond the table
};

// Per probe: written by the receive thread that decodes the readings; BuildR2T runs on the
// probe thread.
class TDwlState {
public:
    bool dualWavelength = false; // FdwlMode of the head's record
    double lossFactor1 = 1.0, lossFactor2 = 1.0;
    double fcalcLoss1 = 1.0, fcalcLoss2 = 1.0;
    float last_ratio = 0;
    bool dwl_ch1_lower_temp = false;
    TSwlxo swlxo;
    TDwlQ dwlq;

    // Nothing happens unless dualWavelength. See the free BuildR2T for table, slope and errors.
    void BuildR2T(TI2TTable* table, TCalTables& CalTables, const TProbeParams& head, float slope,
                  bool set_cold_hot);

    // The dual-wavelength temperature of one reading with the first head's tables and record.
    // allowNegative: currents at or below zero are taken as they are. Allocates nothing.
    TRatioResult ratioTemperature(TDwlReading& reading, const TCalTables& CalTablesY,
                                  const TProbeParams& p, bool allowNegative);

    // The same for any reading record with the five fields of TDwlReading.
    template <class TReading>
    TRatioResult ratioTemperature(TReading& reading, const TCalTables& CalTablesY,
                                  const TProbeParams& p, bool allowNegative) {
        TDwlReading r{reading.TemperatureValue, reading.TemperatureValue1,
                      reading.TemperatureValue2, reading.CurrentValue, reading.CurrentValue2};
        const TRatioResult res = ratioTemperature(r, CalTablesY, p, allowNegative);
        reading.TemperatureValue = r.TemperatureValue;
        reading.TemperatureValue1 = r.TemperatureValue1;
        reading.TemperatureValue2 = r.TemperatureValue2;
        reading.CurrentValue = r.CurrentValue;
        reading.CurrentValue2 = r.CurrentValue2;
        return res;
    }
};

} // namespace pyrolog::params
