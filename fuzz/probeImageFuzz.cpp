// A probe's parameter or calibration image as read from its memory. A decoded parameter image
// is written back; a decoded calibration image builds the tables derived from it.
#include "fuzzSupport.h"

#include "params/prbDlCalibrationTab.h"

using namespace pyrolog::params;

namespace {

// Built on the first call and shared by every later input: rows are assigned only while the table
// is empty, so later calls return it unchanged.
const TI2TTable& channelOneI2T() {
    static TI2TTable t("I2T");
    if (t.Count() == 0) t.assignRows({{1e-12, 250, 0}, {1e-9, 600, 0}, {1e-5, 1800, 0}});
    return t;
}

// A record that fails to decode ends the input; one that decodes is encoded into an empty image
// and decoded again, ignoring errors on that way back. Bit 1 of opts sets Fahrenheit and bit 2
// goes to decompress.
void parameterImage(const uint8_t* data, size_t size, uint8_t opts) {
    TDlParameterTab tab(data, int32_t(size));
    tab.fahrenheit = opts & 2;
    TProbeParams p("fuzz");
    try {
        tab.decompress(p, channelOneI2T(), opts & 4);
    } catch (const EParamsError&) {
        return;
    }
    p.ConvertEmiss(channelOneI2T());
    try {
        (void)p.min_wd_sec();
    } catch (const EParamsError&) {
    }
    TDlParameterTab out(kMaxImageSize);
    try {
        out.compress(p);
        out.reset();
        TProbeParams back("back");
        out.decompress(back, channelOneI2T(), opts & 4);
    } catch (const EParamsError&) {
    }
}

// A decoded calibration image gets channel 0's emissivity I2T built from a two-row table, then
// BuildR2T runs with 0.8 when opts bit 3 is set, else 1.0.
void calibrationImage(const uint8_t* data, size_t size, uint8_t opts) {
    TDlCalibrationTab tab(data, int32_t(size));
    tab.fahrenheit = opts & 2;
    TCalTables cal(" Y");
    try {
        tab.decompress(cal);
    } catch (const EParamsError&) {
        return;
    }
    TProbeParams head("fuzz");
    head.FdwlMode = true;
    head.FenableEmissivity = opts & 4;
    head.FemissivityTable->assignRows({{500, 0.5, 0}, {1500, 0.9, 0}});
    cal.chans[0]->BuildEmissI2T(*head.FemissivityTable);
    try {
        (void)BuildR2T(nullptr, cal, head, (opts & 8) ? 0.8f : 1.0f);
    } catch (const EParamsError&) {
    }
}

} // namespace

// Bit 0 picks the image kind; the whole byte is passed on, so its higher bits still set the
// options.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t opts = pyrolog::fuzz::takeByte(data, size);
    if (opts & 1)
        calibrationImage(data, size, opts);
    else
        parameterImage(data, size, opts);
    return 0;
}
