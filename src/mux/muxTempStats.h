#pragma once
#include <chrono>
#include <string>
#include <vector>

// Statistics of one ambient temperature sensor of a multiplexer over a run: the first, last,
// start, stop, highest and lowest values with their times, for the recording header.
namespace pyrolog::mux {

struct TMuxTempPoint {
    double temp = 0;
    std::chrono::system_clock::time_point time{};
};

enum TMuxTempState { MTSInit, MTSStopped, MTSStarted };

class TMuxTempStats {
public:
    void on_temp(double t, std::chrono::system_clock::time_point now);
    void on_temp(double t) { on_temp(t, std::chrono::system_clock::now()); }
    void on_start();
    void on_stop();
    void on_disconnect() { state = MTSInit; }
    double get_last() const { return last.temp; }
    bool valid() const { return good; }
    // Two lines per point: "<name>_Time=yyyy-mm-dd hh:nn:ss" and "<name>_Temp=<t>".
    std::vector<std::string> gen_strings() const;

    TMuxTempPoint first, last, start, max, min, stop;
    TMuxTempState state = MTSInit;
    // A run started before the sensor's first value: that value is its start.
    bool startPending = false;
    bool good = false;

private:
    void resetExtremes();
    void updateExtremes();
};

} // namespace pyrolog::mux
