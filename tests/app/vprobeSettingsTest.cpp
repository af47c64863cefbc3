/*
 * Tests the virtual-probe settings logic: building and test-parsing a formula, applying edited
 * state to a [vprobeN] section of vprobe.ini, and the list of virtual-probe descriptions.
 * VProbeSettings reads its state from the file, and apply validates an edited copy. apply writes
 * the file and, when one is given, the live TVProbe. VProbeFileList is expected to refuse an
 * enciphered file through editable.
 */
#include "app/vprobeSettings.h"

#include "params/xxbtea.h"
#include "platform/iniFileEx.h"
#include "support/tempDir.h"
#include "vprobe/probeValues.h"
#include "vprobe/vprobes.h"

#include <gtest/gtest.h>

using namespace pyrolog;
using namespace pyrolog::app;

TEST(VProbeSettings, BuilderPiecesMakeAFormulaThatParses) {
    std::string f = "COM3D1";
    // Each piece is joined with a single space. appendLog with an empty base adds "# 10", giving
    // the spaced formula below.
    f = appendToFormula(f, "-");
    f = appendToFormula(f, "(");
    f = appendToFormula(f, "COM4D2");
    f = appendLog(f, "");
    f = appendToFormula(f, ")");
    EXPECT_EQ(f, "COM3D1 - ( COM4D2 # 10 )");

    vprobe::TLatestReadings values;
    // COM3's first reading is 5 and COM4's second is 1000. The parsed form drops the D suffixes,
    // and 5 − (1000 # 10) = 5 − 3 gives "= 2".
    values.setCurrent(values.addProbe("COM3"), 1, 5);
    values.setCurrent(values.addProbe("COM4"), 2, 1000);
    const auto r = testFormula(f, &values);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.parsed, "(COM3 - (COM4 # 10))");
    EXPECT_EQ(r.message, "= 2");
    // A trailing operator fails with a message quoting the whole formula.
    const auto bad = testFormula("COM3D1 -", &values);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, "Missing operand in formula: COM3D1 -");
}

TEST(VProbeSettings, OkStoresTheSectionAndTheLiveProbe) {
    test::TempDir dir;
    dir.write("vprobe.ini", "[setup]\nNumberOfVProbes=1\n[vprobe1]\nDescription=Old\n"
                            "AuxOutput=COM1T\nAChannel=COM1\nI2TFileName=a.txt\n");
    const std::string file = dir.file("vprobe.ini");
    vprobe::TVProbe live(nullptr, 1);
    live.formulaStr = "COM1T";
    live.lossoutput = true;
    VProbeSettings settings(file, 1, &live);
    EXPECT_EQ(settings.state().description, "Old");
    EXPECT_EQ(settings.state().formula, "COM1T");

    auto s = settings.state();
    s.average = true;
    // With averaging on, a depth of 0 is refused with a range message of 1 to 10000, and nothing
    // is applied.
    s.depth = 0;
    EXPECT_NE(settings.apply(s).find("between 1 and 10000"), std::string::npos);

    s.depth = 20;
    s.description = "New";
    s.formula = "COM1T + 5";
    // The formula is written to AuxOutput only when marked edited. The later file-only apply shows
    // an unedited formula leaving the key as it was.
    s.formulaEdited = true;
    s.color = 0x123456;
    EXPECT_EQ(settings.apply(s), "");
    EXPECT_EQ(live.description, "New");
    EXPECT_EQ(live.averageDepth(), 20u);
    EXPECT_TRUE(live.average);
    EXPECT_EQ(live.color, 0x123456u);
    platform::TIniFileEx ini(file);
    EXPECT_EQ(ini.ReadString("vprobe1", "AuxOutput", ""), "COM1T + 5");
    EXPECT_FALSE(ini.ValueExists("vprobe1", "Output"));
    EXPECT_EQ(ini.ReadInteger("vprobe1", "AvgDepth", 0), 20);
    // Keys the state does not cover, such as AChannel, are left untouched in the section.
    EXPECT_EQ(ini.ReadString("vprobe1", "AChannel", ""), "COM1"); // not the window's business

    // Without a live probe only the file changes; an unedited formula keeps its key.
    VProbeSettings fileOnly(file, 1, nullptr);
    s = fileOnly.state();
    s.average = false;
    EXPECT_EQ(fileOnly.apply(s), "");
    EXPECT_EQ(ini.ReadString("vprobe1", "AuxOutput", ""), "COM1T + 5");
    EXPECT_EQ(ini.ReadInteger("vprobe1", "AvgDepth", -1), 0);
}

TEST(VProbeSettings, FileListAddsDeletesAndRefusesEncipheredFiles) {
    test::TempDir dir;
    VProbeFileList list(dir.file("vprobe.ini"));
    // A file that does not exist yet is editable, shown by the empty message.
    EXPECT_EQ(list.editable(), "");
    list.add("A");
    list.add("B");
    list.add("C");
    // Indexes start at 1: removing 1 takes out "A", the first added.
    list.remove(1);
    EXPECT_EQ(list.descriptions(), (std::vector<std::string>{"B", "C"}));

    // A file enciphered with the default table key is refused, with a message mentioning
    // "enciphered".
    dir.write("secret.ini",
              params::encipherBytes("[setup]\nNumberOfVProbes=0\n", params::defaultTableKey()));
    EXPECT_NE(VProbeFileList(dir.file("secret.ini")).editable().find("enciphered"),
              std::string::npos);
}
