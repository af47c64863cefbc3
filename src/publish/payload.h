#pragma once
// The JSON of every message the program publishes. Numbers are written the same whatever the
// locale ("." as decimal point), in the shortest form that reads back to the same value; a value
// that is not a number (a probe's NaN) is written null.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "publish/readingFeed.h"

namespace pyrolog::publish {

void appendJsonString(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, double value);
void appendJsonNumber(std::string& out, float value);
void appendJsonInteger(std::string& out, int64_t value);

// {"probe": serial, "link": ..., "unit": "C", "readings": [{"t": ..., "temperature": ...}, ...]}
// with only the fields the probe sends: temperature, temperature1/2 (mean and variance in
// variance mode, on the reading that ends a group), current, current2 (not in peak mode),
// ambient, ambient2, emissivity, crossover (only when set), peak and count (peak mode).
// Temperatures in degrees Celsius, currents in amperes.
void appendReadingsPayload(std::string& out, const ProbeInfo& probe,
                           std::span<const TimedReading> readings);

struct ReadingStatistics {
    int64_t t = 0; // start of the second summed up
    uint64_t count = 0;
    double min = 0, max = 0, sum = 0;
    double last = 0;
};
std::string statisticsPayload(const ProbeInfo& probe, const ReadingStatistics& s);

std::string probeStatusPayload(const ProbeInfo& probe);

struct StationStatus {
    bool online = true;
    std::string host, version;
    uint64_t buffered = 0, dropped = 0;
    bool remoteControl = false;
};
std::string stationStatusPayload(const StationStatus& s);

std::string runPayload(RunState state, int64_t startMs);

} // namespace pyrolog::publish
