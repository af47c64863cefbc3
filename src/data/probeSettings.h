#pragma once
// The probe settings record: every parameter of one probe as readable keys in one INI section,
// so that a saved recording documents the settings of every probe that produced it.

#include <string>

#include "params/prbParams.h"

namespace pyrolog::platform {
class TIniFileEx;
}

namespace pyrolog::data {

// What the probe thread hands over for its record.
struct TProbeSettingsSource {
    const params::TProbeParams* Params1 = nullptr;
    // The application version text; empty takes the parameter record's own.
    std::string appVersion;
};

// Writes section "Settings <ID>" of `f`.
void save_settings(platform::TIniFileEx& f, int ID, const TProbeSettingsSource& source);

} // namespace pyrolog::data
