#include "sim/simSignal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace pyrolog::sim {

TSimSignal::TSimSignal(uint64_t seed, const std::string& waveform, double minC, double maxC,
                       double shiftC, double phaseS)
    : rng_(seed), kind_(waveform), lo_(minC), hi_(maxC), shift_(shiftC), phase_(phaseS) {
    if (kind_.rfind("constant:", 0) == 0) {
        // An unreadable temperature (checkWaveform refuses it earlier) holds the range's middle.
        const std::string text = kind_.substr(9);
        const auto r = std::from_chars(text.data(), text.data() + text.size(), constant_);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(constant_))
            constant_ = 0.5 * (minC + maxC);
        // From here on, every constant waveform has the same kind, whatever its temperature, so
        // shape tests one name.
        kind_ = "constant";
    }
}

std::string TSimSignal::checkWaveform(const std::string& waveform) {
    if (waveform == "cycle" || waveform == "pulses" || waveform == "sine") return {};
    if (waveform.rfind("constant:", 0) != 0)
        return "waveform " + waveform + " is not cycle, pulses, sine or constant:DEGC";
    const std::string text = waveform.substr(9);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
        !std::isfinite(v))
        return "waveform " + waveform + ": '" + text + "' is not a temperature in degrees C";
    return {};
}

void TSimSignal::reset(uint64_t seed) {
    rng_.seed(seed);
    noise_.reset();
    peakEnd_ = -1;
}

double TSimSignal::sample(double t, double dt) {
    // Only a shifted or phased curve is clamped; an unshifted sample, noise and peaks included,
    // can leave the calibrated range.
    if (shift_ != 0 || phase_ != 0) return std::clamp(shape(t + phase_, dt) + shift_, lo_, hi_);
    return shape(t, dt);
}

double TSimSignal::shape(double t, double dt) {
    // Example for a range of 0..1000: low 250 and high 800. The cycle holds 250 for 10 s, ramps to
    // 800 over 15 s, holds for 15 s, then decays toward 250 with a 4 s time constant.
    const double low = lo_ + 0.25 * (hi_ - lo_);
    const double high = lo_ + 0.8 * (hi_ - lo_);
    double base = low;
    double peakRate = 0.1; // peaks per second
    if (kind_ == "constant") {
        base = constant_;
        peakRate = 0;
    } else if (kind_ == "sine") {
        base = 0.5 * (low + high) + 0.5 * (high - low) * std::sin(2 * std::numbers::pi * t / 20.0);
    } else if (kind_ == "pulses") {
        base = 1000.0;
        peakRate = 0.5;
    } else {
        const double c = std::fmod(t, 60.0);
        if (c < 10)
            base = low;
        else if (c < 25)
            base = low + (high - low) * (c - 10) / 15.0;
        else if (c < 40)
            base = high;
        else
            base = low + (high - low) * std::exp(-(c - 40) / 4.0);
    }
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // A new peak may start only after the last one has ended. Its chance per sample is peakRate *
    // dt, e.g. 0.1 * 0.01 = 0.001 at 100 samples per second. It lasts 20 to 100 ms.
    if (t >= peakEnd_ && peakRate > 0 && u(rng_) < peakRate * dt) {
        peakStart_ = t;
        peakEnd_ = t + 0.02 + 0.08 * u(rng_);
        peakAmp_ = kind_ == "pulses" ? 250 + 200 * u(rng_) : 60 + 90 * u(rng_);
    }
    double v = base + noise_(rng_);
    if (t < peakEnd_) {
        // A smooth bump: rises and falls within the peak's width.
        const double x = (t - peakStart_) / (peakEnd_ - peakStart_);
        v += peakAmp_ * std::sin(std::numbers::pi * x);
    }
    return v;
}

} // namespace pyrolog::sim
