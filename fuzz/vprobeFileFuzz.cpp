// vprobe.ini of any content, plain or (first input byte odd) enciphered with the table cipher,
// loaded as the window loads it, and every virtual probe it gives computed once.
#include "fuzzSupport.h"

#include "params/xxbtea.h"
#include "vprobe/probeValues.h"
#include "vprobe/vprobes.h"

using namespace pyrolog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t opts = fuzz::takeByte(data, size);
    std::string text(reinterpret_cast<const char*>(data), size);
    if (opts & 1) text = params::encipherBytes(text, params::defaultTableKey());
    const std::string path = fuzz::writeScratch("vprobe.ini", text);
    static vprobe::TLatestReadings values = [] {
        vprobe::TLatestReadings v;
        v.addProbe("COM1");
        v.addProbe("COM2");
        return v;
    }();
    vprobe::TVProbeList list;
    std::vector<std::string> messages;
    list.load(path, &values, {}, messages);
    core::TDataPointV3 r{};
    r.TemperatureValue = 700;
    r.CurrentValue = 1e-6f;
    for (int probe : {0, 1})
        list.newSample(probe, r);
    return 0;
}
