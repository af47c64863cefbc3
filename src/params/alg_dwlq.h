#pragma once
// DWL qualification: holds the ratio temperature while the signal is unreliable (a channel
// temperature out of its window, a loss outside its limits, or a loss that varies too much), and
// lets go of it after a hold time.

#include "params/prbParams.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace pyrolog::params {

class TCalTables;

// Running mean and variance over the last N values. Adding a value costs O(1) and allocates
// nothing; only construction sizes the window.
class TOnlineVar {
public:
    // A window needs two slots for a variance; smaller sizes are raised to two.
    explicit TOnlineVar(int32_t sz);

    void reset();
    void add_point(float x);
    float get_var() const;
    bool good(float max_var) const;

    int32_t size() const { return int32_t(buf.size()); }
    int32_t getCount() const { return count; }
    float getMean() const { return mean; }

private:
    // Recomputes mean and var_acc from the window, so that rounding of the single-precision
    // running sums cannot build up over a long run.
    void resync();

    std::vector<float> buf;
    float mean = 0;
    float var_acc = 0;
    int32_t head = 0;
    int32_t count = 0;
};

// The reading fields the qualification looks at.
struct TDwlQInput {
    float TemperatureValue = 0;
    float TemperatureValue1 = 0;
    float TemperatureValue2 = 0;
};

class TDwlQ {
public:
    TDwlQ() : TDwlQ(nullptr) {}
    // p: the record with the qualification settings; it must outlive this object or be replaced
    // by new_params.
    explicit TDwlQ(const TProbeParams* p);

    // After every parameter load or save: CalTablesY is the first head's calibration, p its
    // record. Safe against a concurrent calculate on the receive thread.
    void new_params(const TCalTables& CalTablesY, const TProbeParams& p);

    // One reading; returns the temperature to report. Allocates nothing.
    float calculate(const TDwlQInput& reading, bool outOfRange, double loss1, double loss2);
    // The same for any reading record with the fields TemperatureValue, TemperatureValue1 and
    // TemperatureValue2.
    template <class TReading>
    float calculate(const TReading& reading, bool outOfRange, double loss1, double loss2) {
        return calculate(TDwlQInput{reading.TemperatureValue, reading.TemperatureValue1,
                                    reading.TemperatureValue2},
                         outOfRange, loss1, loss2);
    }

    const TOnlineVar& variance() const { return *ovar; }

    std::unique_ptr<TOnlineVar> ovar;
    const TProbeParams* params = nullptr;
    bool frozen = false;
    bool timed_out = false;
    float last_good = 0;
    int32_t timeout_count = 0;
    float output = 0;
    bool initd = false;
    bool good = false; // the last reading qualified

private:
    void freeze();
    void unfreeze();

    std::mutex lock;
};

} // namespace pyrolog::params
