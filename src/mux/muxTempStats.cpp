/*
 * Tracks one sensor's run statistics as a small state machine. The first value after Init sets the
 * first point and the extremes. on_start opens a run and resets the extremes, values during a run
 * update them, and on_stop records the stop point.
 */
#include "mux/muxTempStats.h"

#include <cstdio>
#include <ctime>

namespace pyrolog::mux {

void TMuxTempStats::resetExtremes() {
    // Placeholders outside the -10..150 range that on_ambient accepts, so the first value compared
    // replaces both.
    max = {-100.0, {}};
    min = {200.0, {}};
}

void TMuxTempStats::updateExtremes() {
    if (last.temp > max.temp) max = last;
    if (last.temp < min.temp) min = last;
}

void TMuxTempStats::on_temp(double t, std::chrono::system_clock::time_point now) {
    // A reading of exactly zero does not make the sensor count as good.
    if (t != 0) good = true;
    last = {t, now};
    switch (state) {
    case MTSInit:
        first = last;
        state = MTSStopped;
        resetExtremes();
        updateExtremes();
        break;
    case MTSStarted:
        if (startPending) {
            startPending = false;
            // For a run started before any value, this value becomes the start, and also the first
            // point when none was recorded.
            if (first.time == std::chrono::system_clock::time_point{}) first = last;
            start = last;
        }
        updateExtremes();
        break;
    case MTSStopped:
        break;
    }
}

void TMuxTempStats::on_start() {
    resetExtremes();
    // Pending only when no value has come since construction or the last disconnect.
    startPending = state == MTSInit;
    state = MTSStarted;
    start = last;
    // The value at the start belongs to the run: a run shorter than the sensor's period has it
    // as its highest and lowest, never the placeholders of no value at all.
    if (!startPending) updateExtremes();
}

void TMuxTempStats::on_stop() {
    state = MTSStopped;
    stop = last;
}

std::vector<std::string> TMuxTempStats::gen_strings() const {
    const std::pair<const char*, const TMuxTempPoint*> points[] = {
        {"DeviceConnect", &first}, {"Start", &start}, {"HighestTemp", &max},
        {"LowestTemp", &min},      {"Stop", &stop},   {"LogSave", &last}};
    std::vector<std::string> out;
    for (const auto& [name, p] : points) {
        const std::time_t tt = std::chrono::system_clock::to_time_t(p->time);
        std::tm tm{};
        localtime_r(&tt, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        char temp[64];
        std::snprintf(temp, sizeof temp, "%.2f", p->temp);
        out.push_back(std::string(name) + "_Time=" + when);
        out.push_back(std::string(name) + "_Temp=" + temp);
    }
    return out;
}

} // namespace pyrolog::mux
