/*
 * Moves the graph setup window's fields between the graph settings, the process-wide flags and the
 * window. graphSetupFromParams fills a GraphSetupState. switchSetupUnit keeps the typed limits in
 * the shown unit. applyGraphSetup checks a copy of the input with graph::checkGraphSetup and
 * writes nothing unless that check passes. Current limits are amperes in the window and base-10
 * logarithms in the settings.
 */
#include "app/graphSetup.h"

#include <cmath>
#include <limits>

#include "core/globals.h"
#include "graph/scaledGraph.h"
#include "params/prbParams.h"

namespace pyrolog::app {

namespace {

// A rate that matches a listed rate string within 1e-9 shows that exact text. Any other rate shows
// graph::nearestRateText.
std::string rateText(double rate) {
    for (const char* t : core::graphRateStrings)
        if (std::fabs(params::textToRate(t) - rate) < 1e-9) return t;
    return graph::nearestRateText(rate);
}

// Uses 36 bytes per record. Example: 29127 records are 1048572 bytes, which rounds to "1".
std::string mbText(uint32_t records) {
    // The inverse of bufferRecordsForMB, to the megabyte shown in the field.
    return std::to_string(static_cast<long long>(std::llround(double(records) * 36.0 / 1048576.0)));
}

} // namespace

GraphSetupState graphSetupFromParams(const graph::TGraphParams& gp) {
    const auto& g = core::globals();
    GraphSetupState s;
    s.input.fahrenheit = g.useFahrenheit;
    s.input.lowTemp = gp.tmpVertLow;
    s.input.highTemp = gp.tmpVertHigh;
    s.input.allowNegative = g.allowNegative;
    // The settings hold log10 of the current limits. Example: -12 shows as 1e-12 A.
    s.input.lowCurrent = std::pow(10.0, gp.curVertLow);
    s.input.highCurrent = std::pow(10.0, gp.curVertHigh);
    s.input.rateText = rateText(gp.FuserRate);
    s.input.bufferEnabled = true;
    s.input.bufferMBText = mbText(gp.FmaxBufferSize);
    s.hgrid = gp.hgrid;
    s.vgrid = gp.vgrid;
    s.lines = gp.FLines;
    s.markers = gp.FMarkers;
    s.bgColor = gp.bgColor;
    s.legColor = gp.legColor;
    s.gridColor = gp.gridColor;
    s.xautoUnits = gp.xautoUnits;
    s.timeUnits = gp.FTimeUnits;
    s.autoTrack = gp.FAutoTrack;
    s.trackData = gp.trackDataHorz;
    s.trackDataVert = gp.trackDataVert;
    s.trackAllPoints = gp.trackAllPoints;
    s.saveOnlyPeaks = gp.saveOnlyPeaks;
    s.allowMultipleRates = gp.allowMultipleRates;
    return s;
}

void switchSetupUnit(GraphSetupState& s, bool fahrenheit) {
    // Returns at once when the unit is unchanged, so a repeated switch never converts twice.
    if (s.input.fahrenheit == fahrenheit) return;
    auto conv = [&](double v) {
        // Example: 100 to Fahrenheit gives 212, and 212 back gives 100.
        return fahrenheit ? v * 9.0 / 5.0 + 32.0 : (v - 32.0) * 5.0 / 9.0;
    };
    s.input.lowTemp = conv(s.input.lowTemp);
    s.input.highTemp = conv(s.input.highTemp);
    s.input.fahrenheit = fahrenheit;
}

graph::GraphSetupCheck applyGraphSetup(graph::TGraphParams& gp, const GraphSetupState& s,
                                       bool rateEditable) {
    // A copy, so the NaN substitutions and the rate override never reach the window's state.
    graph::GraphSetupInput in = s.input;
    // A field that is not a number fails the limit it stands for, not a later rule.
    if (std::isnan(in.lowTemp)) in.lowTemp = -std::numeric_limits<double>::infinity();
    if (std::isnan(in.highTemp)) in.highTemp = std::numeric_limits<double>::infinity();
    // The current substitutes 0 and 1 stand in the same way for the low and high current fields.
    if (std::isnan(in.lowCurrent)) in.lowCurrent = 0;
    if (std::isnan(in.highCurrent)) in.highCurrent = 1;
    // During a run, the check sees the current rate and a disabled buffer field instead of what
    // was typed.
    if (!rateEditable) {
        in.rateText = rateText(gp.FuserRate);
        in.bufferEnabled = false;
    }
    const graph::GraphSetupCheck c = graph::checkGraphSetup(in);
    // Returning here, before any write, is what keeps a failed check from applying anything.
    if (!c.ok) return c;

    auto& g = core::globals();
    // displayUnitChanged runs only on a real change of unit, not on every OK.
    if (bool(g.useFahrenheit) != in.fahrenheit) {
        g.useFahrenheit = in.fahrenheit;
        gp.displayUnitChanged(in.fahrenheit);
    }
    g.allowNegative = in.allowNegative;
    gp.tmpVertLow = in.lowTemp;
    gp.tmpVertHigh = in.highTemp;
    // The check supplies the logarithms of the typed amperes.
    gp.curVertLow = c.lowCurrentLog;
    gp.curVertHigh = c.highCurrentLog;
    // Re-selecting the graph type takes the new limits for the shown pair and keeps the shown
    // range only when it still lies inside them.
    gp.SetgraphType(gp.FGraphType);
    if (rateEditable) {
        gp.SetuserRate(c.rate);
        // A buffer size of 0 from the check keeps the previous size.
        if (c.bufferRecords != 0) gp.FmaxBufferSize = c.bufferRecords;
    }
    gp.hgrid = s.hgrid;
    gp.vgrid = s.vgrid;
    gp.FLines = s.lines;
    gp.FMarkers = s.markers;
    gp.bgColor = s.bgColor;
    gp.legColor = s.legColor;
    gp.gridColor = s.gridColor;
    gp.xautoUnits = s.xautoUnits;
    gp.SettimeUnits(s.timeUnits);
    gp.FAutoTrack = s.autoTrack;
    gp.trackDataHorz = s.trackData;
    gp.trackDataVert = s.trackDataVert;
    gp.trackAllPoints = s.trackAllPoints;
    gp.saveOnlyPeaks = s.saveOnlyPeaks;
    gp.allowMultipleRates = s.allowMultipleRates;
    return c;
}

} // namespace pyrolog::app
