#pragma once
// What the acquisition side tells a publisher: the probes (who they are, what they send, their
// state), their readings once recorded, and the run's state. The publisher keeps its own copy of
// everything it is told and never calls back, so any thread may tell it, and none waits on it.

#include <cstdint>
#include <span>
#include <string>

#include "core/dataPoint.h"
#include "params/prbParams.h"

namespace pyrolog::publish {

// A reading with its time on the computer's clock, in milliseconds since 1970 UTC.
struct TimedReading {
    int64_t t = 0;
    core::TDataPointV3 reading;
};

enum class RunState { idle, running, saving };
const char* runStateText(RunState state);

struct ProbeInfo {
    std::string serial;          // empty until the probe was identified
    std::string link;            // "COM1", or "COM0@127.0.0.2" behind a multiplexer
    std::string name;            // the probe's own name, may be empty
    std::string model;           // the probe's model number
    std::string interfaceDevice; // the interface device it sits behind ("ZX-200"), if any
    std::string state;           // "Running", "Searching", "No probe"...
    bool online = false;
    bool isVirtual = false;
    double rate = 0; // readings per second
    params::TDataFieldSet fields;
    bool peakMode = false, varMode = false, dualWavelength = false;
};

class ReadingFeed {
public:
    virtual ~ReadingFeed() = default;
    virtual void probeChanged(int channel, const ProbeInfo& info) = 0;
    // The readings of one channel, in order; never waits (a full buffer counts what it drops).
    virtual void readings(int channel, std::span<const TimedReading> batch) = 0;
    // startMs: when the run began, in milliseconds since 1970 UTC (0: none yet).
    virtual void runChanged(RunState state, int64_t startMs) = 0;
};

} // namespace pyrolog::publish
