// Recordings from pyrolog-cli that lose nothing: a killed recording recovered with its probes, an
// existing recording replaced only when asked, full disks said and survived.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cliRun.h"
#include "data/recording.h"
#include "sim/simHost.h"
#include "support/smallDisk.h"
#include "support/tempDir.h"

using namespace pyrolog;
using test::runCli;
using test::TRun;
namespace fs = std::filesystem;

namespace {

// Wraps a std::string path for the argument lists passed to the CLI runners.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A stand-in probe at `rate` readings a second, named `name`.
std::string probeAt(sim::TSimHost& host, double rate, const std::string& name = "Furnace") {
    // Builds a simulated probe from the "swl" profile, with its rate and the descriptive string at
    // index 3 overridden, and returns the port path the CLI should open. Each call adds one more
    // probe to the same host.
    sim::TSimDeviceOptions o;
    o.probe = sim::probeProfile("swl");
    o.probe->params.userRate = rate;
    o.probe->params.strings[3] = name;
    return host.addProbe("swl", o).portPath();
}

// Lists the folder without recursing. The extension is compared with its dot, so callers pass
// ".dat".
std::vector<fs::path> filesIn(const std::string& dir, const std::string& extension) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == extension) out.push_back(e.path());
    return out;
}

// A recording is started with a --out target, then killed once 50 readings exist. Only the scratch
// data under home can hold them, and `recover` must turn that data into a full recording.
TEST(RecoverCommand, AKilledRecordingIsListedAndSavedWithItsProbe) {
    test::TempDir home, saved;
    sim::TSimHost host;
    const std::string port = probeAt(host, 100);
    test::ChildProcess p;
    // The --out file is never written, because the process is killed long before its 60 s end.
    test::startCli(p, {"record", q(port), "--seconds", "60", "--out", q(home.file("never"))},
                   home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(p, out, "# COM1: online")) << out;
    const std::string pid = std::to_string(p.processId());
    // The scratch file name carries the recording process id. That id is how the listing and the
    // final clean-up check tell this run's leftovers apart.
    const std::string scratch = home.file("Probe 1 data." + pid + ".bin");
    // Polls up to 100 × 100 ms = 10 s until at least 50 readings of 36 bytes (1800 bytes) are on
    // disk. At 100 readings a second this takes about half a second, so the kill lands after data
    // exists.
    for (int i = 0; i < 100 && !(fs::exists(scratch) && fs::file_size(scratch) >= 36 * 50); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(fs::file_size(scratch), 36u * 50);
    // A kill gives the CLI no chance to write a header, so only the scratch data remains.
    p.kill();
    ASSERT_TRUE(p.waitForFinished(10000));

    const TRun list = runCli({"recover", "--list"}, home.str());
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // The listing names the run by its process id, and names the probe by its description and
    // logical port.
    EXPECT_NE(list.out.find("run of process " + pid + ", started 2"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("Furnace on COM1"), std::string::npos) << list.out;
    // Another recording says what waits there.
    const TRun other =
        runCli({"record", q(home.file("no-device")), "--seconds", "1", "--out", q(home.file("x"))},
               home.str());
    // A separate record command, pointed at a path with no device, still warns on stderr about the
    // run left unsaved.
    EXPECT_NE(other.err.find("1 run of an ended program left unsaved readings"), std::string::npos)
        << other.err;

    // Without --list, recover writes each pending run into the --dir folder as a header plus
    // channel data.
    const TRun recovered = runCli({"recover", "--dir", q(saved.str())}, home.str());
    ASSERT_EQ(recovered.exitCode, 0) << recovered.out << recovered.err;
    const auto headers = filesIn(saved.str(), ".dat");
    ASSERT_EQ(headers.size(), 1u) << recovered.out;
    // rfind(prefix, 0) == 0 tests that the file name starts with "Recovered 2".
    EXPECT_EQ(headers[0].filename().string().rfind("Recovered 2", 0), 0u) << headers[0];
    const data::RecordingInfo info = data::recordingInfo(headers[0].string());
    ASSERT_EQ(info.channels.size(), 1u);
    const data::ChannelInfo& c = info.channels[0];
    EXPECT_EQ(c.probeDesc, "Furnace");
    EXPECT_EQ(c.port, "COM1");
    EXPECT_FALSE(c.settings.empty()) << "the probe's settings";
    EXPECT_FALSE(c.startTime.empty());
    // 100 readings a second gives 10 ms per point.
    EXPECT_DOUBLE_EQ(c.msPerPoint, 10.0);
    EXPECT_GE(c.records, 50u);
    // N records in time order span about N × 10 ms. The extra 50 ms allows jitter, while unordered
    // stamps would make last minus first wrap or overshoot.
    EXPECT_LT(c.lastTimeStamp - c.firstTimeStamp, c.records * 10u + 50) << "in time order";
    EXPECT_EQ(runCli({"info", q(headers[0].string())}, home.str()).exitCode, 0);
    EXPECT_EQ(
        runCli({"export", q(headers[0].string()), "--out", q(saved.file("r.txt"))}, home.str())
            .exitCode,
        0);

    // Nothing of the killed run is left, and nothing is listed any more.
    for (const auto& e : fs::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename().string().find(pid), std::string::npos) << e.path();
    EXPECT_NE(runCli({"recover", "--list"}, home.str()).out.find("No unsaved readings"),
              std::string::npos);
}

// Records two probes into "r", then one probe over the same base name.
TEST(RecordCommand, ReplacesARecordingOnlyWithForceAndLeavesNoOlderChannelFiles) {
    test::TempDir home;
    sim::TSimHost host;
    // Both probes read 10 times a second, so the first recording has channels 0 and 1.
    const std::string a = probeAt(host, 10, "A"), b = probeAt(host, 10, "B");
    const std::string base = home.file("r");
    ASSERT_EQ(
        runCli({"record", q(a), q(b), "--seconds", "1", "--out", q(base)}, home.str()).exitCode, 0);
    const std::string before = home.read("r.dat");

    // The same --out without --force exits with 1 and leaves the existing header byte for byte.
    const TRun refused = runCli({"record", q(a), "--seconds", "1", "--out", q(base)}, home.str());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("exists already; give --force"), std::string::npos) << refused.err;
    EXPECT_EQ(home.read("r.dat"), before);

    const TRun forced =
        runCli({"record", q(a), "--seconds", "1", "--out", q(base), "--force"}, home.str());
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    const data::OpenedRecording rec = data::openRecording(base + ".dat");
    ASSERT_EQ(rec.channels.size(), 1u);
    EXPECT_TRUE(rec.errors.empty() && rec.warnings.empty());
    // The replacement's channel data goes to a new name, " 0 (2).bin", and the header refers to
    // it.
    EXPECT_EQ(rec.channels[0].buffer->FullPath(), base + " 0 (2).bin");
    // Both old channel files are gone: " 0.bin" held the replaced data, and " 1.bin" belonged to
    // channel B, which the one-probe recording does not have.
    EXPECT_FALSE(fs::exists(base + " 0.bin")) << "the replaced recording's";
    EXPECT_FALSE(fs::exists(base + " 1.bin")) << "named by no header";
}

// The disk of the recording fills: the save fails, says why and where the readings are, and
// `recover` saves them elsewhere. The disk of the scratch files fills during the run: the terminal
// says so when it happens, the part recorded is saved, the exit status says it was cut short. A
// picture onto a full disk is an error, not a cut file.
TEST(RecordCommand, AFullDiskIsSaidAndLosesNoReading) {
    // mounted() is false where the environment cannot provide a small disk, and the test is then
    // skipped with why().
    test::SmallDisk full(64);
    if (!full.mounted()) GTEST_SKIP() << full.why();
    // After fill() there is no free space, so the save of the header and its data onto this disk
    // fails.
    full.fill();
    test::TempDir home, elsewhere;
    sim::TSimHost host;
    const std::string port = probeAt(host, 1000);

    // The --out target is on the full disk while the scratch files under home are on a normal one,
    // so the readings outlive the failed save.
    const TRun failed =
        runCli({"record", q(port), "--seconds", "2", "--out", q(full.file("r"))}, home.str());
    EXPECT_EQ(failed.exitCode, 1);
    for (const char* part : {"No space left on device", "The readings are kept in", "Probe 1 data.",
                             "pyrolog-cli recover --dir"})
        EXPECT_NE(failed.err.find(part), std::string::npos) << part << " in\n" << failed.err;
    // recover finds the scratch data the failed save left behind and writes it to a disk with
    // room.
    const TRun recovered = runCli({"recover", "--dir", q(elsewhere.str())}, home.str());
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    const auto headers = filesIn(elsewhere.str(), ".dat");
    ASSERT_EQ(headers.size(), 1u);
    // Two seconds at 1000 readings a second is about 2000 readings, so more than 1000 shows the
    // kept data was not cut short.
    EXPECT_GT(data::openRecording(headers[0].string()).channels.at(0).buffer->count, 1000u);

    // Here the scratch files live on the small disk and the output on a normal one, the reverse of
    // the first case.
    test::SmallDisk scratchDisk(64); // 36 bytes a reading: full after about 1.8 s
    const TRun cut =
        runCli({"record", q(port), "--seconds", "4", "--out", q(elsewhere.file("cut"))},
               scratchDisk.str());
    // Exit status 5 marks a run cut short, apart from the 1 of a failed save.
    EXPECT_EQ(cut.exitCode, 5) << cut.out << cut.err;
    EXPECT_NE(cut.err.find("# COM1: Recording stopped: writing to"), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("the recording was cut short"), std::string::npos) << cut.err;
    const data::OpenedRecording rec = data::openRecording(elsewhere.file("cut.dat"));
    // The cut lands near 1.8 s of the 4 s asked for. The 500 to 3000 bounds allow for timing yet
    // rule out both an empty save and a full 4000-reading one.
    EXPECT_GT(rec.channels.at(0).buffer->count, 500u);
    EXPECT_LT(rec.channels.at(0).buffer->count, 3000u);

    // The graph target is on the full disk, and no partial PNG may remain there.
    const TRun plot = runCli(
        {"plot", q(elsewhere.file("cut.dat")), "--out", q(full.file("graph.png"))}, home.str());
    EXPECT_NE(plot.exitCode, 0) << plot.out;
    EXPECT_NE(plot.err.find("Cannot write the graph"), std::string::npos) << plot.err;
    EXPECT_FALSE(fs::exists(full.file("graph.png")));
    // So is text that a redirection sends to a full disk.
    test::ChildProcess info;
    // Standard output goes to a file on the full disk, as a shell redirection would send it, so
    // the CLI must notice its own failed write.
    info.setStandardOutputFile(q(full.file("info.txt")));
    test::startCli(info, {"info", q(elsewhere.file("cut.dat"))}, home.str());
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_EQ(info.exitCode(), 1);
    EXPECT_NE(info.readAllStandardError().toStdString().find("the output could not be written"),
              std::string::npos);
}

} // namespace
