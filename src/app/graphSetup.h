#pragma once
// The graph setup window's logic: the fields it shows, the unit switch, and OK, which checks the
// fields in order and applies them all to the graph settings.

#include <cstdint>
#include <string>

#include "graph/graphParams.h"

namespace pyrolog::app {

struct GraphSetupState {
    graph::GraphSetupInput input; // the checked fields (temperatures in the window's unit)
    bool hgrid = true, vgrid = true, lines = true, markers = true;
    uint32_t bgColor = 0xFFFFFF, legColor = 0, gridColor = 0xC0C0C0; // 0x00BBGGRR
    bool xautoUnits = true;
    int32_t timeUnits = 2; // 0 hours, 1 minutes, 2 seconds
    bool autoTrack = true, trackData = true, trackDataVert = true, trackAllPoints = false;
    bool saveOnlyPeaks = false, allowMultipleRates = false;
};

// The window's fields as it opens: from the settings and the process flags (display unit,
// negative values allowed).
GraphSetupState graphSetupFromParams(const graph::TGraphParams& gp);

// The unit was switched in the window: the typed temperature limits follow at once.
void switchSetupUnit(GraphSetupState& s, bool fahrenheit);

// OK. On a failure nothing is applied and the check names the field, the message, or the rate
// that replaced an unlisted one. Otherwise every field goes to gp and the process flags; the
// rate and the buffer size only when `rateEditable` (not during a run).
graph::GraphSetupCheck applyGraphSetup(graph::TGraphParams& gp, const GraphSetupState& s,
                                       bool rateEditable);

} // namespace pyrolog::app
