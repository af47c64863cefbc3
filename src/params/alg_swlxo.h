#pragma once
// Single-wavelength crossover: two single-wavelength channels, one good at low temperatures (the
// long wavelength) and one at high temperatures, switched or blended around a threshold.

#include "params/prbParams.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace pyrolog::params {

class TCalTables;

// One channel of the crossover. The record and tables belong to the probe thread and are only
// referred to here.
class TSwlxoChan {
public:
    int32_t chan = 0;
    const TProbeParams* parms = nullptr;
    const TCalTables* cal = nullptr;
    float current = 0;
    const TI2TTable* i2t = nullptr;
    const TI2TTable* base_i2t = nullptr;
    float current_factor = 1.0f;
    bool have_auto_e = false;
    double temp = 0;
    double logTemp = 0;
    float e = 1.0f;

    void assign(int32_t aChan, const TProbeParams& p, const TCalTables& tables);
    void reset();
    // x is the raw current when withFactor, else an already processed one.
    void update(float x, bool withFactor);
    // First and last temperature of i2t.
    void getTempRange(double& lower, double& upper) const;
};

class TSwlxo {
public:
    TSwlxo();
    ~TSwlxo();
    TSwlxo(const TSwlxo&) = delete;
    TSwlxo& operator=(const TSwlxo&) = delete;

    // Binds the channels: ch1 is channel 0 of YTables; ch2 is channel 0 of ZTables with the
    // second head's record when p's second head is enabled, else channel 1 of YTables. Raises
    // EParamsError when a channel has no calibration. Safe against a concurrent calculate.
    void assign_chans(const TProbeParams& p, const TCalTables& YTables, const TCalTables* ZTables);
    // One reading (CurrentValue, CurrentValue2); returns output. Allocates nothing.
    double calculate(float i1, float i2);
    bool ch1_is_long_wl() const { return low_chan == ch1.get(); }

    const TProbeParams* params = nullptr;
    double wbot = 0;
    double hyst_thresh = 0;
    bool e_state = false;
    std::unique_ptr<TSwlxoChan> ch1, ch2;
    TSwlxoChan* high_chan = nullptr;
    TSwlxoChan* low_chan = nullptr;
    TSwlxoChan* track_chan = nullptr;
    double output = 0;
    bool crossed = false;

private:
    void enterLow();
    void enterHigh();

    std::mutex lock;
};

} // namespace pyrolog::params
