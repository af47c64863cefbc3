/*
 * Implements a windowed running variance and the DWL qualification state machine that uses it.
 * TOnlineVar keeps a ring buffer of the last N values with a running mean and sum of squared
 * deviations. These are updated per point and recomputed from the buffer once per window turn.
 * TDwlQ::calculate checks one channel temperature against a window and one loss against limits and
 * variance. It then reports the ratio temperature or holds the last good one, and a hold counts
 * down readings before timing out to a constant or a channel temperature. new_params swaps window
 * and parameters under the same mutex calculate holds.
 */
#include "params/alg_dwlq.h"

#include "params/prbDlCalibrationTab.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pyrolog::params {

// ---------------------------------------------------------------------------------------------
// TOnlineVar

TOnlineVar::TOnlineVar(int32_t sz) : buf(size_t(std::max<int32_t>(sz, 2)), 0.0f) {}

void TOnlineVar::reset() {
    count = 0;
    head = 0;
    mean = 0;
    var_acc = 0;
}

void TOnlineVar::add_point(float x) {
    const auto n = int32_t(buf.size());
    // Until the window is full a value only grows count; once full, the oldest value at head is
    // first taken out of mean and var_acc.
    if (count < n) {
        count += 1;
    } else {
        const float a = buf[size_t(head)];
        // The mean without the outgoing value a: e.g. count 3, mean 2 and a = 3 give (6 - 3) / 2 =
        // 1.5.
        const float m = (float(count) * mean - a) / float(count - 1);
        // Reverses the Welford step for a, using the old and the reduced mean.
        var_acc -= (a - mean) * (a - m);
        mean = m;
    }
    buf[size_t(head)] = x;
    head = (head + 1) % n;
    // Welford step: e.g. an empty window and x = 4 give d = 4, a mean of 4 and var_acc unchanged.
    const float d = x - mean;
    const float m = mean + d / float(count);
    var_acc += d * (x - m);
    mean = m;
    // Once per turn of a full window: O(1) per point on average.
    if (count == n && head == 0) resync();
}

void TOnlineVar::resync() {
    double sum = 0;
    for (float v : buf)
        sum += v;
    // Only called with a full window, so count equals the buffer size here.
    const double m = sum / double(count);
    double acc = 0;
    for (float v : buf)
        acc += (double(v) - m) * (double(v) - m);
    mean = float(m);
    var_acc = float(acc);
}

float TOnlineVar::get_var() const {
    // No value or a single value has no sample variance.
    if (count <= 1) return 0;
    // Removing a value can leave a rounding residue below zero; a variance never is.
    return std::max(0.0f, var_acc / float(count - 1));
}

bool TOnlineVar::good(float max_var) const {
    // A window with fewer than two values never qualifies, whatever max_var.
    return count > 1 && get_var() <= max_var;
}

// ---------------------------------------------------------------------------------------------
// TDwlQ

TDwlQ::TDwlQ(const TProbeParams* p) : ovar(std::make_unique<TOnlineVar>(10)), params(p) {}

void TDwlQ::new_params(const TCalTables& CalTablesY, const TProbeParams& p) {
    auto fresh = std::make_unique<TOnlineVar>(p.Dwlq_var_points);
    float first = last_good;
    // The table lookup runs before the lock is taken; on the first call it seeds last_good with
    // the first channel's temperature at the current floor.
    if (!initd) first = float(CalTablesY.chans[0]->I2T->LookUp(p.FCurrentFloor));
    std::lock_guard g(lock);
    if (!initd) {
        last_good = first;
        initd = true;
    }
    params = &p;
    ovar = std::move(fresh);
    // A parameter change lifts any hold and its countdown.
    unfreeze();
}

void TDwlQ::freeze() {
    // Freezing while frozen neither resets output nor restarts the countdown.
    if (frozen) return;
    frozen = true;
    output = last_good;
    if (params->Dwlq_timeout_enabled) {
        // Hold readings are hold seconds times reading rate, rounded: 2.5 s at 10 per second gives
        // 25; a NaN product falls to the two-reading minimum.
        const double n = std::nearbyint(double(params->Dwlq_hold_secs) * params->FuserRate);
        // The freezing reading itself counts, so two is the least count that still holds the
        // last good temperature for one reading when the hold time rounds to nothing.
        if (!(n >= 2))
            timeout_count = 2;
        else if (n > double(std::numeric_limits<int32_t>::max()))
            timeout_count = std::numeric_limits<int32_t>::max();
        else
            timeout_count = int32_t(n);
    }
}

void TDwlQ::unfreeze() {
    if (!frozen) return;
    frozen = false;
    timed_out = false;
    timeout_count = 0;
}

float TDwlQ::calculate(const TDwlQInput& reading, bool outOfRange, double loss1, double loss2) {
    std::lock_guard g(lock);
    if (!params) throw EParamsError("DWL qualification has no parameters");
    const TProbeParams& p = *params;
    good = false;
    // The channel picked by Dwlq_swl_qual_ch1 must lie inside the low-high window; a NaN fails it.
    const float s = p.Dwlq_swl_qual_ch1 ? reading.TemperatureValue1 : reading.TemperatureValue2;
    if (outOfRange || !(s >= p.Dwlq_swl_low && s <= p.Dwlq_swl_high)) {
        ovar->reset();
        // Without fail-hold, an out-of-window reading passes the chosen channel's temperature
        // through and makes it the last good one.
        if (p.Dwlq_swl_fail_hold) {
            freeze();
        } else {
            output = p.Dwlq_swl_output_ch1 ? reading.TemperatureValue1 : reading.TemperatureValue2;
            last_good = output;
            unfreeze();
        }
    } else {
        const double L = p.Dwlq_loss_ch2 ? loss2 : loss1;
        // A loss that is not a number fails the limits: in the window it would poison the
        // variance until the next reset.
        if (!(L >= p.Dwlq_e_min && L <= p.Dwlq_e_max)) {
            ovar->reset();
            freeze();
        } else {
            ovar->add_point(float(L));
            // With the variance check on, a window of one loss also freezes, so the first reading
            // after a reset is held.
            if (p.Dwlq_use_sd && !ovar->good(p.Dwlq_var_max)) {
                freeze();
            } else {
                output = reading.TemperatureValue;
                last_good = output;
                good = true;
                unfreeze();
            }
        }
    }
    // The countdown runs on each reading after a freeze, the freezing one included; a qualified
    // reading has already cleared it through unfreeze.
    if (timeout_count > 0) {
        timeout_count -= 1;
        if (timeout_count == 0) {
            timed_out = true;
            if (p.Dwlq_decay_to_const) output = p.Dwlq_decay_dest;
        }
    }
    // Once timed out without a constant, every held reading reports the decay channel's
    // temperature until unfreeze.
    if (timed_out && !p.Dwlq_decay_to_const)
        output = p.Dwlq_decay_ch1 ? reading.TemperatureValue1 : reading.TemperatureValue2;
    return output;
}

} // namespace pyrolog::params
