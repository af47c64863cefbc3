#pragma once
// Helpers shared by the recording tests: readings, a recording buffer in a test folder, and the
// program folder moved into a throw-away place (the event log is written there).

#include <cstdlib>
#include <memory>
#include <string>

#include "core/dataPoint.h"
#include "data/DataBuffer.h"
#include "support/tempDir.h"

namespace pyrolog::test {

inline TempDir& programHome() {
    static TempDir home;
    static bool set = (setenv("PYROLOG_HOME", home.str().c_str(), 1), true);
    (void)set;
    return home;
}

inline core::TDataPointV3 reading(uint32_t ts, float t = 0) {
    core::TDataPointV3 p;
    p.TimeStamp = ts;
    p.TemperatureValue = t == 0 ? float(ts) : t;
    p.TemperatureValue1 = 1;
    p.TemperatureValue2 = 2;
    p.CurrentValue = 1e-6f;
    p.CurrentValue2 = 2e-6f;
    p.Ambient = 25;
    p.Ambient2 = 26;
    p.emissivity = 0.9f;
    return p;
}

// A live recording buffer whose staging array holds `staging` readings (rate = staging * 10).
inline std::unique_ptr<data::TDiskDataBuffer> liveBuffer(const TempDir& dir, uint32_t size,
                                                         uint32_t staging = 5,
                                                         const std::string& name = "scratch.bin") {
    programHome();
    return std::make_unique<data::TDiskDataBuffer>(dir.file(name), false, size, staging * 10.0);
}

} // namespace pyrolog::test
