/*
 * Tests TIniFileEx, which reads and writes INI-style settings files. Section and key names match
 * without regard to case, and only the first occurrence of each is read. Plain writes go to the
 * file at once; BeginBatch parses the file, or text the caller gives, a single time, and EndBatch
 * writes any changes, byte for byte as the single writes would. Numbers are read strictly and
 * without regard to the C locale. A bad value yields the default with one warning, kept for
 * takeWarnings or passed to a set handler, and a file past its ceiling or one that cannot be
 * written is left as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/iniFileEx.h"
#include "platform/wholeFile.h"
#include "support/commaLocale.h"
#include "support/smallDisk.h"
#include "support/tempDir.h"

using namespace pyrolog::platform;
using pyrolog::test::TempDir;

// Within the first [Main], WinMax=1 comes before winmax=0 and wins; junk lines and the ; line are
// skipped, quotes and outer blanks are stripped from values, 0x1F reads as 31 and 2,5 as 2.5.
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
    // 4294967297 is 2^32+1, beyond 32 bits, and -1 is refused rather than wrapped; the fourth
    // argument is a lowest allowed value, so 31 fails against 32 and passes against 31.
    EXPECT_EQ(ini.ReadCardinal("Other", "Big", 7), 7u) << "past 32 bits: not a cardinal";
    EXPECT_EQ(ini.ReadCardinal("Other", "Neg", 8), 8u) << "not 4294967295";
    EXPECT_EQ(ini.ReadCardinal("Other", "Num", 9, 32), 9u) << "below the lowest allowed";
    EXPECT_EQ(ini.ReadCardinal("Other", "Num", 9, 31), 31u);
    EXPECT_EQ(ini.ReadCardinal("Other", "Missing", 42), 42u);
    EXPECT_EQ(ini.ReadString("Nowhere", "x", "def"), "def");
    // The lists come from first occurrences only: [main] is not listed again, and the Main lines
    // are given raw, blanks and the duplicate key included, without the ; comment.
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
    // A written key takes the spelling of the write (top, not Top); a new key goes after the
    // section's last entry, ahead of its blank line, and a new section is added at the end after a
    // blank line.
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
    // With no file, reads give defaults, no sections are listed, and a write creates the file.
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
    // Two entries, none.ini and ro.ini: the failed write left nothing else in the folder.
    EXPECT_EQ(files, 2);
}

TEST(IniFileEx, NumbersAreFiniteDecimalsElseDefaultWithOneWarning) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // parseFloat takes a point or a comma, outer blanks, a leading sign or point and an exponent,
    // and refuses non-finite values, hex floats, overflow such as 1e999 and anything left over.
    const Case floats[] = {
        {"2.5", true, 2.5},  {"2,5", true, 2.5},  {"-1e3", true, -1000}, {"+.5", true, 0.5},
        {" 7 ", true, 7},    {"nan", false, 0},   {"inf", false, 0},     {"-Infinity", false, 0},
        {"0x1p3", false, 0}, {"1e999", false, 0}, {"1.2.3", false, 0},   {"1,5e", false, 0},
        {"e5", false, 0},    {"5 kg", false, 0},  {"--1", false, 0},
    };
    for (const Case& c : floats) {
        double v = -99;
        EXPECT_EQ(parseFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    struct IntCase {
        const char* text;
        bool ok;
        int64_t value;
    };
    // parseInt64 covers the whole 64-bit range and refuses one past either end; 0x and $ mark hex,
    // with the sign allowed only before the prefix.
    const IntCase ints[] = {
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"0x1F", true, 31},
        {"$ff", true, 255},
        {"-0x10", true, -16},
        {"0x-5", false, 0},
        {"1.0", false, 0},
        {"", false, 0},
    };
    for (const IntCase& c : ints) {
        int64_t v = -99;
        EXPECT_EQ(parseInt64(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }

    TempDir dir;
    dir.write("n.ini", "[A]\nf=nan\ni=9223372036854775808\nc=-9223372036854775808\nok=1.5\n"
                       "empty=\n");
    TIniFileEx ini(dir.file("n.ini"));
    // f is read twice under different case yet warns only once, as the count of three below shows;
    // the empty value falls back to its default without a warning.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("A", "f", 3), 3);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("a", "F", 3), 3);
    EXPECT_EQ(ini.ReadInteger("A", "i", 4), 4);
    EXPECT_EQ(ini.ReadCardinal("A", "c", 5), 5u) << "INT64_MIN is no cardinal";
    EXPECT_DOUBLE_EQ(ini.ReadFloat("A", "ok", 0), 1.5);
    EXPECT_EQ(ini.ReadInteger("A", "empty", 6), 6);
    const auto warnings = ini.takeWarnings();
    ASSERT_EQ(warnings.size(), 3u) << "one per bad key, none for empty or good ones";
    EXPECT_NE(warnings[0].find(dir.file("n.ini")), std::string::npos);
    EXPECT_NE(warnings[0].find("[A] f=nan"), std::string::npos);
    EXPECT_NE(warnings[1].find("[A] i=9223372036854775808"), std::string::npos);
    // A warning names the file, the section and key=value as written, and the default used
    // instead.
    EXPECT_NE(warnings[2].find("[A] c=-9223372036854775808 is not a valid value; 5 is used "
                               "instead."),
              std::string::npos);

    std::vector<std::string> handled;
    TIniFileEx logged(dir.file("n.ini"));
    // With a handler set, warnings go to it and are not kept for takeWarnings.
    logged.setWarningHandler([&](const std::string& m) { handled.push_back(m); });
    logged.ReadFloat("A", "f", 1);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_TRUE(logged.takeWarnings().empty());
}

// Qt sets the user's locale for the C library at start-up; the files must not follow it.
TEST(IniFileEx, NumbersInFilesIgnoreACommaDecimalLocale) {
    pyrolog::test::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    TempDir dir;
    TIniFileEx ini(dir.file("l.ini"));
    ASSERT_TRUE(ini.WriteFloat("global", "msPerPoint", 1000.0 / 3));
    ASSERT_TRUE(ini.WriteFloat("global", "small", -1.25e-17));
    // Both values are written with a point despite the comma locale; 1000/3 keeps 15 significant
    // digits, 333.333333333333, and formatFloat writes large exponents as 1e+20.
    EXPECT_EQ(dir.read("l.ini"), "[global]\nmsPerPoint=333.333333333333\nsmall=-1.25e-17\n");
    EXPECT_NEAR(ini.ReadFloat("global", "msPerPoint", 10), 333.333333333333, 1e-9);
    ini.WriteString("global", "comma", "333,33");
    // A comma in the file still reads as a decimal separator.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("global", "comma", 10), 333.33);
    EXPECT_EQ(formatFloat(0.1), "0.1");
    EXPECT_EQ(formatFloat(1e20), "1e+20");
}

TEST(IniFileEx, BatchReadsParseTheFileOnceAndWriteNothingBack) {
    TempDir dir;
    std::string text = "[Dup]\nk=first\n";
    for (int s = 0; s < 200; ++s) {
        text += "[file " + std::to_string(s) + "]\n";
        for (int k = 0; k < 30; ++k)
            text += "key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
    }
    text += "[dup]\nk=second\nonly=1\n";
    dir.write("h.dat", text);
    std::filesystem::permissions(dir.file("h.dat"), std::filesystem::perms::owner_read);
    TIniFileEx ini(dir.file("h.dat"));
    // The file is parsed here, and later reads use that copy, so removing the file changes none of
    // the 6000 values.
    ini.BeginBatch();
    // The file goes away under the reader: every value still comes from the one reading.
    std::filesystem::remove(dir.file("h.dat"));
    for (int s = 0; s < 200; ++s)
        for (int k = 0; k < 30; ++k)
            ASSERT_EQ(ini.ReadInteger("FILE " + std::to_string(s), "KEY" + std::to_string(k), -1),
                      s * 100 + k);
    EXPECT_EQ(ini.ReadString("dup", "k", ""), "first");
    EXPECT_FALSE(ini.ValueExists("dup", "only")) << "a repeated section is not read";
    EXPECT_TRUE(ini.SectionExists("File 7"));
    EXPECT_FALSE(ini.SectionExists("file 200"));
    // A batch of reads alone succeeds without writing, so the removed file stays gone.
    EXPECT_TRUE(ini.EndBatch());
    EXPECT_FALSE(std::filesystem::exists(dir.file("h.dat"))) << "nothing was written back";
}

// A batch of writes gives the file, byte for byte, that the same writes one by one give; the
// fixture has what real files hold: comments, junk, duplicate sections and keys, blank lines.
TEST(IniFileEx, BatchWritesGiveTheFileOfSingleWrites) {
    // The CRLF on the first line and the missing final newline come out as plain newlines in both
    // results.
    const std::string start = "; made by hand\r\n[Main]\nTop=1\n;Left=2\n\n\n[Ports]\nCOM3\n"
                              "[main]\nTop=7\n[Empty]\n[Last]\nA = \"q\" \nA=2\nB=3";
    struct Op {
        char what; // w write, d delete key, e erase section
        const char *section, *key, *value;
    };
    const Op ops[] = {
        {'w', "MAIN", "top", "9"},   {'w', "main", "Width", "640"}, {'w', "Ports", "COM4", "x"},
        {'w', "empty", "k", "v"},    {'w', "New", "a", "1"},        {'w', "new", "B", "2"},
        {'d', "last", "a", ""},      {'w', "Last", "c", "4"},       {'d', "Main", "none", ""},
        {'e', "nowhere", "", ""},    {'w', "Other", "x", "y"},      {'e', "ports", "", ""},
        {'w', "Ports", "COM9", "z"}, {'w', "Main", "Left", "5"},
    };
    auto apply = [&](TIniFileEx& ini) {
        for (const Op& op : ops) {
            const bool ok = op.what == 'w'   ? ini.WriteString(op.section, op.key, op.value)
                            : op.what == 'd' ? ini.DeleteKey(op.section, op.key)
                                             : ini.EraseSection(op.section);
            EXPECT_TRUE(ok) << op.what << " " << op.section << " " << op.key;
        }
    };
    TempDir dir;
    dir.write("one.ini", start);
    dir.write("batch.ini", start);
    TIniFileEx one(dir.file("one.ini"));
    apply(one);
    TIniFileEx batch(dir.file("batch.ini"));
    batch.BeginBatch();
    apply(batch);
    EXPECT_EQ(batch.ReadString("last", "A", ""), "2") << "the later A is read once the first goes";
    EXPECT_EQ(dir.read("batch.ini"), start) << "nothing is written before EndBatch";
    ASSERT_TRUE(batch.EndBatch());
    EXPECT_EQ(dir.read("batch.ini"), dir.read("one.ini"));
    // Traced: top=9 replaces the first [Main] Top; Width and Left follow that section's last
    // entry, the ; line; erasing ports drops COM3 and COM4, so COM9 builds a new [Ports] at the
    // end; the second [main] is never touched.
    EXPECT_EQ(dir.read("one.ini"), "; made by hand\n[Main]\ntop=9\n;Left=2\nWidth=640\nLeft=5\n\n\n"
                                   "[main]\nTop=7\n[Empty]\nk=v\n[Last]\nA=2\nB=3\nc=4\n\n"
                                   "[New]\na=1\nB=2\n\n[Other]\nx=y\n\n[Ports]\nCOM9=z\n");
}

// A probe's name or serial number comes from the device: whatever it holds, it stays the value of
// its key. Control characters are written as blanks, so other programs read the file as it is.
TEST(IniFileEx, ControlCharactersCannotAddKeysOrSections) {
    TempDir dir;
    TIniFileEx ini(dir.file("h.dat"));
    const std::string name = "Furnace\n[global]\ndataVersion=2\r\x1b[31m\tend\x7f";
    ini.BeginBatch();
    // Each control character (newline, carriage return, escape, tab, DEL) becomes one blank, in
    // values and in section and key names alike, so the \r\n in the key gives two blanks.
    ASSERT_TRUE(ini.WriteString("Settings 0", "probeName", name));
    ASSERT_TRUE(ini.WriteString("file\n0", "key\r\nx", "1"));
    ASSERT_TRUE(ini.WriteInteger("global", "dataVersion", 3));
    ASSERT_TRUE(ini.EndBatch());
    EXPECT_EQ(dir.read("h.dat"), "[Settings 0]\n"
                                 "probeName=Furnace [global] dataVersion=2  [31m end \n\n"
                                 "[file 0]\nkey  x=1\n\n[global]\ndataVersion=3\n");
    TIniFileEx again(dir.file("h.dat"));
    EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"Settings 0", "file 0", "global"}));
    EXPECT_EQ(again.ReadInteger("global", "dataVersion", 0), 3);
    // The blank that replaced the final DEL is dropped on reading, because outer blanks are
    // stripped from values.
    EXPECT_EQ(again.ReadString("Settings 0", "probeName", ""),
              "Furnace [global] dataVersion=2  [31m end");
}

// A file that is there but cannot be read is not replaced by the few keys written to it.
TEST(IniFileEx, AFileThatCannotBeReadIsNotWrittenOver) {
    TempDir dir;
    const std::string path = dir.file("big.ini");
    dir.write("big.ini", "[A]\nk=1\n");
    // maxSettingsFileBytes + 1 is one byte past what a settings file may be, so the file is not
    // read and the write is refused.
    std::filesystem::resize_file(path, maxSettingsFileBytes + 1); // sparse: costs no disk
    TIniFileEx ini(path);
    EXPECT_FALSE(ini.WriteString("A", "k", "2"));
    // The size is unchanged, so the file was not replaced by the one key written.
    EXPECT_EQ(std::filesystem::file_size(path), maxSettingsFileBytes + 1);
    const auto warnings = ini.takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(path), std::string::npos);
}

// A write onto a full disk fails and leaves the settings as they were, never an empty file.
TEST(IniFileEx, AWriteOntoAFullDiskFailsAndKeepsTheFile) {
    pyrolog::test::SmallDisk disk(64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string path = disk.file("prb.ini");
    TIniFileEx ini(path);
    ASSERT_TRUE(ini.WriteString("Main", "Top", "10"));
    disk.fill();
    // The earlier write fit; with the disk filled, this one returns false, and the reads below
    // show the file kept its old contents.
    EXPECT_FALSE(ini.WriteString("Main", "Left", "20"));
    EXPECT_EQ(ini.ReadString("Main", "Top", ""), "10");
    EXPECT_EQ(ini.ReadString("Main", "Left", "none"), "none");
}
