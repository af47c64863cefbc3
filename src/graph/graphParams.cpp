/*
 * Holds the graph settings and the setup window's checks. TGraphParams keeps the time extent both
 * in its unit and in milliseconds, separate vertical limits for temperature and current graphs
 * with the active pair and the shown range following the graph type, and the user rate, which it
 * passes on to the probe parameters and a callback. LoadFrom and SaveTo move the settings to and
 * from the "graph" and "process" sections of the config's INI file while holding the config lock,
 * converting temperatures between the stored and the displayed unit. The free functions check the
 * setup window's entries field by field, stopping at the first failure, and turn a buffer size in
 * megabytes into records and a duration text.
 */
#include "graph/graphParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "graph/scaledGraph.h"
#include "params/prbParams.h"
#include "platform/iniFileEx.h"

namespace pyrolog::graph {

namespace {

constexpr uint32_t defaultBufferRecords = 3640888; // 125 MB of 36-byte records
// The largest buffer size in megabytes that checkGraphSetup and bufferDurationText accept.
constexpr int maxBufferMB = 12000;

// Unknown stored values fall back to gtTemp; storedFromType is its inverse, so a saved type reads
// back unchanged.
TGraphType typeFromStored(int v) {
    switch (v) {
    case 1:
        return gtCurrent;
    case 2:
        return gtAmbient;
    case 3:
        return gtPeakTemp;
    default:
        return gtTemp;
    }
}

int storedFromType(TGraphType t) {
    switch (t) {
    case gtCurrent:
        return 1;
    case gtAmbient:
        return 2;
    case gtPeakTemp:
        return 3;
    default:
        return 0;
    }
}

// Unit 0 is hours, 1 minutes, and any other value seconds.
double msPerUnit(int unit) {
    return unit == 0 ? 3600000.0 : unit == 1 ? 60000.0 : 1000.0;
}

// Text that parses to infinity or NaN counts as not a number.
bool parseNumber(const std::string& text, double& v) {
    return platform::parseFloat(text, v) && std::isfinite(v);
}

} // namespace

TGraphParams::TGraphParams() {
    // Derives FTimeMs from the initial extent and unit so the two agree from construction.
    SettimeExtent(FTimeExtent);
}

void TGraphParams::SettimeExtent(double value) {
    FTimeExtent = value;
    // Truncated to whole milliseconds: 10 seconds gives 10000, and 0.0001 hours gives 360.
    FTimeMs = int32_t(std::trunc(value * msPerUnit(FTimeUnits)));
}

void TGraphParams::SettimeUnits(int unit) {
    if (unit < 0 || unit > 2) return;
    FTimeUnits = unit;
    // Out-of-range units are ignored; a change keeps the duration and recomputes the extent, so
    // 90000 ms shown in minutes becomes 1.5.
    FTimeExtent = FTimeMs / msPerUnit(unit);
}

void TGraphParams::SetgraphType(TGraphType type) {
    const bool wasCurrent = FGraphType == gtCurrent;
    FGraphType = type;
    const bool isCurrent = type == gtCurrent;
    FVerticalLow = isCurrent ? curVertLow : tmpVertLow;
    FVerticalHigh = isCurrent ? curVertHigh : tmpVertHigh;
    // The view is reset when switching between current and a temperature type, or when it spills
    // past the new limits: limits 0..2500 with a view of 100..3000 reset it to 0..2500.
    if (wasCurrent != isCurrent || dispLow < FVerticalLow || dispHigh > FVerticalHigh) {
        dispLow = FVerticalLow;
        dispHigh = FVerticalHigh;
    }
}

void TGraphParams::SetverticalLow(double v) {
    FVerticalLow = v;
    (FGraphType == gtCurrent ? curVertLow : tmpVertLow) = v;
}

void TGraphParams::SetverticalHigh(double v) {
    FVerticalHigh = v;
    (FGraphType == gtCurrent ? curVertHigh : tmpVertHigh) = v;
}

void TGraphParams::SetuserRate(double rate) {
    FuserRate = float(rate);
    // The rate goes to the probe parameters' shared setting and then to the callback when one is
    // set.
    params::TProbeParams::setGraphUserRate(rate);
    if (onUserRateChanged) onUserRateChanged(rate);
}

uint32_t TGraphParams::GetmaxBufferSize(uint64_t freeBytes) const {
    // Caps the size at 80% of the free bytes counted in 36-byte records: 36,000,000 bytes free
    // allow 800,000 records.
    const uint64_t fit = freeBytes * 8 / 10 / 36;
    return uint32_t(std::min<uint64_t>(FmaxBufferSize, fit));
}

uint32_t TGraphParams::GetmaxBufferSize() const {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    // Any filesystem error returns the configured size uncapped; free space is measured where the
    // current directory lies.
    if (ec) return FmaxBufferSize;
    const auto space = std::filesystem::space(cwd, ec);
    if (ec) return FmaxBufferSize;
    return GetmaxBufferSize(space.available);
}

bool TGraphParams::needRateChange(double probeRate) const {
    const double user = FuserRate;
    // Throws for a user rate below one reading per 1209600 seconds, before any comparison.
    if (user < 1.0 / 1209600.0)
        throw std::runtime_error("We don't allow probe sample rates slower than 1/fortnight");
    auto whole = [](double v) { return std::fabs(v - std::round(v)) <= 0.01; };
    // With multiple rates allowed and both rates whole (within 0.01), a change is needed only when
    // the user rate is not a multiple of the probe's: user 10 with probe 5 keeps it, with probe 3
    // changes it. The probe rate must round to at least 1 so the remainder never divides by zero.
    if (allowMultipleRates && whole(user) && whole(probeRate) && std::round(probeRate) >= 1) {
        const auto u = int64_t(std::round(user));
        const auto p = int64_t(std::round(probeRate));
        return u % p != 0;
    }
    // Otherwise any difference over 0.01 needs a change.
    return std::fabs(user - probeRate) > 0.01;
}

void TGraphParams::displayUnitChanged(bool toFahrenheit) {
    auto conv = [&](double v) {
        return toFahrenheit ? v * 9.0 / 5.0 + 32.0 : (v - 32.0) * 5.0 / 9.0;
    };
    tmpVertLow = conv(tmpVertLow);
    tmpVertHigh = conv(tmpVertHigh);
    // The stored temperature limits are always converted; the view and active limits only on a
    // temperature graph, since on a current graph they hold currents.
    if (FGraphType != gtCurrent) {
        dispLow = conv(dispLow);
        dispHigh = conv(dispHigh);
        FVerticalLow = tmpVertLow;
        FVerticalHigh = tmpVertHigh;
    }
    if (onDisplayUnitChanged) onDisplayUnitChanged(toFahrenheit);
}

void TGraphParams::LoadFrom(core::TConfig& config) {
    // The lock is held for the whole read; the catch unlocks and rethrows so a failed read never
    // leaves the config locked.
    config.lock();
    try {
        platform::TIniFileEx& f = config.getIniFile();
        const std::string g = "graph";
        const int units = f.ReadInteger(g, "timeUnits", 2);
        // An out-of-range stored unit keeps the current one.
        if (units >= 0 && units <= 2) FTimeUnits = units;
        // Read after the unit so FTimeMs is computed in the loaded unit.
        SettimeExtent(f.ReadFloat(g, "timeExtent", 10));
        FLines = f.ReadBool(g, "drawLines", true);
        FMarkers = f.ReadBool(g, "drawMarkers", true);
        const TGraphType type = typeFromStored(f.ReadInteger(g, "graphType", 0));
        // Records whether the rate key exists before the default of 1 is applied.
        userRateStored = f.ValueExists("process", "userRate");
        FuserRate = float(f.ReadFloat("process", "userRate", 1));
        // A stored rate of zero is replaced by 10.
        if (FuserRate == 0) FuserRate = 10;
        // A buffer of no records could hold no run.
        FmaxBufferSize = f.ReadCardinal(g, "MaxBufferSize", defaultBufferRecords, 1);
        // The old default of one million records gives way to the current one.
        if (FmaxBufferSize == 1000000) FmaxBufferSize = defaultBufferRecords;
        FAutoTrack = f.ReadBool(g, "AutoTrack", true);
        bgColor = uint32_t(f.ReadInteger(g, "bgColor", 0xFFFFFF));
        legColor = uint32_t(f.ReadInteger(g, "legendColor", 0x000000));
        gridColor = uint32_t(f.ReadInteger(g, "gridColor", 0xC0C0C0));
        hgrid = f.ReadBool(g, "hgrid", true);
        vgrid = f.ReadBool(g, "vgrid", true);
        tmpVertLow = core::toDisplayTemp(f.ReadFloat(g, "tmpvlow", 0));
        tmpVertHigh = core::toDisplayTemp(f.ReadFloat(g, "tmpvhigh", 2500));
        const double floor = logFloor(core::globals().allowNegative);
        // The current limits are held between the floor and -2, the same bounds checkGraphSetup
        // puts on the current logs.
        curVertLow = std::max(f.ReadFloat(g, "curvlow2", -17), floor);
        curVertHigh = std::min(f.ReadFloat(g, "curvhigh2", -3), -2.0);
        dispLow = f.ReadFloat(g, "dispLow", 0);
        dispHigh = f.ReadFloat(g, "dispHigh", 2500);
        // A reversed stored view is swapped rather than rejected.
        if (dispHigh < dispLow) std::swap(dispLow, dispHigh);
        // The shown range is a temperature range except on a current graph.
        if (type != gtCurrent) {
            dispLow = core::toDisplayTemp(dispLow);
            dispHigh = core::toDisplayTemp(dispHigh);
        }
        xautoUnits = f.ReadBool(g, "xautoUnits", true);
        xautoMultiplier = f.ReadInteger(g, "xautoMultiplier", 5);
        trackDataHorz = f.ReadBool(g, "trackData", true);
        trackAllPoints = f.ReadBool(g, "trackAllPoints", false);
        trackDataVert = f.ReadBool(g, "trackDataVert", true);
        saveOnlyPeaks = f.ReadBool(g, "saveOnlyPeaks", false);
        allowMultipleRates = f.ReadBool(g, "allowMultipleRates", false);
        // The stored view is kept when it fits the stored type's limits.
        FGraphType = type;
        // With FGraphType already equal to type, SetgraphType sees no switch between current and
        // temperature and resets the loaded view only when it passes the type's limits.
        SetgraphType(type);
    } catch (...) {
        config.unlock();
        throw;
    }
    config.unlock();
}

void TGraphParams::SaveTo(core::TConfig& config) const {
    // All writes go between BeginBatch and EndBatch under the config lock; temperatures go back
    // through fromDisplayTemp, and the view only on a temperature graph, mirroring LoadFrom.
    config.lock();
    platform::TIniFileEx& f = config.getIniFile();
    const std::string g = "graph";
    f.BeginBatch();
    f.WriteFloat(g, "timeExtent", FTimeExtent);
    f.WriteInteger(g, "timeUnits", FTimeUnits);
    f.WriteBool(g, "drawLines", FLines);
    f.WriteBool(g, "drawMarkers", FMarkers);
    f.WriteInteger(g, "graphType", storedFromType(FGraphType));
    f.WriteFloat("process", "userRate", FuserRate);
    f.WriteCardinal(g, "MaxBufferSize", FmaxBufferSize);
    f.WriteBool(g, "AutoTrack", FAutoTrack);
    f.WriteInteger(g, "bgColor", int(bgColor));
    f.WriteInteger(g, "legendColor", int(legColor));
    f.WriteInteger(g, "gridColor", int(gridColor));
    f.WriteBool(g, "hgrid", hgrid);
    f.WriteBool(g, "vgrid", vgrid);
    f.WriteFloat(g, "tmpvlow", core::fromDisplayTemp(tmpVertLow));
    f.WriteFloat(g, "tmpvhigh", core::fromDisplayTemp(tmpVertHigh));
    f.WriteFloat(g, "curvlow2", curVertLow);
    f.WriteFloat(g, "curvhigh2", curVertHigh);
    const bool temps = FGraphType != gtCurrent;
    f.WriteFloat(g, "dispLow", temps ? core::fromDisplayTemp(dispLow) : dispLow);
    f.WriteFloat(g, "dispHigh", temps ? core::fromDisplayTemp(dispHigh) : dispHigh);
    f.WriteBool(g, "xautoUnits", xautoUnits);
    f.WriteInteger(g, "xautoMultiplier", xautoMultiplier);
    f.WriteBool(g, "trackData", trackDataHorz);
    f.WriteBool(g, "trackAllPoints", trackAllPoints);
    f.WriteBool(g, "trackDataVert", trackDataVert);
    f.WriteBool(g, "saveOnlyPeaks", saveOnlyPeaks);
    f.WriteBool(g, "allowMultipleRates", allowMultipleRates);
    f.EndBatch();
    config.unlock();
}

// ---- the setup window's rules ----

uint32_t bufferRecordsForMB(double megabytes) {
    // Rounded up to whole 36-byte records: 1 MB is 1048576 / 36 = 29127.1, giving 29128.
    return uint32_t(std::ceil(megabytes * 1048576.0 / 36.0));
}

// The listed rate closest to rate; on a tie the earlier entry wins, and the list must have at
// least one entry.
std::string nearestRateText(double rate) {
    std::string best = core::graphRateStrings[0];
    double bestDiff = INFINITY;
    for (const char* t : core::graphRateStrings) {
        const double d = std::fabs(params::textToRate(t) - rate);
        if (d < bestDiff) {
            bestDiff = d;
            best = t;
        }
    }
    return best;
}

// Checks temperatures, then currents, then the rate, then the buffer, and returns at the first
// failure with its field and message; ok is set only when every check passes.
GraphSetupCheck checkGraphSetup(const GraphSetupInput& in) {
    GraphSetupCheck c;
    const char* unit = in.fahrenheit ? "F" : "C";
    // Limits are checked in Celsius and shown in the entry's unit: -50 C is written "-58" when in
    // Fahrenheit, 8000 C "14432".
    auto toC = [&](double v) { return in.fahrenheit ? (v - 32.0) * 5.0 / 9.0 : v; };
    auto fromC = [&](double v) { return in.fahrenheit ? v * 9.0 / 5.0 + 32.0 : v; };
    auto fail = [&](SetupField f, const std::string& m) {
        c.field = f;
        c.message = m;
        return c;
    };
    auto limitText = [&](double celsius) {
        return std::to_string(int64_t(std::nearbyint(fromC(celsius))));
    };
    if (toC(in.lowTemp) < -50)
        return fail(sfLowTemp, "Vertical: Low temperature must be at least " + limitText(-50) +
                                   " Degrees " + unit + ".");
    if (toC(in.highTemp) > 8000)
        return fail(sfHighTemp, "Vertical: High temperature must not exceed " + limitText(8000) +
                                    " Degrees " + unit + ".");
    // Written as a negated comparison so equal values, and NaN, both fail.
    if (!(in.lowTemp < in.highTemp))
        return fail(sfHighTemp, "Vertical: Low temperature must be less than High temperature.");

    const double floor = logFloor(in.allowNegative);
    const std::string lowMsg = std::string("Vertical: Low current must be at least ") +
                               (in.allowNegative ? "-" : "") + "1E" +
                               formatGeneral(in.allowNegative ? -floor - 34 : floor) + " Amps.";
    // Positive currents become their log10 (1E-5 gives -5); zero or negative fails unless
    // negatives are allowed, when logValue maps it.
    auto currentLevel = [&](double v, bool& ok) {
        ok = true;
        if (v > 0) return std::log10(v);
        if (!in.allowNegative) {
            ok = false;
            return 0.0;
        }
        return logValue(v, true);
    };
    bool ok;
    c.lowCurrentLog = currentLevel(in.lowCurrent, ok);
    // The 1e-9 tolerance accepts a low current equal to the floor despite rounding in log10.
    if (!ok || c.lowCurrentLog < floor - 1e-9) return fail(sfLowCurrent, lowMsg);
    c.highCurrentLog = currentLevel(in.highCurrent, ok);
    // A high current that cannot be a log is set to the floor and so is reported by the low < high
    // check.
    if (!ok) c.highCurrentLog = floor;
    if (c.highCurrentLog > -2 + 1e-9)
        return fail(sfHighCurrent, "Vertical: High current must not exceed 1E-2 Amps.");
    if (!(c.lowCurrentLog < c.highCurrentLog))
        return fail(sfHighCurrent, "Vertical: Low current must be less than High current.");

    double rate = 0;
    try {
        // Rate text that does not convert is reported with the minimum-rate message.
        rate = params::textToRate(in.rateText);
    } catch (const std::exception&) {
        return fail(sfRate, "Log Rate must be greater than 0.001.");
    }
    if (rate > 1000) return fail(sfRate, "Log Rate must not exceed 1000.");
    if (rate == 0) return fail(sfRate, "Log Rate must not be zero.");
    if (rate < 0.001) return fail(sfRate, "Log Rate must be greater than 0.001.");
    bool listed = false;
    for (const char* t : core::graphRateStrings)
        listed = listed || std::fabs(params::textToRate(t) - rate) < 1e-9;
    // A valid rate that is not in the list gives no message and leaves ok false; the field and the
    // nearest listed rate are returned instead.
    if (!listed) {
        c.field = sfRate;
        c.replacementRate = nearestRateText(rate);
        return c;
    }
    c.rate = rate;

    // The buffer entry is checked only when enabled; otherwise bufferRecords keeps its default.
    if (in.bufferEnabled) {
        double mb = 0;
        if (!parseNumber(in.bufferMBText, mb) || mb < 1 || mb > maxBufferMB)
            return fail(sfBuffer,
                        "Buffer size must be between 1 and " + std::to_string(maxBufferMB) + ".");
        c.bufferRecords = bufferRecordsForMB(mb);
    }
    c.ok = true;
    return c;
}

std::string bufferDurationText(const std::string& megabytesText, const std::string& rateText) {
    double mb = 0;
    // Unparsable size or rate text gives an empty string, an out-of-range size a range hint.
    if (!parseNumber(megabytesText, mb)) return "";
    if (mb < 1 || mb > maxBufferMB) return "(between 1 and " + std::to_string(maxBufferMB) + ")";
    double rate = 0;
    try {
        rate = params::textToRate(rateText);
    } catch (const std::exception&) {
        return "";
    }
    if (rate <= 0) return "";
    // Whole records minus one, divided by the rate: 1 MB at 10 rd/s gives 29127 - 1 = 29126
    // records and 2913 seconds, shown as "(48 minutes at 10 rd/s)".
    const int64_t records = int64_t(mb * 1048576.0) / 36 - 1;
    const auto t = int64_t(std::nearbyint(double(records) / rate));
    struct Unit {
        int64_t above, divisor;
        const char* name;
    };
    const Unit units[] = {{63072000, 31536000, "years"},
                          {4838400, 604800, "weeks"},
                          {345600, 86400, "days"},
                          {7200, 3600, "hours"},
                          {60, 60, "minutes"}};
    int64_t value = t;
    const char* name = "seconds";
    // The first unit whose threshold t passes is used: 2 years, 8 weeks, 4 days, 2 hours, 1
    // minute; the value is truncated to whole units, and 60 seconds or less stays in seconds.
    for (const Unit& u : units) {
        if (t > u.above) {
            value = t / u.divisor;
            name = u.name;
            break;
        }
    }
    return "(" + std::to_string(value) + " " + name + " at " + rateText + " rd/s)";
}

} // namespace pyrolog::graph
