#pragma once
// What the flash writer waits for, and the steps a link takes around a programming run.
#include <chrono>
#include <functional>

namespace pyrolog::firmware {

struct LoaderTimings {
    std::chrono::milliseconds entryAck{1500}; // each loader entry acknowledgement
    std::chrono::milliseconds programAck{8000};
    std::chrono::milliseconds eraseAck{10000};
    std::chrono::milliseconds nakPause{150};
    std::chrono::milliseconds startPause{200};
    std::chrono::milliseconds exitPause{3000}; // the probe restarts its application meanwhile
};

// Steps of the link around a run (a multiplexer switches its analog outputs off and on again).
struct LinkHooks {
    std::function<void()> beforeRun, afterRun;
};

} // namespace pyrolog::firmware
