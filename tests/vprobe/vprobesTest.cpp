/*
 * Exercises the virtual probe layer end to end against real files in a temporary directory. The
 * fixture registers two physical probes in a TLatestReadings, writes a current-to-temperature
 * table, and loads a vprobe.ini into a TVProbeList that appends every problem to messages.
 * Readings reach the list only through feed, which updates the shared latest values before
 * notifying the list, so a formula sees the newest reading of every source. The tests cover which
 * probes survive a faulty file and how faults are reported, the values each probe mode computes,
 * limits and averaging, enciphered and refused files, saving and renumbering, and delivery through
 * TVirtualProbes.
 */
#include "vprobe/vprobes.h"
#include "vprobe/probeValues.h"

#include "platform/iniFileEx.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <filesystem>

using namespace pyrolog;
using namespace pyrolog::vprobe;
using core::TDataPointV3;

namespace {

// Current to temperature: 1 uA per 100 degrees between 1 and 3 uA, -200 at 1 nA.
const char* kI2T = "1e-9 -200\n1e-6 100\n2e-6 200\n3e-6 300\n";

// Builds a reading whose three temperatures all equal t, so a computed temperature can be told
// from a copied one; ambient is fixed at 25 and every other field is value-initialised.
TDataPointV3 reading(float t, float i1, float i2 = 0) {
    TDataPointV3 r{};
    r.TemperatureValue = t;
    r.TemperatureValue1 = t;
    r.TemperatureValue2 = t;
    r.CurrentValue = i1;
    r.CurrentValue2 = i2;
    r.Ambient = 25;
    return r;
}

struct Fixture : ::testing::Test {
    test::TempDir dir;
    TLatestReadings values;
    // Indices come from addProbe in declaration order; tests compare virtual sources against com1
    // and com2 rather than against literal numbers.
    int com1 = values.addProbe("COM1", "SN1");
    int com2 = values.addProbe("COM2", "SN2");
    TVProbeList list;
    std::vector<std::string> messages;

    void SetUp() override { dir.write("i2t.txt", kI2T); }
    void load(const std::string& ini) {
        dir.write("vprobe.ini", ini);
        // messages is not cleared here, so it keeps growing across loads until a test clears it.
        list.load(dir.file("vprobe.ini"), &values, {}, messages);
    }
    // Feeds a reading of a probe the way the acquisition does: values first, then the probes.
    void feed(int probe, const TDataPointV3& r, double output = 0) {
        values.update(probe, r, output);
        list.newSample(probe, r);
    }
    // Returns the first probe with that description, or nullptr; tests that dereference the result
    // assume the probe loaded.
    TVProbe* find(const std::string& description) {
        for (int i = 0; i < list.count(); ++i)
            if (list.at(i).description == description) return &list.at(i);
        return nullptr;
    }
    // A substring match lets a test check the stable part of a message without the file path that
    // prefixes it.
    bool mentioned(const std::string& text) const {
        for (const auto& m : messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// Seven sections, each with one defect or feature: 3, 5 and 6 are expected to be dropped
// (excessive depth, missing table, unreadable factors), while 2 keeps its AChannel/BChannel
// settings despite the bad formula; four probes remain.
const char* kFile = R"([setup]
NumberOfVProbes=7
[vprobe1]
Description=Formula
Output=COM1D1 - 0.5 * COM2D1
I2TFileName=i2t.txt
[vprobe2]
Description=Broken formula
Output=COM1 + + 2
AChannel=COM1
BChannel=0.5e-6
I2TFileName=i2t.txt
[vprobe3]
Description=Too deep
AvgDepth=999999
Output=COM1*2
I2TFileName=i2t.txt
[vprobe4]
Description=Temperature formula
Output=COM1D1 * 1
AuxOutput=COM2T + 10
I2TFileName=i2t.txt
[vprobe5]
Description=No table
Output=COM1*2
I2TFileName=missing.txt
[vprobe6]
Description=Junk factors
AChannel=COM1
BChannel=COM2
AFactors=1 x
I2TFileName=i2t.txt
[vprobe7]
Description=Copy
AChannel=COM1
BChannel=-1
I2TFileName=i2t.txt
)";

} // namespace

TEST_F(Fixture, JunkInTheFileKeepsTheGoodProbesAndNamesTheBadOnes) {
    load(kFile);
    ASSERT_EQ(list.count(), 4);
    EXPECT_TRUE(find("Formula") && find("Broken formula") && find("Temperature formula") &&
                find("Copy"));
    EXPECT_TRUE(mentioned("Missing operand in formula: "));
    EXPECT_TRUE(mentioned("virtual probe 2"));
    EXPECT_TRUE(mentioned("Attempted to set depth > 100000"));
    EXPECT_TRUE(mentioned("Unable to read I to T table for virtual probe 5. This virtual probe "
                          "will not be created."));
    EXPECT_TRUE(mentioned("Virtual probe 6 (Junk factors)"));
    // One message for each faulty section (2, 3, 5 and 6) and no other warnings.
    EXPECT_EQ(messages.size(), 4u) << ::testing::PrintToString(messages);
    EXPECT_FALSE(list.enciphered());
    // Palette entries follow the probe threads.
    EXPECT_EQ(find("Formula")->colorIndex, 0);
    // Formula is section 1 and Copy section 7; indices 0 and 6 follow section numbers, not the
    // order of the surviving probes.
    EXPECT_EQ(find("Copy")->colorIndex, 6);
}

TEST_F(Fixture, VirtualReadingsOfEachKind) {
    load(kFile);
    TVProbe& formula = *find("Formula");
    TVProbe& broken = *find("Broken formula"); // difference mode: COM1 minus 0.5 uA
    TVProbe& temperature = *find("Temperature formula");
    TVProbe& copy = *find("Copy");
    EXPECT_EQ(formula.a.thread, com1);
    // Temperature formula's Output names COM1 but its AuxOutput names COM2, and its source A
    // follows COM2.
    EXPECT_EQ(temperature.a.thread, com2);

    // COM2 is fed first so its latest value is in place when COM1's reading drives the formula
    // probes.
    feed(com2, reading(700, 1.0e-6), 800.0);
    feed(com1, reading(900, 2.5e-6));

    auto f = formula.latest();
    ASSERT_TRUE(f.valid) << f.error;
    // 2.5 uA - 0.5 * 1.0 uA = 2.0 uA, which the table maps to 200.
    EXPECT_NEAR(f.dp.CurrentValue, 2.0e-6, 1e-12);
    EXPECT_NEAR(f.dp.TemperatureValue, 200, 1e-3);
    EXPECT_FLOAT_EQ(f.dp.emissivity, 1.0f);

    auto d = broken.latest();
    ASSERT_TRUE(d.valid) << d.error;
    // Difference mode gives 2.5 - 0.5 = 2.0 uA, so also 200.
    EXPECT_NEAR(d.dp.TemperatureValue, 200, 1e-3);
    EXPECT_DOUBLE_EQ(broken.b.constant, 0.5e-6);

    // A temperature formula fills all three temperatures and keeps the currents of A.
    auto t = temperature.latest();
    ASSERT_TRUE(t.valid) << t.error;
    // COM2T resolves to 800, the output passed with COM2's update, not the reading's 700; 800 + 10
    // = 810.
    EXPECT_FLOAT_EQ(t.dp.TemperatureValue, 810);
    EXPECT_FLOAT_EQ(t.dp.TemperatureValue1, 810);
    EXPECT_FLOAT_EQ(t.dp.TemperatureValue2, 810);
    EXPECT_FLOAT_EQ(t.dp.CurrentValue, 1.0e-6f);
    EXPECT_TRUE(temperature.lossoutput);

    // Without B the reading is A's, with the crossover marker cleared.
    TDataPointV3 marked =
        reading(std::bit_cast<float>(std::bit_cast<uint32_t>(900.0f) | 1u), 2.5e-6f);
    feed(com1, marked);
    auto c = copy.latest();
    ASSERT_TRUE(c.valid);
    // B is -1, so the probe has no second source and sourcesExist is false even though a reading
    // is produced.
    EXPECT_FALSE(copy.sourcesExist());
    EXPECT_FALSE(core::crossoverMarker(c.dp));
    EXPECT_FLOAT_EQ(c.dp.CurrentValue, 2.5e-6f);
    EXPECT_FALSE(c.error.empty()); // the read-out says "VP ERR"
}

TEST_F(Fixture, CurrentLimitsAndTemperatureFloor) {
    load("[setup]\nNumberOfVProbes=1\n[vprobe1]\nAChannel=COM1\nBChannel=0.25\n"
         "I2TFileName=i2t.txt\n");
    ASSERT_EQ(list.count(), 1);
    feed(com1, reading(900, 2.5e-6));
    auto r = list.at(0).latest();
    ASSERT_TRUE(r.valid);
    // 2.5 uA - 0.25 is limited to -1e-10; the table gives -200 there, floored at -50 C.
    EXPECT_FLOAT_EQ(r.dp.CurrentValue, -1.0e-10f);
    EXPECT_FLOAT_EQ(r.dp.TemperatureValue, kVirtualTempFloor);
}

TEST_F(Fixture, FailureAtRunTimeStaysWithItsVirtualProbe) {
    load("[setup]\nNumberOfVProbes=2\n[vprobe1]\nOutput=(COM1D1 - COM1D1) / (COM2 - COM2)\n"
         "I2TFileName=i2t.txt\n[vprobe2]\nOutput=COM1D1 * 1\nI2TFileName=i2t.txt\n");
    ASSERT_EQ(list.count(), 2);
    feed(com2, reading(700, 1.0e-6));
    // COM1 is updated in values without newSample, so the calls below are the only evaluation of
    // this reading.
    values.update(com1, reading(900, 2.0e-6), 0);
    TDataPointV3 out{};
    // (0) / (0) is not a number: the first probe returns false and records the error, while the
    // second, reading the same values, still gives 2.0 uA and 200.
    EXPECT_FALSE(list.at(0).graphBufferForAdd(com1, reading(900, 2.0e-6), out));
    EXPECT_TRUE(list.at(1).graphBufferForAdd(com1, reading(900, 2.0e-6), out));
    EXPECT_NEAR(out.TemperatureValue, 200, 1e-3);
    auto failed = list.at(0).latest();
    EXPECT_FALSE(failed.valid);
    EXPECT_NE(failed.error.find("not a number"), std::string::npos);
    // A reading of another probe is not this virtual probe's business.
    EXPECT_FALSE(list.at(1).graphBufferForAdd(com2, reading(900, 2.0e-6), out));
}

TEST_F(Fixture, AveragingReplacesTheAveragedFields) {
    load("[setup]\nNumberOfVProbes=1\n[vprobe1]\nAvgDepth=2\nOutput=COM1D1*1\n"
         "I2TFileName=i2t.txt\n");
    ASSERT_EQ(list.count(), 1);
    // Depth 2 keeps the last two readings: after three feeds the average is (3 + 2) / 2 = 2.5 uA,
    // which interpolates between 2 and 3 uA to 250.
    feed(com1, reading(0, 1.0e-6));
    feed(com1, reading(0, 3.0e-6));
    feed(com1, reading(0, 2.0e-6));
    auto r = list.at(0).latest();
    EXPECT_NEAR(r.dp.CurrentValue, 2.5e-6, 1e-12);
    EXPECT_NEAR(r.dp.TemperatureValue, 250, 1e-3);
    EXPECT_EQ(list.at(0).averageDepth(), 2u);
}

// A count or a depth that is no number is said with the file, the key, the value and what is
// used instead; the virtual probes the file holds are kept.
TEST_F(Fixture, NonsenseCountAndDepthAreSaid) {
    const std::string ini = dir.file("vprobe.ini");
    struct Case {
        const char* setup;
        const char* depth;
        const char* says;
        int probes;
    };
    // A bad count falls back to 2, which here equals the number of sections written; a bad depth
    // falls back to 0, and only depth 2 turns averaging on.
    const Case cases[] = {
        {"abc", "2", "[setup] NumberOfVProbes=abc is not a valid value; 2 is used instead.", 2},
        {"-3", "2", "[setup] NumberOfVProbes=-3 is not a valid value; 2 is used instead.", 2},
        {"2", "abc", "[vprobe1] AvgDepth=abc is not a valid value; 0 is used instead.", 2},
        {"2", "-5", "[vprobe1] AvgDepth=-5 is not a valid value; 0 (no averaging) is used", 2},
    };
    for (const Case& c : cases) {
        messages.clear();
        load(std::string("[setup]\nNumberOfVProbes=") + c.setup + "\n[vprobe1]\nAvgDepth=" +
             c.depth + "\nOutput=COM1D1*1\nI2TFileName=i2t.txt\n[vprobe2]\nOutput=COM1D1*2\n" +
             "I2TFileName=i2t.txt\n");
        EXPECT_EQ(list.count(), c.probes) << c.says;
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        // rfind at position 0 is a prefix test: the message must begin with the quoted file path.
        EXPECT_EQ(messages[0].rfind("\"" + ini + "\": ", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find(c.says), std::string::npos) << messages[0];
        EXPECT_EQ(list.at(0).average, std::string(c.depth) == "2") << c.says;
    }
}

TEST_F(Fixture, MissingCountIsWrittenAsZero) {
    // Without a [setup] section no probe loads, and the count key is expected to be written back
    // as 0.
    load("[vprobe1]\nOutput=COM1*2\nI2TFileName=i2t.txt\n");
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(
        platform::TIniFileEx(dir.file("vprobe.ini")).ReadString("setup", "NumberOfVProbes", "?"),
        "0");
    // A file that does not exist yields no probes and no message.
    list.load(dir.file("nothing.ini"), &values, {}, messages);
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Fixture, EncipheredFileReadsLikeThePlainOne) {
    const std::string plain = std::string("[setup]\nNumberOfVProbes=1\n[vprobe1]\n") +
                              "Description=Secret \xb0" + "C\nOutput=COM1D1 * 2\n" +
                              "I2TFileName=i2t.txt\n";
    // Enciphered with the default key, the file must be recognised and deciphered by load itself.
    dir.write("vprobe.ini", params::encipherBytes(plain, params::defaultTableKey()));
    list.load(dir.file("vprobe.ini"), &values, {}, messages);
    ASSERT_EQ(list.count(), 1) << (messages.empty() ? "" : messages[0]);
    EXPECT_TRUE(list.enciphered());
    // The non-ASCII byte in the description must come through the deciphering unchanged.
    EXPECT_EQ(list.at(0).description, "Secret \xb0"
                                      "C");
    EXPECT_EQ(list.at(0).formulaStr, "COM1D1 * 2");
    // Deciphering must not leave behind a file whose name starts with "$_".
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().substr(0, 2), "$_") << "deciphered copy left";
}

// A configured key that cannot be used matters only for an enciphered file.
TEST_F(Fixture, AnUnusableKeyStopsOnlyAnEncipheredFile) {
    const std::string plain =
        "[setup]\nNumberOfVProbes=1\n[vprobe1]\nOutput=COM1D1 * 2\nI2TFileName=i2t.txt\n";
    vprobe::TVProbeList::TLoadOptions options;
    // keyError stands for a configured key that could not be used; the plain file ignores it, the
    // enciphered one stops with this text plus a note.
    options.keyError = "[Global] TableKey in prb.ini: not a key";
    dir.write("vprobe.ini", plain);
    list.load(dir.file("vprobe.ini"), &values, options, messages);
    EXPECT_EQ(list.count(), 1);
    EXPECT_TRUE(messages.empty());
    dir.write("vprobe.ini", params::encipherBytes(plain, params::defaultTableKey()));
    list.load(dir.file("vprobe.ini"), &values, options, messages);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "[Global] TableKey in prb.ini: not a key; the virtual probes were "
                            "not loaded"});
}

// Neither a FIFO nor a file far larger than any vprobe.ini is read: no virtual probes, and why.
TEST_F(Fixture, AFileThatIsNoVirtualProbeFileIsRefusedWithTheReason) {
    // No writer ever opens the FIFO, so opening it for reading would block; load must refuse it
    // from its type alone.
    ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);
    dir.write("huge.ini", "");
    // 300u << 20 bytes is 300 MB, far above the 1.0 MB limit named in the expected message.
    std::filesystem::resize_file(dir.file("huge.ini"), 300u << 20); // sparse: costs no disk
    const std::pair<std::string, std::string> cases[] = {
        {"fifo.ini", " is a FIFO, not a regular file"},
        {"huge.ini", " is 300 MB; a virtual probe file is at most 1.0 MB"}};
    for (const auto& [name, reason] : cases) {
        messages.clear();
        list.load(dir.file(name), &values, {}, messages);
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(messages, std::vector<std::string>{"Cannot read the virtual probe file: The "
                                                     "file " +
                                                     dir.file(name) + reason});
    }
}

TEST_F(Fixture, SaveSettingsKeepsOneFormulaKey) {
    load("[setup]\nNumberOfVProbes=2\n[vprobe1]\nOutput=COM1D1*3\nAuxOutput=COM1T + 1\n"
         "I2TFileName=i2t.txt\n[vprobe2]\nAuxOutput=COM1T+\nOutput=COM1*2\nI2TFileName=i2t.txt\n");
    ASSERT_EQ(list.count(), 2);
    platform::TIniFileEx ini(dir.file("vprobe.ini"));
    // A formula reading COM1T makes probe 1 a temperature formula, so saving moves it to AuxOutput
    // and removes Output.
    list.at(0).SetFormula("COM1T + 2");
    list.at(0).description = "Edited";
    list.at(0).SaveSettings(ini);
    EXPECT_FALSE(ini.ValueExists("vprobe1", "Output"));
    EXPECT_EQ(ini.ReadString("vprobe1", "AuxOutput", ""), "COM1T + 2");
    // A temperature formula that failed keeps its key, so saving does not turn it into a current.
    list.at(1).SaveSettings(ini);
    EXPECT_FALSE(ini.ValueExists("vprobe2", "Output"));
    EXPECT_EQ(ini.ReadString("vprobe2", "AuxOutput", ""), "COM1T+");

    messages.clear();
    list.load(dir.file("vprobe.ini"), &values, {}, messages);
    EXPECT_EQ(list.at(0).description, "Edited");
    EXPECT_TRUE(list.at(0).lossoutput);
    // The reloaded formula prints wrapped in parentheses.
    EXPECT_EQ(list.at(0).transaction->GetString(), "(COM1T + 2)");
}

TEST_F(Fixture, AddAndDeleteSectionsRenumber) {
    dir.write("vprobe.ini", "[setup]\nNumberOfVProbes=0\n");
    platform::TIniFileEx ini(dir.file("vprobe.ini"));
    // Each call returns the new 1-based section number.
    EXPECT_EQ(addVProbeSection(ini, "One"), 1u);
    EXPECT_EQ(addVProbeSection(ini, "Two"), 2u);
    EXPECT_EQ(addVProbeSection(ini, "Three"), 3u);
    ini.WriteString("vprobe3", "Output", "COM1*2");
    // Deleting section 2 moves vprobe3, with all its keys, down to vprobe2 and lowers the count.
    deleteVProbeSection(ini, 2);
    EXPECT_EQ(vprobeCount(ini), 2);
    EXPECT_EQ(ini.ReadString("vprobe1", "Description", ""), "One");
    EXPECT_EQ(ini.ReadString("vprobe2", "Description", ""), "Three");
    EXPECT_EQ(ini.ReadString("vprobe2", "Output", ""), "COM1*2");
    EXPECT_FALSE(ini.SectionExists("vprobe3"));
}

TEST(VirtualProbes, EveryReadingOfSourceAGivesOneVirtualReading) {
    test::TempDir dir;
    dir.write("i2t.txt", kI2T);
    dir.write("vprobe.ini",
              "[setup]\nNumberOfVProbes=2\n[vprobe1]\nOutput=COM2D1 + COM1D1\n"
              "I2TFileName=i2t.txt\n[vprobe2]\nOutput=(COM2D1 - COM2D1) / (COM1D1 - COM1D1)\n"
              "I2TFileName=i2t.txt\n");
    std::vector<std::string> messages;
    // Probes are given by name and serial; COM1 gets index 0 and COM2 index 1.
    TVirtualProbes vps({{"COM1", "A"}, {"COM2", "B"}}, dir.file("vprobe.ini"), {}, messages);
    ASSERT_EQ(vps.list().count(), 2) << ::testing::PrintToString(messages);
    // Here the first virtual probe gets color index 2, whereas the fixture's list gave it 0.
    EXPECT_EQ(vps.list().at(0).colorIndex, 2);

    std::vector<std::pair<int, float>> got;
    auto emit = [&](int i, const TDataPointV3& r) { got.emplace_back(i, r.TemperatureValue); };
    vps.deliver(0, reading(0, 1.0e-6), 0, emit); // not a source A
    vps.deliver(1, reading(0, 1.0e-6), 0, emit); // source A of both is COM2
    vps.deliver(0, reading(0, 0.5e-6), 0, emit);
    vps.deliver(1, reading(0, 1.5e-6), 0, emit);
    // Virtual probe 1 gives 1 + 1 and 1.5 + 0.5 uA; virtual probe 2 (0/0) fails every time.
    ASSERT_EQ(got.size(), 2u);
    // The index passed to emit is the position in the list, so 0 is virtual probe 1.
    EXPECT_EQ(got[0].first, 0);
    EXPECT_NEAR(got[0].second, 200, 1e-3);
    EXPECT_NEAR(got[1].second, 200, 1e-3);
    // The failing probe still records why, even though it never emitted.
    EXPECT_FALSE(vps.list().at(1).latest().error.empty());
}
