/*
 * Implements single-wavelength crossover between two channels' current-to-temperature tables.
 * assign_chans binds two channel objects, either both channels of the first head or the first
 * channel of each head. It ranks them low and high by their tables' first rows and swaps them in
 * under the lock. calculate updates both channels from their currents and compares the tracked
 * channel's temperature with the threshold. It reports the low or high channel, blended across a
 * window or switched with hysteresis. Entering the low side may give the low channel an automatic
 * emissivity correction from the high channel's temperature, and the fit table applies last.
 */
#include "params/alg_swlxo.h"

#include "params/prbDlCalibrationTab.h"

#include <cmath>

namespace pyrolog::params {

namespace {

// Reverse lookup of a temperature, taken under the table's lock.
double reverseLocked(const TI2TTable& t, double y) {
    t.LockTable();
    const double x = t.ReverseLookUp(y);
    t.UnlockTable();
    return x;
}

struct FirstRow {
    double X = 0, Y = 0;
};

FirstRow firstRow(const TI2TTable& t) {
    t.LockTable();
    // An empty table yields a zero row.
    const FirstRow r = t.Count() > 0 ? FirstRow{t.Get(0).X, t.Get(0).Y} : FirstRow{};
    t.UnlockTable();
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TSwlxoChan

void TSwlxoChan::assign(int32_t aChan, const TProbeParams& p, const TCalTables& tables) {
    // at() throws for a channel index past the table set.
    const TCalChan* c = tables.chans.at(size_t(aChan)).get();
    if (!c || !c->I2T || c->I2T->Count() == 0)
        throw EParamsError(fmt("Crossover channel %d has no calibration table", int(aChan) + 1));
    chan = aChan;
    parms = &p;
    cal = &tables;
    base_i2t = c->I2T.get();
    // The probe thread refills I2T_Emiss when the emissivity changes; bind the table itself.
    i2t = p.FenableEmissivity && c->I2T_Emiss ? c->I2T_Emiss.get() : base_i2t;
    // A rebind drops any automatic correction.
    reset();
}

void TSwlxoChan::reset() {
    have_auto_e = false;
    current_factor = 1.0f;
    e = 1.0f;
}

void TSwlxoChan::update(float x, bool withFactor) {
    // withFactor scales the raw current by ProcFactor; enterLow passes false because current is
    // already scaled.
    if (withFactor) x = parms->ProcFactor() * x;
    current = x;
    logTemp = i2t->LookUp(x);
    // With an automatic correction, temp comes from the base table at the corrected current, while
    // logTemp stays on the bound table.
    temp = have_auto_e ? base_i2t->LookUp(double(x * current_factor)) : logTemp;
    // The emissivity follows its table only until an automatic correction sets it.
    if (parms->FenableEmissivity && !have_auto_e) e = float(parms->FemissivityTable->LookUp(temp));
}

void TSwlxoChan::getTempRange(double& lower, double& upper) const {
    i2t->LockTable();
    const int n = i2t->Count();
    // The range is the Y of the first and last rows, or 0 and 0 for an empty table.
    lower = n > 0 ? i2t->Get(0).Y : 0;
    upper = n > 0 ? i2t->Get(n - 1).Y : 0;
    i2t->UnlockTable();
}

// ---------------------------------------------------------------------------------------------
// TSwlxo

TSwlxo::TSwlxo() : ch1(std::make_unique<TSwlxoChan>()), ch2(std::make_unique<TSwlxoChan>()) {}
TSwlxo::~TSwlxo() = default;

void TSwlxo::assign_chans(const TProbeParams& p, const TCalTables& YTables,
                          const TCalTables* ZTables) {
    // Bind into fresh channels first, so that a failure leaves the working set as it was.
    auto c1 = std::make_unique<TSwlxoChan>();
    auto c2 = std::make_unique<TSwlxoChan>();
    c1->assign(0, p, YTables);
    if (p.FBB_Z_Enabled) {
        if (!ZTables || !p.Z_Params)
            throw EParamsError("Crossover: the second head has no calibration tables");
        // With the second head enabled, channel 2 is the first channel of that head's tables and
        // record.
        c2->assign(0, *p.Z_Params, *ZTables);
    } else {
        c2->assign(1, p, YTables);
    }

    const FirstRow f1 = firstRow(*c1->base_i2t), f2 = firstRow(*c2->base_i2t);
    // The channel with the lower first-row Y is the low one, a tie going to the larger first X;
    // e.g. Y 200 against 300 makes ch1 low.
    const bool ch1Low = f1.Y < f2.Y || (f1.Y == f2.Y && f1.X > f2.X);

    std::lock_guard g(lock);
    params = &p;
    ch1 = std::move(c1);
    ch2 = std::move(c2);
    track_chan = p.FSwlXoTrack1 ? ch1.get() : ch2.get();
    low_chan = ch1Low ? ch1.get() : ch2.get();
    high_chan = ch1Low ? ch2.get() : ch1.get();
    // wbot is the bottom of the mixing window, e.g. threshold 600 and window 50 give 550; it is
    // also the lower hysteresis level.
    wbot = p.FSwlXoThreshold - p.FSwlXoWindow;
    hyst_thresh = p.FSwlXoThreshold;
    // A rebind restarts on the high side with no armed correction.
    e_state = false;
    crossed = false;
}

void TSwlxo::enterLow() {
    crossed = true;
    // One correction per pass from high to low: enterHigh arms e_state and the first low reading
    // after it uses it up.
    if (!(params->swlxo_auto_e && e_state)) return;
    e_state = false;
    TSwlxoChan& low = *low_chan;
    const double g = reverseLocked(*low.base_i2t, high_chan->temp);
    // The factor is the current the base table expects at the high channel's temperature over the
    // low channel's current; expected 2.0 over 4.0 gives 0.5, so e becomes 2.
    const float factor = float(g / double(low.current));
    // Without a usable current at the crossing the correction would be infinite or negative;
    // the low channel then keeps the correction it had.
    if (!(std::isfinite(factor) && factor > 0)) return;
    low.current_factor = factor;
    low.e = 1.0f / factor;
    low.have_auto_e = true;
    // Recomputes temp with the new factor from the already scaled current.
    low.update(low.current, false);
}

void TSwlxo::enterHigh() {
    crossed = false;
    if (params->swlxo_auto_e && !e_state) e_state = true;
}

double TSwlxo::calculate(float i1, float i2) {
    // The lock keeps assign_chans from swapping channels during a reading.
    std::lock_guard g(lock);
    if (!params) throw EParamsError("Crossover channels are not assigned");
    const TProbeParams& p = *params;
    ch1->update(i1, true);
    ch2->update(i2, true);
    const double t = track_chan->temp;
    if (p.FSwlXoMix) {
        if (t < p.FSwlXoThreshold) {
            enterLow();
            // At or below wbot only the low channel is reported.
            if (t <= wbot) {
                output = low_chan->temp;
            } else {
                // Only reached with wbot < t < threshold, so the window is wider than zero.
                const double w = (t - wbot) / p.FSwlXoWindow;
                // w runs from 0 at wbot to 1 at the threshold; e.g. t = 575 between 550 and 600
                // gives an even mix.
                output = w * high_chan->temp + (1 - w) * low_chan->temp;
            }
        } else {
            output = high_chan->temp;
            enterHigh();
        }
    } else if (t < hyst_thresh) {
        enterLow();
        output = low_chan->temp;
        hyst_thresh = p.FSwlXoThreshold;
    } else {
        output = high_chan->temp;
        hyst_thresh = wbot;
        enterHigh();
    }
    // The fit table maps the chosen temperature last, in both modes.
    if (p.FenableFit) output = p.FfitTable->LookUp(output);
    return output;
}

} // namespace pyrolog::params
