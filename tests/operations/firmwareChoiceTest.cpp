// The firmware file choice of the probe menu.
#include "operations/firmwareChoice.h"

#include <gtest/gtest.h>

using namespace pyrolog::app;

// With v9 set, only .x00 and .xx0 are accepted, otherwise only .hex, and case is ignored. Names
// with a shorter or missing extension fail, so the whole extension is compared.
TEST(FirmwareChoice, FilterAndWholeExtensionCheckFollowTheProbeGeneration) {
    EXPECT_EQ(firmwareFilter(true), "Probe Firmware Files (*.x00;*.xx0)|*.x00;*.xx0");
    EXPECT_EQ(firmwareFilter(false), "Probe Firmware Files (*.hex)|*.hex");
    EXPECT_EQ(firmwareDialogFilter(true), "Probe Firmware Files (*.x00 *.xx0)");
    struct Case {
        const char* file;
        bool v9, accepted;
    } cases[] = {
        {"/fw/new.X00", true, true}, {"/fw/new.xx0", true, true},   {"/fw/new.hex", true, false},
        {"/fw/new.x", true, false},  {"/fw/new", true, false},      {"/fw/app.HEX", false, true},
        {"/fw/app.h", false, false}, {"/fw/app.x00", false, false},
    };
    // Each failing case streams its file name and flag, so the output names the entry that broke.
    for (const auto& c : cases)
        EXPECT_EQ(firmwareFileAccepted(c.file, c.v9), c.accepted) << c.file << " v9 " << c.v9;
}
