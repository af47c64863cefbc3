// pyrolog-cli probe against stand-in probes: the parameter record read, edited and stored, the
// EEPROM read into a file and calibration tables uploaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "cliRun.h"
#include "sim/simHost.h"
#include "support/tempDir.h"

using namespace pyrolog;
using pyrolog::test::runCli;
using pyrolog::test::TRun;
using Bytes = std::vector<uint8_t>;

namespace {

// Converts a path or value for the QStringList arguments that runCli takes.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The parameter file with KEY=... set to `value`.
std::string withValue(const std::string& file, const std::string& key, const std::string& value) {
    // The key goes into the pattern unescaped and must match at the start of the text or after a
    // newline, so a key that only ends another key's name is not matched; $1 puts that newline
    // back. For example, "\nUserRate=10" becomes "\nUserRate=5", and every matching line is
    // replaced.
    const std::regex line("(^|\n)" + key + "=[^\n]*");
    // EXPECT rather than ASSERT: a missing key is reported, and the text is then returned
    // unchanged.
    EXPECT_TRUE(std::regex_search(file, line)) << key << " missing in\n" << file;
    return std::regex_replace(file, line, "$1" + key + "=" + value);
}

// The file is read as text and its bytes are copied one to one, so it can be compared with
// dev.eeprom().
Bytes fileBytes(const test::TempDir& dir, const std::string& name) {
    const std::string s = dir.read(name);
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST(ProbeCommand, ParametersReadEditedAndStoredInRamOrEeprom) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");
    const std::string port = dev.portPath();

    // The params verb prints the parameter record as INI text; later steps edit this text and feed
    // it back with --params.
    TRun run = runCli({"probe", q(port), "params"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string params = run.out;
    EXPECT_TRUE(has(params, "[Parameters]")) << params;
    EXPECT_TRUE(has(params, "[Switches]")) << params;
    // The probe's five-byte float holds 0.95 as 0.949999999953434: printed as it was entered.
    EXPECT_TRUE(has(params, "\nEmissivity=0.95\n")) << params;
    EXPECT_TRUE(has(params, "\nTransmissionFactor=1\n")) << params;
    // These snapshots let the later checks see whether a store reached the EEPROM and whether the
    // emissivity survives a round trip through its printed form.
    const Bytes eeprom = dev.eeprom(1);
    const double emissivity = dev.params().emissivity.at(0).y;

    // A value the parameter window refuses: nothing reaches the probe.
    dir.write("bad.ini", withValue(params, "BaudRate", "1234"));
    // Both store verbs must refuse the file before anything is sent: exit 1 and a message naming
    // the allowed baud rates.
    for (const char* verb : {"store-ram", "store-rom"}) {
        run = runCli({"probe", q(port), verb, "--params", q(dir.file("bad.ini"))}, dir.str());
        EXPECT_EQ(run.exitCode, 1) << verb;
        EXPECT_TRUE(has(run.err, "was not loaded")) << run.err;
        EXPECT_TRUE(has(run.err, "not one of 1200, 2400")) << run.err;
    }
    // userRate still holds 10 and the EEPROM is unchanged, so the refused files left the probe as
    // it was.
    EXPECT_DOUBLE_EQ(dev.params().userRate, 10);
    EXPECT_EQ(dev.eeprom(1), eeprom);

    // RAM: the probe measures with it, its EEPROM is untouched.
    dir.write("ram.ini", withValue(params, "UserRate", "5"));
    // store-ram changes only what the probe measures with: userRate becomes 5 while EEPROM 1 keeps
    // its snapshot.
    run = runCli({"probe", q(port), "store-ram", "--params", q(dir.file("ram.ini"))}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(has(run.out, "The parameters were stored in RAM.")) << run.out;
    EXPECT_DOUBLE_EQ(dev.params().userRate, 5);
    EXPECT_EQ(dev.eeprom(1), eeprom);

    // EEPROM: the stand-in loads it when its application restarts, and it reads back the same.
    dir.write("rom.ini", withValue(withValue(params, "UserRate", "2"), "Description", "Ladle 7"));
    run = runCli({"probe", q(port), "store-rom", "--params", q(dir.file("rom.ini"))}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(has(run.out, "The parameters were stored in EEPROM.")) << run.out;
    // This message must not appear after storing to EEPROM, so the probe has to come back and
    // identify itself once the write is done.
    EXPECT_FALSE(has(run.err, "did not identify itself")) << run.err;
    EXPECT_NE(dev.eeprom(1), eeprom);
    EXPECT_DOUBLE_EQ(dev.params().userRate, 2);
    // The emissivity was written back from its printed text "0.95"; exact equality shows that
    // parsing this text gives the same stored value as before.
    EXPECT_EQ(dev.params().emissivity.at(0).y, emissivity) << "the printed value stores the same";
    run = runCli({"probe", q(port), "params"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(has(run.out, "\nDescription=Ladle 7\n")) << run.out;
    // UserRate is set to x in both texts, so the comparison covers every other line of the
    // parameters read back against the file that was stored.
    EXPECT_EQ(withValue(run.out, "UserRate", "x"), withValue(dir.read("rom.ini"), "UserRate", "x"));
}

TEST(ProbeCommand, DumpWritesTheEepromOnlyAfterAWholeRead) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");

    TRun run =
        runCli({"probe", q(dev.portPath()), "dump", "--out", q(dir.file("e1.bin"))}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Progress is printed as a bar ending at "] 100%"; the file must match EEPROM 1 byte for byte.
    EXPECT_TRUE(has(run.out, "] 100%\nEEPROM was dumped.")) << run.out;
    EXPECT_EQ(fileBytes(dir, "e1.bin"), dev.eeprom(1));

    // The probe stops answering reads once the dump has begun (it reads its EEPROM while it
    // comes online too).
    test::ChildProcess p;
    test::startCli(
        p, {"probe", q(dev.portPath()), "dump", "--eeprom", "1", "--out", q(dir.file("e2.bin"))},
        dir.str());
    std::string out;
    // The fault is set only after 5% has been read, so the dump fails part way through rather than
    // at the start.
    ASSERT_TRUE(test::waitForOutput(p, out, "] 5%")) << out;
    dev.setFault({sim::TFaultKind::EepromReadError, 'R', -1, 1});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_TRUE(has(err, "EEPROM was NOT dumped.")) << err;
    // A failed dump must leave no file at all, not a partial one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("e2.bin")));

    // An EEPROM number of 3 and a missing --out are both usage errors (exit 2), refused before any
    // read.
    run = runCli({"probe", q(dev.portPath()), "dump", "--eeprom", "3", "--out", "x"}, dir.str());
    EXPECT_EQ(run.exitCode, 2);
    run = runCli({"probe", q(dev.portPath()), "dump"}, dir.str());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(has(run.err, "dump needs --out FILE")) << run.err;
}

TEST(ProbeCommand, CalibrationUploadRestoresTheTableAndRefusesAWrongFile) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");
    const Bytes original = dev.eeprom(1);
    // The first four bytes of EEPROM 1 are read as two big-endian 16-bit numbers, the address and
    // the size of the calibration area; for example, bytes 0x01 0x20 give 288.
    const size_t calAddr = size_t(original[0] << 8 | original[1]);
    const size_t calSize = size_t(original[2] << 8 | original[3]);
    // The upload file: its length, then room for the header and the calibration image.
    Bytes image(8, 0xEE);
    image.insert(image.end(), original.begin() + long(calAddr),
                 original.begin() + long(calAddr + calSize));
    // The file starts with the image length as two little-endian bytes, low byte first; an image
    // of 300 bytes gives 0x2C then 0x01, so the length has to fit in 16 bits.
    const auto file = [](const Bytes& im) {
        return std::string{char(im.size() & 0xFF), char(im.size() >> 8)} +
               std::string(im.begin(), im.end());
    };
    // Bytes 8 and 9 are the first two bytes of the copied calibration area; overwriting them makes
    // the CLI refuse the file, and the EEPROM must stay untouched.
    Bytes wrongMagic = image;
    wrongMagic[8] = 0xDE;
    wrongMagic[9] = 0xAD;
    dir.write("wrong.cal", file(wrongMagic));
    dir.write("good.cal", file(image));

    TRun run =
        runCli({"probe", q(dev.portPath()), "upload-cal", q(dir.file("wrong.cal"))}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "The upload file is invalid")) << run.err;
    EXPECT_EQ(dev.eeprom(1), original);

    // The calibration area is zeroed first, so the EEPROM only matches the original again if the
    // upload really wrote the table.
    dev.writeEeprom(1, uint16_t(calAddr), Bytes(calSize, 0));
    run = runCli({"probe", q(dev.portPath()), "upload-cal", q(dir.file("good.cal"))}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(has(run.out, "] 100%\nThe calibration tables were stored.")) << run.out;
    EXPECT_EQ(dev.eeprom(1), original);
}

TEST(ProbeCommand, TablesAreWrittenOneFilePerTable) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");

    // The tables verb writes into folder t, making it if needed; the file names carry the probe's
    // serial number.
    TRun run = runCli({"probe", q(dev.portPath()), "tables", "--out", q(dir.file("t"))}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("t")))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before comparing them with
    // the sorted list below.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want{"tables_SN12345_e2c.txt",        "tables_SN12345_e2t.txt",
                                        "tables_SN12345_emissivity.txt", "tables_SN12345_fit.txt",
                                        "tables_SN12345_i2t.txt",        "tables_SN12345_i2t2.txt",
                                        "tables_SN12345_vdepth.txt"};
    EXPECT_EQ(names, want);
    EXPECT_TRUE(has(run.out, "7 tables written to")) << run.out;
    // The calibration's current-to-temperature table and the one emissivity row (tables the
    // probe leaves empty give empty files).
    const std::string i2t = dir.read("t/tables_SN12345_i2t.txt");
    // The current-to-temperature table must have more than 10 lines; the emissivity file holds the
    // single row the probe has.
    EXPECT_GT(std::count(i2t.begin(), i2t.end(), '\n'), 10) << i2t;
    const std::string emissivity = dir.read("t/tables_SN12345_emissivity.txt");
    EXPECT_EQ(std::count(emissivity.begin(), emissivity.end(), '\n'), 1) << emissivity;

    // A folder that cannot be made: refused before the probe is opened.
    dir.write("file", "x");
    run = runCli({"probe", q(dev.portPath()), "tables", "--out", q(dir.file("file"))}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "Unable to make the folder")) << run.err;
    EXPECT_EQ(runCli({"probe", q(dev.portPath()), "tables"}, dir.str()).exitCode, 2);
}

TEST(ProbeCommand, InterfaceDeviceVerbsPrintTheirResult) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("zrx"); // the device alone: no probe behind it
    const QString port = q(dev.portPath());
    struct Case {
        QStringList args;
        int exitCode;
        std::string output; // on stdout when it succeeds, else on stderr
    };
    // The cases run in order on the same device and depend on one another: log_start is saved as
    // 5, set to 9, reverted to 5, and later steps still change the device's state.
    const std::vector<Case> cases{
        {{"get", "model"}, 0, "model=ZX-200"},
        {{"set", "log_start", "5"}, 0, "log_start=5"},
        {{"save"}, 0, "settings saved"},
        {{"set", "log_start", "9"}, 0, "log_start=9"},
        {{"revert"}, 0, "settings reverted"},
        {{"get", "log_start"}, 0, "log_start=5"},
        {{"default"}, 0, "default settings"},
        {{"analog", "4.125"}, 0, "analog output 4.12 mA"},
        {{"ambients"}, 0, "25.000 33.000 34.000"},
        {{"identify"}, 0, "identify sent"},
        {{"get", "no_such_key"}, 1, "the interface device on " + dev.portPath()},
        {{"analog", "-1"}, 1, "out of range"},
        {{"analog", "x"}, 2, "analog takes a current in mA"},
        {{"set", "log_start"}, 2, "zrx set takes 2 arguments"},
        {{"blink"}, 2, "unknown zrx verb blink"},
        {{"reset"}, 0, "reset"},
    };
    for (const Case& c : cases) {
        // Each case's arguments follow "probe PORT zrx".
        const TRun run = runCli(QStringList{"probe", port, "zrx"} + c.args, dir.str());
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << what << "\n" << run.err;
        // On success the expected text is searched for in stdout, otherwise in stderr.
        EXPECT_TRUE(has(c.exitCode == 0 ? run.out : run.err, c.output))
            << what << "\nout: " << run.out << "\nerr: " << run.err;
    }
    EXPECT_EQ(dev.zrxValue("log_start"), "5"); // the reset went back to the saved settings
    // Counts the records in the device's log whose decoded text contains the given phrase, so each
    // command can be checked to have been sent exactly once.
    const auto logged = [&](const std::string& text) {
        return dev.log().count([&](const sim::TSimRecord& r) { return has(r.decoded, text); });
    };
    EXPECT_EQ(logged("analog output 4.12"), 1u); // 412.5 hundredths: the half goes to the even 412
    EXPECT_EQ(logged("identify (blink)"), 1u);

    // A probe without the device in front of it.
    sim::TSimDevice& plain = host.addProbe("swl");
    // Without an interface device in front of the probe, the zrx verbs exit with 1 and say that
    // nothing answers on the port.
    const TRun run = runCli({"probe", q(plain.portPath()), "zrx", "get", "model"}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "no interface device answers on")) << run.err;
}

TEST(ProbeCommand, SecondEepromDumpIsRefusedOnAProbeWithOne) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("mon23");
    // This probe model has one EEPROM, so asking for the second one fails with exit 1 and creates
    // no output file.
    const TRun run =
        runCli({"probe", q(dev.portPath()), "dump", "--eeprom", "2", "--out", q(dir.file("e.bin"))},
               dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.err, "has no second EEPROM: nothing was read.")) << run.err;
    EXPECT_TRUE(has(run.err, "EEPROM was NOT dumped.")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("e.bin")));
}
