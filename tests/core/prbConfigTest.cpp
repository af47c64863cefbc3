/*
 * Tests TConfig, the reader and writer of prb.ini in a given folder. A missing file is created
 * holding only the DSP application name. An existing file is read as it is and never rewritten,
 * and values that cannot be read fall back to defaults. Section and key names match without regard
 * to case, and each write checked here is visible to a fresh TConfig. The [Ports] and
 * [PortDevices] sections tie COM numbers to devices, and readProcessFlags copies [Global] keys
 * into the process-wide globals().
 */
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "support/tempDir.h"

using namespace pyrolog::core;
using pyrolog::test::TempDir;

TEST(Config, NewFileHoldsOnlyTheApplicationName) {
    TempDir dir;
    TConfig cfg(dir.str());
    EXPECT_EQ(dir.read("prb.ini"), "[Global]\nDSPApplicationName=app.hex\n");
    EXPECT_EQ(cfg.appName(), "app.hex");
    EXPECT_FALSE(cfg.dontAskAboutRateChange());
    EXPECT_TRUE(cfg.ports().empty());
    EXPECT_TRUE(cfg.readBool("Main", "HasAnalog", true));
}

TEST(Config, ExistingFileIsNotRewrittenAndJunkYieldsDefaults) {
    TempDir dir;
    const std::string junk = "[Main]\nDontAskAboutRateChange=7\n\xff\xfe\x00zz\n[Main]\nX=1\n";
    dir.write("prb.ini", junk);
    TConfig cfg(dir.str());
    // The non-zero 7 reads as true.
    EXPECT_TRUE(cfg.dontAskAboutRateChange());
    EXPECT_EQ(cfg.appName(), "app.hex");
    // The file is unchanged byte for byte, because reading never rewrites an existing file.
    EXPECT_EQ(dir.read("prb.ini"), junk);
}

TEST(Config, PortsSectionEdgeCases) {
    struct Case {
        const char* ports;
        int n;
        bool configured;
    };
    // Keys match case-insensitively, with or without a value and with spaces around them. The
    // number must match exactly: COM30 is not 3, and COM03 does not count as 3.
    const Case cases[] = {
        {"com3=Active\n", 3, true}, {"COM3\n", 3, true},       {"com3=Active\n", 30, false},
        {"COM30\n", 3, false},      {"Com12 = x\n", 12, true}, {"COM03\n", 3, false},
        {"  com7  \n", 7, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("prb.ini", std::string("[Ports]\n") + c.ports);
        TConfig cfg(dir.str());
        EXPECT_EQ(cfg.portConfigured(c.n), c.configured) << c.ports << " n=" << c.n;
    }
    TempDir dir;
    // Lower-case section and key names are reported in upper case.
    dir.write("prb.ini", "[ports]\ncom3=Active\nCOM4\n");
    TConfig cfg(dir.str());
    EXPECT_EQ(cfg.ports(), (std::vector<std::string>{"COM3", "COM4"}));
    cfg.AddPort("com9");
    EXPECT_TRUE(cfg.portConfigured(9));
    EXPECT_EQ(TConfig(dir.str()).ports().size(), 3u) << "AddPort is on disk at once";
    cfg.ClearPorts();
    EXPECT_TRUE(cfg.ports().empty());
    // ClearPorts removes the keys themselves, not only their values.
    EXPECT_FALSE(cfg.ValueExists("Ports", "COM3"));
}

TEST(Config, LogicalPortNamesMapToDevices) {
    TempDir dir;
    TConfig cfg(dir.str());
    // With no [PortDevices] entry, the logical name itself is returned as the device.
    EXPECT_EQ(cfg.portDevice("COM5"), "COM5") << "no mapping: the name is the device";
    // Non-COM devices get COM numbers from 1 upward, in the order first asked for, and keep them.
    EXPECT_EQ(cfg.logicalNameFor("/dev/ttyUSB0"), "COM1");
    EXPECT_EQ(cfg.logicalNameFor("/dev/ttyUSB1"), "COM2");
    EXPECT_EQ(cfg.logicalNameFor("/dev/ttyUSB0"), "COM1") << "stable across calls";
    EXPECT_EQ(cfg.logicalNameFor("COM7"), "COM7") << "a COM device keeps its number";
    EXPECT_EQ(cfg.portDevice("com2"), "/dev/ttyUSB1");
    cfg.DeleteKey("PortDevices", "COM1");
    // Once COM1's mapping is deleted, the next new device takes the freed number 1 while 2 stays
    // in use.
    EXPECT_EQ(cfg.logicalNameFor("/dev/pts/9"), "COM1") << "the lowest free number";
    cfg.writeString("PortDevices", "COM6", "ttyUSB0");
    EXPECT_EQ(cfg.portDevice("COM6"), "COM6") << "a bare name is not a device (nor /dev/ttyUSB0)";
    cfg.setPortDevice("com4", "/tmp/sim/probe0");
    EXPECT_EQ(TConfig(dir.str()).portDevice("COM4"), "/tmp/sim/probe0");
    EXPECT_EQ(comPortNumber("COM12"), 12);
    // comPortNumber returns -1 for a name with no digits or with anything after them.
    EXPECT_EQ(comPortNumber("com"), -1);
    EXPECT_EQ(comPortNumber("COM1x"), -1);
}

TEST(Config, SettingsRoundTrip) {
    TempDir dir;
    TConfig cfg(dir.str());
    cfg.writeBool("Main", "WinMax", true);
    cfg.WriteInteger("Main", "Top", -20);
    cfg.writeString("Main", "OpenDir", "/data/runs");
    cfg.writeFloat("graph", "f", 0.25);
    cfg.setAppName("zrx.hex");
    TConfig again(dir.str());
    // Read back through section and key names in a different case.
    EXPECT_TRUE(again.readBool("MAIN", "winmax", false));
    EXPECT_EQ(again.readInteger("Main", "Top", 0), -20);
    EXPECT_EQ(again.readString("Main", "OpenDir", ""), "/data/runs");
    EXPECT_DOUBLE_EQ(again.readFloat("Graph", "F", 0), 0.25);
    EXPECT_EQ(again.appName(), "zrx.hex");
    // Main holds three keys: WinMax, Top and OpenDir.
    EXPECT_EQ(again.ReadSectionValues("Main").size(), 3u);
    EXPECT_TRUE(again.EraseSection("main"));
    EXPECT_FALSE(again.ValueExists("Main", "Top"));
}

TEST(Config, FeatureRecordsAreKeptOnlyWhenTheGlobalKeyAsksForThem) {
    struct Restore {
        // Sets the global back to true after the test, whatever the cases left in it.
        ~Restore() { globals().noFeatureRecords = true; }
    } restore;
    // An absent key and FeatureRecords=0 both leave noFeatureRecords true. Only 1 clears it, with
    // section and key matched in any case.
    const struct {
        const char* ini;
        bool noFeatureRecords;
    } cases[] = {
        {"", true},
        {"[Global]\nFeatureRecords=0\n", true},
        {"[global]\nfeaturerecords=1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        TempDir dir;
        dir.write("prb.ini", c.ini);
        TConfig cfg(dir.str());
        readProcessFlags(cfg, false);
        EXPECT_EQ(globals().noFeatureRecords.load(), c.noFeatureRecords);
    }
}
