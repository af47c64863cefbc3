// pyrolog-cli firmware-info and firmware as a user runs them, against the stand-in's loaders.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <fstream>
#include <map>

#include "firmware/TekHex.h"
#include "firmware/firmwareFiles.h"
#include "firmware/flashImage.h"
#include "mux/muxUpdateSteps.h"
#include "sim/simHost.h"
#include "sim/simMux.h"
#include "support/childProcess.h"
#include "support/tempDir.h"

using namespace pyrolog;
using fwtest::encSection;
using fwtest::ramp;
using fwtest::tekData;
using fwtest::tekEnd;
using namespace std::chrono_literals;

namespace {

// Same result fields as cliRun.h's TRun, kept here next to a runCli that also feeds standard
// input.
struct TRun {
    int exitCode = -1;
    std::string out, err;
};

// Writes input to the child and then closes its standard input, so a question such as the Proceed
// prompt reads the given answer or the end of input instead of waiting. The child gets 60 s to
// finish.
TRun runCli(const QStringList& args, const std::string& home, const std::string& input = {}) {
    test::ChildProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home));
    p.setProcessEnvironment(env);
    p.start(PYROLOG_CLI, args);
    p.write(input.data(), qint64(input.size()));
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TEST(FirmwareCommand, InfoShowsSectionsAndChecksumVerdicts) {
    test::TempDir dir;
    // Two sections in one extended Tektronix hex file, the higher address first: 40 words from
    // 0x308000 and 3 from 0x300000. The output gives each section's first and last address, e.g.
    // 0x308000 + 39 = 0x308027.
    dir.write("fw.x00", tekData(0x308000, ramp(40, 1)) + tekData(0x300000, ramp(3, 2)) + tekEnd());
    TRun run = runCli({"firmware-info", q(dir.file("fw.x00"))}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Format:      extended Tektronix hex"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0x300000 .. 0x300002  3 words"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0x308000 .. 0x308027  40 words"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("all 4 records correct"), std::string::npos) << run.out;

    std::string bad = tekData(0x300000, {1}) + tekData(0x300001, {2});
    bad[bad.size() - 8] = bad[bad.size() - 8] == '0' ? '1' : '0'; // a checksum digit of line 2
    dir.write("bad.x00", bad);
    run = runCli({"firmware-info", q(dir.file("bad.x00"))}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("bad.x00: Bad checksum in line 2"), std::string::npos) << run.err;
}

TEST(FirmwareCommand, ProgramsARunningProbeAndSeesItRestart) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");
    // An encrypted file with two sections: 150 words at 0x318000 and 90 at 0x300000.
    dir.write("fw.xx0", encSection(0x318000, ramp(150, 3)) + encSection(0x300000, ramp(90, 4)));

    // Declining the question sends nothing.
    TRun run = runCli({"firmware", q(dev.portPath()), q(dir.file("fw.xx0"))}, dir.str(), "n\n");
    // Answering n ends with exit code 1 after the warning, and the probe still runs its
    // application.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("cannot be undone.  Proceed?"), std::string::npos) << run.out;
    EXPECT_EQ(dev.state(), sim::TSimState::AppRun);

    run = runCli({"firmware", q(dev.portPath()), q(dir.file("fw.xx0")), "--yes"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("] 100%\nFirmware updated."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("identified itself"), std::string::npos) << run.out;
    // loaderRecord holds what the probe's loader received. exited shows the loader was left, and
    // its flash must equal the words TEncryptedFile reads from the same file.
    const auto record = dev.loaderRecord();
    EXPECT_TRUE(record.exited);
    EXPECT_EQ(fwtest::flashOf(record),
              fwtest::wordsOf(firmware::TEncryptedFile(dir.file("fw.xx0"))));
}

// A probe behind a multiplexer: the dialogue travels in the multiplexer's frames for its port,
// the analog outputs are off around each run, and a stopped run is finished with --resume.
TEST(FirmwareCommand, ProbeBehindAMultiplexerIsProgrammedAndResumed) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimMuxOptions o;
    o.probes = {"swl", "swl"};
    sim::TSimMux mux(host, o);
    // prb.ini in the program folder gives the CLI the multiplexer's port and console port.
    std::ofstream(dir.file("prb.ini"))
        << "[Global]\nMuxPort=" << mux.port() << "\nMuxConsolePort=" << mux.consolePort() << "\n";
    dir.write("fw.xx0", encSection(0x300000, ramp(200, 7)) + encSection(0x308000, ramp(30, 8)));
    // COM1 is the multiplexer's second probe port, probe(1) below; probe(0) must stay untouched.
    const QStringList args{"firmware", "--mux", q(mux.address()), "COM1", q(dir.file("fw.xx0")),
                           "--yes"};

    // Probe 1 answers the program command with NAK until clearFaults, so the first run gives up
    // after its retries and leaves the probe in its loader.
    mux.probe(1)->setFault({sim::TFaultKind::Nak, 'C', -1, 0});
    TRun run = runCli(args, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Max retries exceeded on program command"), std::string::npos)
        << run.err;
    // The failure message ends with the command to finish the job: the same arguments plus
    // --resume.
    const std::string retry = "Run: pyrolog-cli firmware --mux " + mux.address() + " COM1 " +
                              dir.file("fw.xx0") + " --resume";
    EXPECT_NE(run.err.find(retry), std::string::npos) << run.err;
    EXPECT_EQ(mux.probe(1)->state(), sim::TSimState::Loader);

    mux.probe(1)->clearFaults();
    run = runCli(args + QStringList{"--resume"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("identified itself"), std::string::npos) << run.out;
    EXPECT_EQ(fwtest::flashOf(mux.probe(1)->loaderRecord()),
              fwtest::wordsOf(firmware::TEncryptedFile(dir.file("fw.xx0"))));
    EXPECT_TRUE(mux.probe(0)->loaderRecord().writes.empty());
    // The first run switches the analog outputs off, enters the loader, fails while programming
    // and turns them on again. The resumed run has no enter step, since the probe already waits in
    // its loader; it programs, exits and turns them on.
    const std::vector<std::string> expected{"analog off", "enter",   "program", "analog on",
                                            "analog off", "program", "exit",    "analog on"};
    EXPECT_EQ(muxtest::updateSteps(mux.log()), expected);

    // A port the multiplexer does not have is refused before anything is sent.
    run = runCli({"firmware", "--mux", q(mux.address()), "COM5", q(dir.file("fw.xx0")), "--yes"},
                 dir.str());
    EXPECT_EQ(run.exitCode, 1);
    // COM5 lies beyond the multiplexer's two ports, so the command exits with 1 and names the port
    // count.
    EXPECT_NE(run.err.find("has no probe port COM5 (2 ports)"), std::string::npos) << run.err;
}

TEST(FirmwareCommand, ProbeWithoutLoaderIsRefusedAndMeasuresAgain) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDeviceOptions options;
    options.probe = sim::probeProfile("swl");
    // With no loader, entering flash programming mode fails.
    options.probe->loader = sim::TLoaderKind::None;
    sim::TSimDevice& dev = host.addProbe("swl", options);
    dir.write("fw.xx0", encSection(0x300000, ramp(10, 1)));
    const TRun run =
        runCli({"firmware", q(dev.portPath()), q(dir.file("fw.xx0")), "--yes"}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Unable to enter flash programming mode"), std::string::npos) << run.err;
    // No --resume advice is printed, and the loader got no writes. The probe goes back to
    // measuring, which the output reports.
    EXPECT_EQ(run.err.find("--resume"), std::string::npos) << run.err;
    EXPECT_TRUE(dev.loaderRecord().writes.empty());
    EXPECT_NE(run.out.find("measures again"), std::string::npos) << run.out;
    EXPECT_EQ(dev.state(), sim::TSimState::AppRun);
}

// Options for a probe of the given profile that powers up in state instead of its profile's usual
// one.
sim::TSimDeviceOptions poweringOnIn(const char* profile, sim::TSimState state) {
    sim::TSimDeviceOptions options;
    options.probe = sim::probeProfile(profile);
    options.probe->powerOnState = state;
    return options;
}

// Counts log entries of kind "loader"; zero means the device's loader was never entered.
size_t loaderEntries(sim::TSimDevice& dev) {
    return dev.log().count([](const sim::TSimRecord& r) { return r.kind == "loader"; });
}

// Every normal end of the program leaves a probe in MODBUS mode: the update finds it there. The
// probe's kind decides the way: a probe with a "2.3" boot monitor has no flash loader and gets
// neither 'K' nor the loader's entry.
TEST(FirmwareCommand, ProbeIsIdentifiedOutOfModbusModeAndItsKindChoosesTheWay) {
    test::TempDir dir;
    sim::TSimHost host;
    // Both probes power up in Modbus mode, where the update must find and identify them.
    sim::TSimDevice& v9 = host.addProbe("swl", poweringOnIn("swl", sim::TSimState::Modbus));
    sim::TSimDevice& old = host.addProbe("mon23", poweringOnIn("mon23", sim::TSimState::Modbus));
    dir.write("fw.xx0", encSection(0x300000, ramp(100, 5)));
    ASSERT_EQ(v9.state(), sim::TSimState::Modbus);
    ASSERT_EQ(old.state(), sim::TSimState::Modbus);

    TRun run = runCli({"firmware", q(v9.portPath()), q(dir.file("fw.xx0")), "--yes"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(fwtest::flashOf(v9.loaderRecord()),
              fwtest::wordsOf(firmware::TEncryptedFile(dir.file("fw.xx0"))));

    run = runCli({"firmware", q(old.portPath()), q(dir.file("fw.xx0")), "--yes"}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    // The mon23 probe is refused by its boot monitor version: neither K nor H is sent, its loader
    // is never entered, and it ends up measuring.
    EXPECT_NE(run.err.find("(boot monitor 2.3) has no flash loader"), std::string::npos) << run.err;
    EXPECT_EQ(old.log().count(sim::hostSent("K")), 0u);
    EXPECT_EQ(old.log().count(sim::hostSent("H")), 0u);
    EXPECT_EQ(loaderEntries(old), 0u);
    EXPECT_EQ(old.state(), sim::TSimState::AppRun) << "measuring again";
}

// A probe that lost power in the middle of an update: the advice printed then is true whether
// the probe restarted its old application or waits in its loader.
TEST(FirmwareCommand, ResumeFindsTheProbeWhereverAPowerLossLeftIt) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& dev = host.addProbe("swl");
    dir.write("fw.xx0", encSection(0x300000, ramp(200, 9)) + encSection(0x308000, ramp(200, 10)));
    const auto words = fwtest::wordsOf(firmware::TEncryptedFile(dir.file("fw.xx0")));
    const QStringList args{"firmware", q(dev.portPath()), q(dir.file("fw.xx0")), "--yes"};

    test::ChildProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", q(dir.str()));
    cli.setProcessEnvironment(env);
    cli.start(PYROLOG_CLI, args);
    // Waits up to 20 s for a program command at 0x300080, so part of the first section is already
    // written, and then cuts the probe's power.
    ASSERT_TRUE(dev.log().waitFor(
        [](const sim::TSimRecord& r) { return r.decoded.rfind("C 0x300080", 0) == 0; }, 20s));
    dev.setFault({sim::TFaultKind::PowerCycle, 0, 1, 300});
    // The CLI must end within 60 s after losing the probe, with exit code 1 and --resume advice.
    ASSERT_TRUE(cli.waitForFinished(60000));
    const std::string err = cli.readAllStandardError().toStdString();
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_NE(err.find("--resume"), std::string::npos) << err;
    ASSERT_EQ(dev.state(), sim::TSimState::AppRun) << "restarted with its old application";

    // --resume on a probe that restarted its old application starts the update over and writes
    // every word.
    TRun run = runCli(args + QStringList{"--resume"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("the update starts from the beginning"), std::string::npos) << run.out;
    EXPECT_EQ(fwtest::flashOf(dev.loaderRecord()), words);

    // One that powers up in its loader answers nothing: the plain run says so and how to go on,
    // --resume goes on there.
    sim::TSimDevice& inLoader = host.addProbe("swl", poweringOnIn("swl", sim::TSimState::Loader));
    const QStringList loaderArgs{"firmware", q(inLoader.portPath()), q(dir.file("fw.xx0")),
                                 "--yes"};
    run = runCli(loaderArgs, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no probe answers"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--resume"), std::string::npos) << run.err;
    run = runCli(loaderArgs + QStringList{"--resume"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("goes on in its flash loader"), std::string::npos) << run.out;
    EXPECT_EQ(fwtest::flashOf(inLoader.loaderRecord()), words);
}

// An older probe takes its S-record application through the boot monitor: the stand-in's code
// EEPROM holds the image afterwards; a V9 probe refuses such a file without being touched.
TEST(FirmwareCommand, OlderProbeTakesAnApplicationFileIntoItsCodeEeprom) {
    test::TempDir dir;
    sim::TSimHost host;
    sim::TSimDevice& legacy = host.addProbe("legacy"); // application at 1000h
    sim::TSimDevice& v9 = host.addProbe("swl");
    // 200 bytes counting down from 255 to 56, so a shifted or misplaced byte in the EEPROM shows.
    std::vector<uint8_t> app(200);
    for (size_t i = 0; i < app.size(); ++i)
        app[i] = static_cast<uint8_t>(255 - i);
    dir.write("app.hex", fwtest::srecFile(0x1000, app));

    TRun run =
        runCli({"firmware", q(legacy.portPath()), q(dir.file("app.hex")), "--yes"}, dir.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("] 100%\nFirmware updated."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("identified itself"), std::string::npos) << run.out;
    const auto code = legacy.eeprom(0);
    // Code EEPROM 0 must hold the bytes from offset 0x1000, the address the S-records were written
    // for.
    EXPECT_TRUE(std::equal(app.begin(), app.end(), code.begin() + 0x1000));

    // The same S-record file is refused by the V9 probe before its loader gets any write.
    run = runCli({"firmware", q(v9.portPath()), q(dir.file("app.hex")), "--yes"}, dir.str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("does not appear to be the correct firmware"), std::string::npos)
        << run.err;
    EXPECT_TRUE(v9.loaderRecord().writes.empty());
}
