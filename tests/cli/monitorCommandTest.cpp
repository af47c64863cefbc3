// pyrolog-cli monitor as a user runs it, against stand-in probes on pseudo-terminals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <filesystem>
#include <map>
#include <sstream>

#include "cliRun.h"
#include "data/recording.h"
#include "sim/simHost.h"
#include "support/tempDir.h"

using namespace pyrolog;
using test::runCli;
using test::TRun;

namespace {

TEST(MonitorCommand, CsvReadingsFromEveryKindOfProbe) {
    test::TempDir home;
    sim::TSimHost host;
    const char* profiles[] = {"swl", "dwl", "peak", "zrx-probe"};
    QStringList args{"monitor"};
    for (const char* p : profiles)
        args << QString::fromStdString(host.addProbe(p).portPath());
    args << "--seconds"
         << "5"
         << "--format"
         << "csv";
    const TRun run = runCli(args, home.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("port,time_ms,temperature,", 0), 0u);
    std::map<std::string, int> rows;
    std::map<std::string, double> lastTime;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string port, time, temp;
        std::getline(cells, port, ',');
        std::getline(cells, time, ',');
        std::getline(cells, temp, ',');
        ++rows[port];
        const double t = std::stod(time);
        EXPECT_GE(t, lastTime[port]) << line;
        lastTime[port] = t;
        const double c = std::stod(temp);
        EXPECT_TRUE(c > -60 && c < 4000) << line;
    }
    for (const char* port : {"COM1", "COM2", "COM3", "COM4"})
        EXPECT_GE(rows[port], 5) << port << "\n" << run.err;
    EXPECT_NE(run.err.find("behind ZX-200"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("# COM1: online"), std::string::npos) << run.err;
}

TEST(MonitorCommand, NoProbeOnlineFailsAndBadArgumentsAreUsageErrors) {
    test::TempDir home;
    const TRun none = runCli(
        {"monitor", QString::fromStdString(home.file("no-device")), "--seconds", "2"}, home.str());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.out.find("never online"), std::string::npos) << none.out;
    EXPECT_EQ(runCli({"monitor"}, home.str()).exitCode, 2);
    EXPECT_EQ(runCli({"monitor", "COM1", "--format", "xml"}, home.str()).exitCode, 2);
    EXPECT_EQ(runCli({"monitor", "COM1", "--seconds", "-1"}, home.str()).exitCode, 2);
}

} // namespace

namespace {

TEST(RecordCommand, RecordsSavesAndInfoReadsItBack) {
    test::TempDir home;
    sim::TSimHost host;
    QStringList args{"record"};
    for (const char* p : {"swl", "peak"})
        args << QString::fromStdString(host.addProbe(p).portPath());
    const std::string base = home.file("run 1");
    args << "--seconds"
         << "2"
         << "--out" << QString::fromStdString(base);
    const TRun rec = runCli(args, home.str());
    ASSERT_EQ(rec.exitCode, 0) << rec.out << rec.err;
    EXPECT_TRUE(std::filesystem::exists(base + ".dat"));
    EXPECT_TRUE(std::filesystem::exists(base + " 0.bin"));
    EXPECT_TRUE(std::filesystem::exists(base + " 1.bin"));

    // The program's viewer reads what the command wrote.
    const data::TOpenedRecording opened = data::openRecording(base + ".dat");
    ASSERT_EQ(opened.channels.size(), 2u);
    EXPECT_TRUE(opened.errors.empty());
    EXPECT_GT(opened.channels[1].buffer->count, opened.channels[0].buffer->count)
        << "peak probe at 1000/s";
    // The header says what the probes sent and in which colours, as the window's save does: a
    // viewer draws the channels (no field valid and black lines drew nothing).
    for (const auto& c : opened.channels) {
        EXPECT_TRUE(c.buffer->validDataFields().contains(params::dtTemp)) << c.index;
        EXPECT_TRUE(c.hasColors);
        EXPECT_NE(c.colors[0], 0) << c.index;
    }
    EXPECT_NE(opened.channels[0].colors[0], opened.channels[1].colors[0]);

    const TRun info = runCli({"info", QString::fromStdString(base + ".dat")}, home.str());
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("channel 0"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("100 ms per point"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(", peaks"), std::string::npos) << info.out;
    EXPECT_EQ(
        runCli({"info", QString::fromStdString(home.file("missing.dat"))}, home.str()).exitCode, 1);
}

} // namespace

// A link name and a device path on one command line: each probe has a name of its own.
TEST(MonitorCommand, EveryProbeGetsADistinctName) {
    test::TempDir home;
    sim::TSimHost host;
    home.write("prb.ini", "[PortDevices]\nCOM2=" + host.addProbe("swl").portPath() + "\n");
    const TRun run =
        runCli({"monitor", "COM2", QString::fromStdString(host.addProbe("swl").portPath()),
                "--seconds", "3", "--format", "csv"},
               home.str());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\nCOM2,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nCOM1,"), std::string::npos) << "the path takes the free COM1\n"
                                                          << run.out;
}
