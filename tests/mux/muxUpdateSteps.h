#pragma once
// What a stand-in multiplexer saw of firmware updates, in order: its analog outputs switched,
// and the loader commands in the data frames ("enter", "program" for a run of erase and
// program commands, "exit").
#include <string>
#include <vector>

#include "sim/simLog.h"

namespace muxtest {

inline std::vector<std::string> updateSteps(const pyrolog::sim::TSimLog& log) {
    std::vector<std::string> steps;
    for (const auto& r : log.records()) {
        std::string step;
        if (r.kind == "state" && r.decoded.rfind("analog", 0) == 0)
            step = r.decoded;
        else if (r.kind != "command" || r.decoded.rfind("XD", 0) != 0)
            continue;
        else if (r.hex == "02 48 48 03")
            step = "enter";
        else if (r.hex == "58 01 00 00 59")
            step = "exit";
        else if (r.hex.rfind("43 ", 0) == 0 || r.hex.rfind("57 ", 0) == 0 ||
                 r.hex.rfind("45 01 ", 0) == 0)
            step = "program";
        if (!step.empty() && (steps.empty() || steps.back() != step)) steps.push_back(step);
    }
    return steps;
}

} // namespace muxtest
