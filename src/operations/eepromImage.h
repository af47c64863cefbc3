#pragma once
// A probe's EEPROM read whole through the operation window, for pyrolog-cli's dump.

#include <cstdint>
#include <vector>

#include "acquisition/probeRef.h"
#include "operations/probeOperationStatus.h"

namespace pyrolog::app {

// Reads EEPROM `eeprom` (1, or 2 on a dual-EEPROM probe) of `probe` into `image`, which takes
// the size of the probe's EEPROM first. A probe that is gone is the result's failure.
OperationResult readEepromImage(TProbeOperationStatus& operations,
                                const acquisition::ProbeRef& probe, int eeprom,
                                std::vector<uint8_t>& image);

} // namespace pyrolog::app
