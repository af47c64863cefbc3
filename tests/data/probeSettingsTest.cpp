/*
 * Writes one probe's settings with save_settings into a header file between BeginBatch and
 * EndBatch, then reads them back with the tests' own INI reader. Everything lands in section
 * "Settings 3": the program version, scalar fields, and each table as a count plus _x and _y keys
 * per row, so the three-row transfer table gives entries 0 to 2.
 */
#include <gtest/gtest.h>

#include "data/probeSettings.h"
#include "iniReader.h"
#include "platform/iniFileEx.h"
#include "support/tempDir.h"

using namespace pyrolog;

TEST(ProbeSettings, OneSectionPerProbeWithTables) {
    test::TempDir dir;
    params::TProbeParams p("COM3");
    p.FfitTable = std::make_unique<params::TTransferTable>();
    p.FfitTable->add({100, 1});
    p.FfitTable->add({200, 2});
    p.FfitTable->add({300, 3.5});
    // No vdepth table: it saves as count 0 with no entries.
    p.FvdepthTable.reset();
    p.FcalFactor = 1.25;
    p.FPeakMode = true;
    p.strings.serialNumber = "4711";
    platform::TIniFileEx f(dir.file("s.dat"));
    f.BeginBatch();
    data::save_settings(f, 3, {&p, "2.1.0"});
    ASSERT_TRUE(f.EndBatch());
    auto ini = test::readIni(dir.file("s.dat"));
    ASSERT_EQ(ini.count("Settings 3"), 1u);
    auto& s = ini["Settings 3"];
    EXPECT_EQ(s["AppVersion"], "2.1.0");
    EXPECT_EQ(s["CalFactor"], "1.25");
    EXPECT_EQ(s["PeakMode"], "1");
    EXPECT_EQ(s["serialNumber"], "4711");
    EXPECT_EQ(s["tab_transfer_count"], "3");
    EXPECT_EQ(s["tab_transfer_entry_2_x"], "300");
    EXPECT_EQ(s["tab_transfer_entry_2_y"], "3.5");
    EXPECT_EQ(s["tab_vdepth_count"], "0");
    EXPECT_EQ(s.count("tab_vdepth_entry_0_x"), 0u);
    EXPECT_EQ(s.count("Dwlq_decay_dest"), 1u);
}
