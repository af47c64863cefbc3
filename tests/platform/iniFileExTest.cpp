#include <gtest/gtest.h>

#include <filesystem>

#include "platform/iniFileEx.h"
#include "support/tempDir.h"

using namespace pyrolog::platform;
using pyrolog::test::TempDir;

TEST(IniFileEx, ReadsIgnoringCaseFirstOccurrenceWinsJunkIgnored) {
    TempDir dir;
    dir.write("a.ini", "garbage line\n\x01\x02\xff\xfe\n[Main]\nWinMax = 1\nwinmax=0\n; note=9\n"
                       "[main]\nTop=5\nCOM3\n[Other]\nName = \"quoted value\" \nNum=0x1F\nF=2,5\n"
                       "Big=4294967297\nNeg=-1\nBad=12abc\n");
    TIniFileEx ini(dir.file("a.ini"));
    EXPECT_TRUE(ini.ReadBool("MAIN", "winMAX", false));
    EXPECT_EQ(ini.ReadInteger("main", "Top", 7), 7) << "the second [main] is not read";
    EXPECT_EQ(ini.ReadString("other", "name", ""), "quoted value");
    EXPECT_EQ(ini.ReadInteger("Other", "Num", 0), 31);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Other", "F", 0), 2.5);
    EXPECT_EQ(ini.ReadInteger("Other", "Bad", -4), -4);
    EXPECT_EQ(ini.ReadCardinal("Other", "Big", 0), 1u) << "low 32 bits of a 64-bit value";
    EXPECT_EQ(ini.ReadCardinal("Other", "Neg", 0), 0xFFFFFFFFu);
    EXPECT_EQ(ini.ReadCardinal("Other", "Missing", 42), 42u);
    EXPECT_EQ(ini.ReadString("Nowhere", "x", "def"), "def");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Other"}));
    EXPECT_EQ(ini.ReadSectionValues("Main"), (std::vector<std::string>{"WinMax = 1", "winmax=0"}));
    EXPECT_EQ(ini.ReadSection("Main"), (std::vector<std::string>{"WinMax", "winmax"}));
}

TEST(IniFileEx, WritesStraightThroughKeepingTheRest) {
    TempDir dir;
    dir.write("b.ini", "; header comment\n[Ports]\nCOM3\n\n[Main]\nTop=1\n");
    TIniFileEx ini(dir.file("b.ini"));
    TIniFileEx other(dir.file("b.ini")); // a second reader sees every write at once
    EXPECT_TRUE(ini.WriteInteger("MAIN", "top", 9));
    EXPECT_TRUE(ini.WriteString("Ports", "COM4", "Active"));
    EXPECT_TRUE(ini.WriteBool("New", "Flag", true));
    EXPECT_TRUE(ini.WriteCardinal("New", "U", 4000000000u));
    EXPECT_EQ(other.ReadInteger("Main", "Top", 0), 9);
    EXPECT_EQ(other.ReadCardinal("new", "u", 0), 4000000000u);
    EXPECT_EQ(
        dir.read("b.ini"),
        "; header "
        "comment\n[Ports]\nCOM3\nCOM4=Active\n\n[Main]\ntop=9\n\n[New]\nFlag=1\nU=4000000000\n");
    EXPECT_TRUE(ini.DeleteKey("ports", "com4"));
    EXPECT_FALSE(ini.ValueExists("Ports", "COM4"));
    EXPECT_TRUE(ini.EraseSection("NEW"));
    EXPECT_FALSE(ini.SectionExists("New"));
    EXPECT_TRUE(ini.SectionExists("ports"));
}

TEST(IniFileEx, MissingOrReadOnlyFiles) {
    TempDir dir;
    TIniFileEx missing(dir.file("none.ini"));
    EXPECT_EQ(missing.ReadInteger("A", "b", 3), 3);
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_TRUE(missing.WriteString("A", "b", "c"));
    EXPECT_EQ(dir.read("none.ini"), "[A]\nb=c\n");

    dir.write("ro.ini", "[A]\nb=1\n");
    std::filesystem::permissions(dir.file("ro.ini"), std::filesystem::perms::owner_read);
    TIniFileEx ro(dir.file("ro.ini"));
    EXPECT_FALSE(ro.WriteString("A", "b", "2")) << "a read-only file is not replaced";
    EXPECT_EQ(ro.ReadInteger("A", "b", 0), 1);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 2);
}
