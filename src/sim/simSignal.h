#pragma once
// The target temperature a stand-in probe looks at: a profile with heating and cooling ramps,
// occasional short peaks and measurement noise, reproducible from a seed.
#include <cstdint>
#include <random>
#include <string>

namespace pyrolog::sim {

class TSimSignal {
public:
    // waveform: "cycle" (hold, heat, hold, cool over 60 s), "pulses" (a base with frequent short
    // peaks), "sine", or "constant:<degC>". minC/maxC: the calibrated range. shiftC moves the
    // curve up or down (kept inside the calibrated range), phaseS starts it that many seconds
    // later in its course: probes on one line then draw curves of their own.
    TSimSignal(uint64_t seed, const std::string& waveform, double minC, double maxC,
               double shiftC = 0, double phaseS = 0);
    // Empty when `waveform` is one of the above with a finite temperature; otherwise why not.
    static std::string checkWaveform(const std::string& waveform);
    // Temperature of the sample taken at t seconds after the stream started; call with rising t.
    double sample(double t, double dt);
    void reset(uint64_t seed);

private:
    double shape(double t, double dt);

    std::mt19937_64 rng_;
    std::normal_distribution<double> noise_{0.0, 0.3};
    std::string kind_;
    double constant_ = 0;
    double lo_, hi_;
    double shift_, phase_;
    double peakEnd_ = -1, peakAmp_ = 0, peakStart_ = 0;
};

} // namespace pyrolog::sim
