#pragma once
// Line colours chosen in a viewer, written back into the viewed recording.

#include <array>
#include <string>

#include "graph/prbGraphVars.h"

namespace pyrolog::app {

// Writes the five line colours of channel `index` into the recording header, in the section the
// opening reads them from ("graphColors" + index). False when the header could not be written.
bool writeRecordingColors(const std::string& headerPath, int index,
                          const std::array<graph::Color, 6>& colors);

} // namespace pyrolog::app
