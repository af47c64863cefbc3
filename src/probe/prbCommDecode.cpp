// Readings decoded from application packets, on the thread that receives the link's bytes.
#include "probe/prbCommThread.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <shared_mutex>

#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "platform/mainThread.h"
#include "platform/tick.h"
#include "probe/ProbeCommConstants.h"
#include "probe/prbCommDetail.h"
#include "probe/serialPumps.h"

namespace pyrolog::probe {

using platform::GetTickCount;
using platform::TEvent;
using namespace commdetail;

// ---- reading decoding (receive thread)

namespace {

// Value limits of the readings in application packets.
constexpr double tempHigh = 10000, tempLow = -50;
// Limits for the second value of a variance-mode long packet, stored as TemperatureValue2.
constexpr double varHigh = 10000, varLow = -1;
// Limits for detector currents; per getReal, a value above 0.1 or not a number comes back as 0.1.
constexpr double currentHigh = 0.1, currentLow = -1e-10;
// Limits for both ambient values of an APP_LONG2 packet.
constexpr double ambientHigh = 120, ambientLow = 0;

double temperatureAt(const TPacketParserBase& p, int i) {
    return p.getReal(i, tempHigh, tempLow, true);
}
double currentAt(const TPacketParserBase& p, int i) {
    return p.getReal(i, currentHigh, currentLow, false);
}
// Reinterprets the four payload bytes as a float with no range limits, so the caller sees exactly
// what the probe sent.
float rawAt(const TPacketParserBase& p, int i) {
    return std::bit_cast<float>(p.getLong(i));
}

// Keeps the crossover flag in the lowest mantissa bit of TemperatureValue. For example, 1000.0f is
// 0x447A0000; with the flag set it becomes 0x447A0001, which shifts the value by only about 6e-5.
void setCrossoverFlag(core::TDataPointV3& r, bool on) {
    uint32_t bits = std::bit_cast<uint32_t>(r.TemperatureValue);
    bits = on ? (bits | 1u) : (bits & ~1u);
    r.TemperatureValue = std::bit_cast<float>(bits);
}

} // namespace

// Counts every failure but logs only the first one of each kind. The kind is folded onto 32 bits,
// so 0x82 uses bit 2, and 0x81 shares bit 1 with the 0x01 that MODBUS failures pass.
void TProbeCommBase::decodeFailed(uint8_t kind, const char* what) {
    ++m_decodeErrors;
    // One bad packet must not end the stream, nor flood the log at 1000 readings a second.
    const uint32_t bit = 1u << (kind & 31);
    if ((m_decodeKindsLogged.fetch_or(bit) & bit) == 0)
        logError("reading of packet kind " + std::to_string(kind) + " dropped: " + what);
}

// Recovers the last sample of a run from the probe's mean and the sum of the earlier samples. For
// example, n=4, mean 100 and sum 290 give 110.
float TProbeCommBase::lastVarSample(int32_t n, double sum, double mean) {
    return static_cast<float>(double(n) * mean - sum);
}

// Without emissivity or a table the factor is 1. A temperature of about zero marks a current-only
// reading, whose temperature is first derived from channel 0's current through I2T_Emiss.
float TProbeCommBase::emissivityForReading(const core::TDataPointV3& r) const {
    const params::TProbeParams& p = *Params1;
    if (!p.FenableEmissivity || !p.FemissivityTable) return 1.0f;
    double t = r.TemperatureValue;
    if (std::fabs(t) <= 1e-4) t = CalTablesY->chans[0]->I2T_Emiss->LookUp(r.CurrentValue);
    return static_cast<float>(p.EmEndpointExtrapolate ? p.FemissivityTable->LookUpUnBounded(t)
                                                      : p.FemissivityTable->LookUp(t));
}

// Every path ends with p.reset() so the parser can take the next packet. Decode exceptions stay
// here, so a bad packet never reaches the receiving thread.
void TProbeCommBase::onAppPacket(TPacketParserBase& p) {
    const uint8_t kind = p.packetHeader;
    try {
        // Until start-up has read the probe's parameters, its readings cannot be decoded
        // correctly (a probe found streaming is decoded with defaults otherwise): they only show
        // it is alive. Ambient packets need no parameters and come about once a second: the last
        // one is kept, so that the first readings carry the real ambient.
        if (getState() != csRunning) {
            if (kind == APP_LONG2) decodeAmbient(p);
            p.reset();
            return;
        }
        switch (kind) {
        case APP_SHORT1:
            decodeOneValue(p);
            break;
        case APP_SHORT2:
            // A zero temperature makes emissivityForReading derive the temperature from the
            // current.
            reading.TemperatureValue = 0;
            reading.CurrentValue = static_cast<float>(currentAt(p, 0));
            reading.emissivity = emissivityForReading(reading);
            deliverReading();
            break;
        case APP_LONG1:
            decodeTwoValues(p);
            break;
        case APP_LONG2:
            decodeAmbient(p);
            onAmbient();
            break;
        // Any other header is dropped without a reading.
        default:
            break;
        }
    } catch (const std::exception& e) {
        decodeFailed(kind, e.what());
    }
    p.reset();
}

void TProbeCommBase::decodeAmbient(TPacketParserBase& p) {
    reading.Ambient = static_cast<float>(p.getReal(0, ambientHigh, ambientLow, true));
    reading.Ambient2 = static_cast<float>(p.getReal(4, ambientHigh, ambientLow, true));
}

void TProbeCommBase::decodeOneValue(TPacketParserBase& p) {
    const params::TProbeParams& prm = *Params1;
    // Raw bits are kept before the limits in getReal clip the value.
    lastRawReal1 = rawAt(p, 0);
    lastRawReal2 = 0;
    reading.TemperatureValue = static_cast<float>(temperatureAt(p, 0));
    // Only single-wavelength probes without crossover clear the flag bit here; otherwise the bit
    // stays as the probe sent it.
    if (!dwl.dualWavelength && !prm.FSwlXo) setCrossoverFlag(reading, false);
    reading.CurrentValue = 0;
    // Variance mode sums the one-value samples for lastVarSample, which uses the sum when the long
    // packet with the mean arrives.
    if (prm.FVarMode) {
        reading.TemperatureValue1 = 0;
        sum_temps += reading.TemperatureValue;
    } else if (prm.FPeakMode) {
        // Peak mode stores the count of readings since the last peak in CurrentValue.
        ++points_since_peak;
        core::setIntInCurrentValue(reading, points_since_peak);
    }
    reading.emissivity = emissivityForReading(reading);
    deliverReading();
}

// Only the first matching mode applies: variance, peak, crossover, BB_Z, dual head or dual
// wavelength, then the user rate.
void TProbeCommBase::decodeTwoValues(TPacketParserBase& p) {
    const params::TProbeParams& prm = *Params1;
    bool crossover = false, legacy = false;
    reading.TemperatureValue1 = reading.TemperatureValue2 = 0;
    lastRawReal1 = rawAt(p, 0);
    lastRawReal2 = rawAt(p, 4);
    auto twoCurrents = [&] {
        reading.CurrentValue = static_cast<float>(currentAt(p, 0));
        reading.CurrentValue2 = static_cast<float>(currentAt(p, 4));
    };
    if (prm.FVarMode) {
        reading.TemperatureValue1 = static_cast<float>(temperatureAt(p, 0));
        reading.TemperatureValue2 = static_cast<float>(p.getReal(4, varHigh, varLow, true));
        // On the first long packet TemperatureValue is not recomputed; afterwards the sum starts
        // fresh for the next run.
        if (!first_var)
            reading.TemperatureValue =
                lastVarSample(prm.FVarNPoints, sum_temps, reading.TemperatureValue1);
        sum_temps = 0;
        first_var = false;
        reading.CurrentValue = 0;
    } else if (prm.FPeakMode) {
        reading.CurrentValue2 = static_cast<float>(temperatureAt(p, 0));
        reading.TemperatureValue = static_cast<float>(temperatureAt(p, 4));
        ++points_since_peak;
        core::setIntInCurrentValue(reading, points_since_peak);
        // A reading carrying a real peak still shows its own count, and counting then restarts
        // from zero.
        if (reading.CurrentValue2 != core::noPeakMarker) points_since_peak = 0;
    } else if (prm.FSwlXo) {
        twoCurrents();
        params::TSwlxo& x = dwl.swlxo;
        reading.TemperatureValue =
            static_cast<float>(x.calculate(reading.CurrentValue, reading.CurrentValue2));
        if (x.ch1 && x.ch2) {
            reading.TemperatureValue1 = static_cast<float>(x.ch1->logTemp);
            reading.TemperatureValue2 = static_cast<float>(x.ch2->logTemp);
            dwl.fcalcLoss1 = x.ch1->e;
            dwl.fcalcLoss2 = x.ch2->e;
        }
        crossover = x.crossed;
    } else if (prm.GetBB_Z_Enabled()) {
        twoCurrents();
    } else if (prm.FdualHead || dwl.dualWavelength) {
        // The crossover flag is the low bit of the probe's float, the same bit setCrossoverFlag
        // uses. The second value goes to the first Legout target set. legacy skips the ratio step
        // below.
        if (prm.LegoutEnabled && prm.FsendTemp) {
            // The probe computed the temperature itself and sends it with one extra value.
            reading.TemperatureValue = rawAt(p, 0);
            reading.CurrentValue = reading.CurrentValue2 = 0;
            crossover = (p.getLong(0) & 1u) != 0;
            const float second = rawAt(p, 4);
            if (prm.LegoutTempCh1)
                reading.TemperatureValue1 = second;
            else if (prm.LegoutTempCh2)
                reading.TemperatureValue2 = second;
            else if (prm.LegoutLossCh1)
                dwl.fcalcLoss1 = second;
            else if (prm.LegoutLossCh2)
                dwl.fcalcLoss2 = second;
            legacy = true;
        } else {
            twoCurrents();
        }
    } else if (prm.FuserRate <= 1000.0) {
        reading.TemperatureValue = static_cast<float>(temperatureAt(p, 0));
        reading.CurrentValue = static_cast<float>(currentAt(p, 4));
    } else {
        // Above 1000 readings a second each packet carries two consecutive samples.
        if (prm.FsendTemp) {
            reading.CurrentValue = 0;
            reading.TemperatureValue = static_cast<float>(temperatureAt(p, 0));
            // The first of the two samples is delivered at once without crossover; the second one
            // goes through finishReading at the end.
            finishReading(false);
            reading.TemperatureValue = static_cast<float>(temperatureAt(p, 4));
        } else {
            reading.TemperatureValue = 0;
            reading.CurrentValue = static_cast<float>(currentAt(p, 0));
            finishReading(false);
            reading.CurrentValue = static_cast<float>(currentAt(p, 4));
        }
    }
    // The ratio result replaces any crossover decided above; peak, variance and probe-computed
    // readings keep their own.
    if (dwl.dualWavelength && !prm.FPeakMode && !prm.FVarMode && !legacy) {
        const params::TRatioResult res =
            dwl.ratioTemperature(reading, *CalTablesY, prm, core::globals().allowNegative);
        crossover = res.crossed;
    }
    finishReading(crossover);
}

// In DWL mode the emissivity is the loss factor of the channel chosen by FcrossoverOnChan1.
void TProbeCommBase::finishReading(bool crossover) {
    setCrossoverFlag(reading, crossover);
    const params::TProbeParams& prm = *Params1;
    if (prm.FdwlMode)
        reading.emissivity =
            static_cast<float>(prm.FcrossoverOnChan1 ? dwl.lossFactor1 : dwl.lossFactor2);
    else
        reading.emissivity = emissivityForReading(reading);
    deliverReading();
}

// Needs 11 bytes: two 'V's, two tunnel magics, the kind byte and three little-endian words in
// eighths of a degree. For example, 0x48 0x01 is 328, which gives 41.0.
void TProbeCommBase::onMonPacket(TPacketParserBase& p) {
    // The interface device's temperature reply arrives unasked while the thread waits on it.
    if (p.packetHeader != STX || p.packetLen < 11) return;
    const uint8_t* b = p.buffer.get();
    if (b[0] != 'V' || b[1] != 'V' || b[2] != TUNNEL_MAGIC1 || b[3] != TUNNEL_MAGIC2 ||
        b[4] != TUNNEL_TEMPERATURES)
        return;
    for (int i = 0; i < 3; ++i)
        zrxTemps[i] = (b[5 + 2 * i] | (b[6 + 2 * i] << 8)) / 8.0;
    // Wakes the probe thread waiting on the interface temperatures.
    parser->zrxAmbEvent->Set();
}

void TProbeCommBase::onModbusPacket(TPacketParserBase& p) {
    try {
        const params::TProbeParams& prm = *Params1;
        // At 1000 readings a second and more the analog module is written every other reading.
        if (prm.FuserRate >= 1000.0) deliverReading();
        const double fullScale = prm.FanalogCurrent ? 20.0 : 10.0;
        // Converts 12-bit counts to output units. For example, 2048 in current mode gives
        // 2048/4095*20, about 10.0 mA, which ReverseLookUp maps back to a temperature.
        const double a1 = p.getWord(6) / 4095.0 * fullScale;
        const double a2 = p.getWord(8) / 4095.0 * fullScale;
        reading.TemperatureValue1 = static_cast<float>(prm.FAnalogVoltageTable->ReverseLookUp(a1));
        reading.TemperatureValue2 = static_cast<float>(prm.FAnalogCurrentTable->ReverseLookUp(a2));
        // The first analog output carries the probe's temperature.
        reading.TemperatureValue = reading.TemperatureValue1;
        // Resets the variance sum, so a variance run in progress starts over.
        sum_temps = 0;
        deliverReading();
    } catch (const std::exception& e) {
        // MODBUS failures are logged under kind 0x01.
        decodeFailed(0x01, e.what());
    }
    p.reset();
}

} // namespace pyrolog::probe
