#pragma once
// The probe's parameter image (EEPROM) and soft parameter message (RAM): TDlParameterTab.

#include "params/lookupTables.h"
#include "params/prbDlTab.h"
#include "params/prbParams.h"

#include <cstdint>

namespace pyrolog::params {

class TDlParameterTab : public TDlTab {
public:
    using TDlTab::TDlTab;

    // Writes parms as a parameter image into this (empty) table and stamps parms with the time
    // it was written. A failure leaves parms unchanged.
    void compress(TProbeParams& parms);
    // Reads the image into parms. I2T is the channel-1 calibration of the same head. hasAnalog
    // is the configuration's "HasAnalog" (legacy images carry the analog block only then).
    // On failure parms is unchanged.
    void decompress(TProbeParams& parms, const TI2TTable& I2T, bool hasAnalog = true);
    // The payload that sets parms in the probe's RAM without storing it.
    void formatSoftParmMsg(const TProbeParams& parms, bool dual_head, bool bb_z);

private:
    void compressCurrent(const TProbeParams& p, double stamp);
    void compressLegacy(const TProbeParams& p, double stamp);
    void decompressCurrent(TProbeParams& p, const TI2TTable& I2T);
    void decompressLegacy(TProbeParams& p, bool hasAnalog);
    void wrIeee(double d);

    // The fields the image and the RAM message share, each written in one place so that the two
    // cannot drift apart; `number` is the image's probe float or the message's IEEE double.
    using NumberWriter = void (TDlParameterTab::*)(double);
    // Factor, transmission, rate, period, threshold, factor over transmission[, -offset].
    void wrCalibration(const TProbeParams& p, NumberWriter number, bool withOffset);
    // Trigger and ignored points before[, current floor][, the settings after the peak and the
    // statistics of merged probes].
    void wrPeakSettings(const TProbeParams& p, NumberWriter number, bool withFloor, bool withTail);
};

// Baud rate codes of the parameter image.
uint8_t baudRateToCode(int32_t rate); // raises "Invalid baud rate <rate>"
int32_t codeToBaudRate(uint8_t code); // raises "Invalid baud rate (<code>) in parameter block"

} // namespace pyrolog::params
