// A formula as typed into a virtual probe, over a few probes with readings. A formula that parses
// names only probes that are there, prints, and evaluates to a number or a value error, nothing
// else.
#include "fuzzSupport.h"

#include "core/dataPoint.h"
#include "vprobe/Formula.h"
#include "vprobe/probeValues.h"

using namespace pyrolog::vprobe;

namespace {

const TLatestReadings& probes() {
    static TLatestReadings values = [] {
        TLatestReadings v;
        for (const char* port : {"COM1", "COM2", "COM3"})
            v.addProbe(port, std::string("SN-") + port);
        pyrolog::core::TDataPointV3 r{};
        r.TemperatureValue = 812.5f;
        r.CurrentValue = 1e-7f;
        r.CurrentValue2 = 2e-9f;
        v.update(0, r, 812.5);
        v.setCurrent(1, 2, 0.0);
        return v;
    }();
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0; // formulas are a line long; deeper nesting only costs time
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)normaliseFormula(text);
    } catch (const EFormulaException&) {
    }
    std::vector<int> used;
    std::unique_ptr<TTransaction> tree;
    try {
        tree = parseFormula(text, &probes(), used);
    } catch (const EFormulaException&) {
        return 0;
    }
    for (int p : used)
        if (p < 0 || p >= probes().count()) std::abort();
    (void)tree->GetString();
    try {
        (void)tree->Calculate();
    } catch (const EFormulaValueError&) {
    }
    return 0;
}
