/*
 * Provides acquisition's checks and texts. checkGraphRate limits a requested graph rate in three
 * stages (watchdog probes, analog outputs in Normal mode, sixteen USB channels) and returns the
 * adjusted rate with its messages. The rest are formatters for readings, currents, hints and
 * rate-change notices, built from probe parameters and data points.
 */
#include "operations/acquisition.h"

#include <cmath>
#include <cstdio>

#include "core/globals.h"
#include "params/prbParams.h"

namespace pyrolog::app {

namespace {
constexpr double analogRateLimit = 100;
constexpr double usbRateLimit = 500;

// Formats one double into a 64-byte buffer; longer output is cut off.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
} // namespace

RateCheckProbe RateCheckProbe::of(const std::string& name, const params::TProbeParams& p,
                                  bool zrx) {
    RateCheckProbe r;
    r.name = name;
    r.zrx = zrx;
    r.analogMode = p.FanalogMode;
    r.watchdogEnabled = p.FAnalogWatchdogEnabled;
    r.peakMode = p.FPeakMode;
    r.varMode = p.FVarMode;
    r.minUserHz = p.min_user_hz();
    return r;
}

RateCheck checkGraphRate(double rate, const std::vector<RateCheckProbe>& probes,
                         const MuxRateLimits& mux) {
    RateCheck result{rate, true, {}};
    std::string names;
    double slowest = 0;
    for (const auto& p : probes) {
        // Stage one: a watchdog analog probe trips when its minimum rate exceeds the request. For
        // example, rate 10 with minUserHz 20 lists the probe and sets slowest to 20.
        if (p.analogMode && p.watchdogEnabled && p.minUserHz > rate) {
            names += "   " + p.name;
            names += "\n";
            slowest = std::max(slowest, p.minUserHz);
        }
    }
    if (!names.empty()) {
        result.messages.push_back(
            "The selected graph rate will cause the watchdog to trip on the following "
            "probes:\n\r\n\r" +
            names + "\n\r\n\r" +
            "The rate will be reset to the minimum safe rate for any probe using the watchdog.");
        result.rate = slowest;
        // The first entry, in list order, whose rate is at least slowest replaces it; when no
        // entry is, slowest itself stays.
        for (const char* text : core::graphRateStrings) {
            const double r = params::textToRate(text);
            if (r >= slowest) {
                result.rate = r;
                break;
            }
        }
        result.accepted = false;
        // A watchdog conflict returns at once, so the later limits are not applied to that result.
        return result;
    }
    // All-industrial multiplexers, or rates up to 100, skip the remaining checks.
    if (mux.allIndustrial || rate <= analogRateLimit) return result;
    names.clear();
    for (const auto& p : probes)
        if (!p.zrx && p.analogMode && !p.peakMode && !p.varMode) names += "   " + p.name + "\n";
    if (!names.empty()) {
        char head[160];
        std::snprintf(
            head, sizeof head,
            "The graph rate is limited to %d readings per second when one or more probes ",
            int(analogRateLimit));
        result.messages.push_back(std::string(head) + "are using an " + "Analog Output Module" +
                                  " in Normal mode.  The following probes are using an " +
                                  "Analog Output Module" + " in Normal mode:\n\r\n\r" + names);
        result.rate = analogRateLimit;
        result.accepted = false;
    }
    // This compares the rate as already limited, so after the analog limit of 100 it does not
    // fire. A rate of 1000 with no analog probe and 16 USB ports becomes 500.
    if (mux.anyUsb && mux.totalPorts == 16 && result.rate > usbRateLimit) {
        char text[240];
        std::snprintf(
            text, sizeof text,
            "The graph rate is limited to %d readings per second when running 16 channels "
            "over the USB interface.\nThe graph rate will be set to %d readings per second",
            int(usbRateLimit), int(usbRateLimit));
        result.messages.push_back(text);
        result.rate = usbRateLimit;
        result.accepted = false;
    }
    return result;
}

int rateListIndex(double rate) {
    const std::string text = params::rateToText(rate);
    for (size_t i = 0; i < core::graphRateStrings.size(); ++i)
        if (text == core::graphRateStrings[i]) return static_cast<int>(i);
    // 12 is returned when the rate's text matches no list entry.
    return 12;
}

std::string formatCurrent(double amperes, int minDigits, int maxDigits) {
    if (!std::isfinite(amperes)) return amperes != amperes ? "NAN" : (amperes > 0 ? "INF" : "-INF");
    char buf[64];
    // Example with minDigits 1 and maxDigits 3: 0.00012 prints as "1.200E-04", the zeros trim to
    // "1.2", and the result is "1.2E-04".
    std::snprintf(buf, sizeof buf, "%.*E", maxDigits, amperes);
    std::string s = buf;
    // Trailing zeros beyond the required digits go, as a "0.0##" picture drops them.
    const size_t e = s.find('E');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    const size_t dot = mant.find('.');
    while (static_cast<int>(mant.size() - dot - 1) > minDigits && mant.back() == '0')
        mant.pop_back();
    // With minDigits 0, a value such as 1.000 also loses its dot, giving "1E+00".
    if (mant.back() == '.') mant.pop_back();
    const int expValue = std::stoi(exp);
    char expText[16];
    // The exponent is rebuilt with an explicit sign and at least two digits.
    std::snprintf(expText, sizeof expText, "E%c%02d", expValue < 0 ? '-' : '+', std::abs(expValue));
    return mant + expText;
}

std::string readingText(const core::TDataPointV3& r, graph::TGraphType type, bool hasPeaks,
                        bool hasVariance, bool allowNegative) {
    switch (type) {
    case graph::gtAmbient:
        return format("%.2f", core::toDisplayTemp(r.Ambient2)) + " elec.";
    case graph::gtCurrent: {
        double i = r.CurrentValue;
        // When negatives are not allowed, zero and anything below 1e-17 are shown as 1e-17.
        if (!allowNegative && i < 1e-17) i = 1e-17;
        return formatCurrent(i, 4, 4);
    }
    case graph::gtPeakTemp: {
        // Peak readings come from CurrentValue2 and variance readings from TemperatureValue1;
        // otherwise the plain temperature is used.
        const double v = hasPeaks      ? r.CurrentValue2
                         : hasVariance ? r.TemperatureValue1
                                       : r.TemperatureValue;
        return format("%.2f", core::toDisplayTemp(v));
    }
    default:
        return format("%.2f", core::toDisplayTemp(r.TemperatureValue));
    }
}

std::string probeButtonHint(const params::TProbeParams* online, bool hasProbe) {
    if (!hasProbe) return "No probe";
    if (!online) return "Probe is offline";
    std::string hint = online->FdwlMode ? "Dual Wavelength" : "Standard Probe";
    if (online->FPeakMode) {
        static const char* const modes[] = {"Peaks", "Valleys", "Rising Plateaus",
                                            "Falling Plateaus"};
        hint += "\nMode: ";
        // A type code of 4 or more falls back to "Peaks".
        hint += online->FPeakTypeCode < 4 ? modes[online->FPeakTypeCode] : "Peaks";
    }
    if (online->FVarMode) hint += "\nVariance mode";
    if (online->FanalogMode) hint += "\nAnalog output";
    return hint;
}

std::string readoutHint(const core::TDataPointV3* online, bool sendsAmbient, bool serviceMode,
                        graph::TGraphType type) {
    const std::string unit = core::unitLetter();
    if (online && sendsAmbient) {
        if (serviceMode)
            return "Tamb D: " + format("%.2f", core::toDisplayTemp(online->Ambient2)) + " " + unit +
                   "\n\r" + "Tamb E: " + format("%.2f", core::toDisplayTemp(online->Ambient)) +
                   " " + unit;
        char buf[200];
        // The hint shows the quantity the graph does not: the temperature while the current is
        // graphed, the current otherwise.
        if (type == graph::gtCurrent)
            std::snprintf(buf, sizeof buf,
                          "Electronics Temperature: %.2f %s\n\rTemperature: %.2f %s",
                          core::toDisplayTemp(online->Ambient2), unit.c_str(),
                          core::toDisplayTemp(online->TemperatureValue), unit.c_str());
        else
            std::snprintf(buf, sizeof buf, "Electronics Temperature: %.2f %s\n\rCurrent: %s A",
                          core::toDisplayTemp(online->Ambient2), unit.c_str(),
                          formatCurrent(online->CurrentValue, 1, 3).c_str());
        return buf;
    }
    return serviceMode ? "Tamb D: n/a\n\rTamb E: n/a" : "Electronics Temperature: n/a";
}

std::string zrxAmbientText(const std::vector<double>& celsius) {
    if (celsius.empty()) return {};
    std::string text = "ZRX:";
    for (size_t i = 0; i < celsius.size(); ++i) {
        // Values are joined with " | " after the "ZRX:" prefix, in display units, e.g. "ZRX:21.5 |
        // 22.0".
        if (i) text += " | ";
        text += format("%.1f", core::toDisplayTemp(celsius[i]));
    }
    return text;
}

std::string rateChangeText(bool rateChange, double graphRate, bool allowMultipleRates) {
    if (!rateChange) return {};
    std::string text =
        "Pyrolog will apply the following changes to the probe(s) in order to collect data:\n\n";
    text += "The Log Rate of all probes will be set to " + params::rateToText(graphRate) + ".";
    if (allowMultipleRates)
        text +=
            " (A probe's rate may differ from the main graph rate if both rates are integers and "
            "the main rate is an integer multiple of the probe's rate.)";
    text += "\n\nThis change is not permanent, to make permanent save settings to probe.";
    return text;
}

} // namespace pyrolog::app
