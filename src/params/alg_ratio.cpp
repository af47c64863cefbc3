#include "params/alg_ratio.h"

#include <cmath>

namespace pyrolog::params {

namespace {

// A loss factor divides a current: anything but a positive number would turn the current
// into infinity or a negative value and the temperature into a table end.
double usableLoss(double f) {
    return std::isfinite(f) && f > 0 ? f : 1.0;
}

// The fixed emissivity of a channel: the first row of its table.
double fixedEmissivity(const TEmissivityTable* t) {
    if (!t || t->Count() == 0) return 1.0;
    return usableLoss(t->Get(0).Y);
}

double fit(const TProbeParams& p, double t) {
    return p.FenableFit && p.FfitTable ? p.FfitTable->LookUp(t) : t;
}

// The measured loss of a channel: its current over the current the calibration expects at the
// ratio temperature. Only a positive, finite loss is taken; anything else means no correction.
double measuredLoss(float current, double expected) {
    const double loss = current / expected;
    return std::isfinite(loss) && loss > 0 ? loss : 1.0;
}

} // namespace

void TDwlState::BuildR2T(TI2TTable* table, TCalTables& CalTables, const TProbeParams& head,
                         float slope, bool set_cold_hot) {
    if (!dualWavelength) return;
    const bool ch1Lower = params::BuildR2T(table, CalTables, head, slope);
    if (set_cold_hot) dwl_ch1_lower_temp = ch1Lower;
}

TRatioResult TDwlState::ratioTemperature(TDwlReading& r, const TCalTables& CalTablesY,
                                         const TProbeParams& p, bool allowNegative) {
    TRatioResult res;
    const TI2TTable& R2T = *CalTablesY.R2T;
    const TI2TTable& i2t1 = *CalTablesY.chans[0]->I2T;
    const TI2TTable& i2t2 = *CalTablesY.chans[1]->I2T;

    R2T.LockTable();
    const bool haveR2T = R2T.Count() > 0;
    R2T.UnlockTable();
    if (!haveR2T) {
        r.TemperatureValue = 0;
        // No ratio temperature exists, so qualification must not take this one as good.
        res.outOfRange = true;
    } else {
        if (!allowNegative) {
            if (!(r.CurrentValue > 0)) r.CurrentValue = 1e-17f;
            if (!(r.CurrentValue2 > 0)) r.CurrentValue2 = 1e-17f;
        }
        r.TemperatureValue1 = float(i2t1.LookUp(r.CurrentValue));
        r.TemperatureValue2 = float(i2t2.LookUp(r.CurrentValue2));

        // The ratio temperature of this reading; flags bit 0 or 1: beyond the table.
        const auto ratioLookUp = [&] {
            last_ratio = r.CurrentValue / r.CurrentValue2;
            R2T.LockTable();
            const TBoundedResult b = R2T.LookUpBounded(last_ratio);
            R2T.UnlockTable();
            return b;
        };
        if (p.FAllowCrossover) {
            const bool on1 = p.FcrossoverOnChan1;
            double& loss = on1 ? lossFactor1 : lossFactor2;
            loss = usableLoss(loss);
            const double current = on1 ? r.CurrentValue : r.CurrentValue2;
            const double t = (on1 ? i2t1 : i2t2).LookUp(current / loss);
            bool cross = !(p.FCrossTemp <= t);
            if (cross && p.FDwlEmiss && p.FAutoEmiss) {
                // The automatic loss was measured on an earlier reading. When this reading's
                // ratio lies in the table at or above the crossover temperature, that loss is
                // out of date: the temperature comes from the ratio and the loss is measured
                // again, so that one odd reading cannot hold every later one in crossover.
                const TBoundedResult b = ratioLookUp();
                cross = (b.flags & 3) != 0 || std::isnan(last_ratio) || !(p.FCrossTemp <= b.res);
            }
            if (cross) {
                r.TemperatureValue = float(fit(p, t));
                res.outOfRange = true;
                res.crossed = true;
            }
        } else if (!(p.FCurrentFloor <= r.CurrentValue)) {
            // The floor stands for a signal too weak for a ratio; its temperature is reported
            // as calibrated, without the transfer function.
            r.TemperatureValue = float(i2t1.LookUp(p.FCurrentFloor));
            res.outOfRange = true;
        }

        if (!res.outOfRange) {
            const TBoundedResult b = ratioLookUp();
            // A ratio that is not a number (two zero currents) has no temperature either.
            res.outOfRange = (b.flags & 3) != 0 || std::isnan(last_ratio);
            const double T = b.res;
            r.TemperatureValue = float(fit(p, T));
            if (!res.outOfRange) {
                i2t1.LockTable();
                const double e1 = i2t1.ReverseLookUp(T);
                i2t1.UnlockTable();
                i2t2.LockTable();
                const double e2 = i2t2.ReverseLookUp(T);
                i2t2.UnlockTable();
                fcalcLoss1 = measuredLoss(r.CurrentValue, e1);
                fcalcLoss2 = measuredLoss(r.CurrentValue2, e2);
            }
        }

        if (p.FDwlEmiss && p.FAutoEmiss) {
            lossFactor1 = fcalcLoss1;
            lossFactor2 = fcalcLoss2;
        } else if (p.FDwlEmiss) {
            lossFactor1 = fixedEmissivity(p.FemissivityTable1.get());
            lossFactor2 = fixedEmissivity(p.FemissivityTable2.get());
        } else {
            lossFactor1 = lossFactor2 = 1.0;
        }

        if (p.applyUserEmissToGraph && p.FDwlEmiss && !p.FAutoEmiss) {
            r.TemperatureValue1 = float(i2t1.LookUp(r.CurrentValue / lossFactor1));
            r.TemperatureValue2 = float(i2t2.LookUp(r.CurrentValue2 / lossFactor2));
        }
    }

    if (p.Dwlq_enabled) {
        r.TemperatureValue =
            dwlq.calculate(TDwlQInput{r.TemperatureValue, r.TemperatureValue1, r.TemperatureValue2},
                           res.outOfRange, fcalcLoss1, fcalcLoss2);
        res.crossed = !dwlq.good;
    }
    return res;
}

} // namespace pyrolog::params
