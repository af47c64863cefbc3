// pyrolog-cli monitor as a user runs it, against stand-in probes on pseudo-terminals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <bit>
#include <filesystem>
#include <map>
#include <sstream>

#include "cliRun.h"
#include "data/recording.h"
#include "sim/simHost.h"
#include "support/tempDir.h"
#include "support/virtualProbeFiles.h"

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

namespace {

data::TOpenedChannel* channelOf(data::TOpenedRecording& rec, int index) {
    for (auto& c : rec.channels)
        if (c.index == index) return &c;
    return nullptr;
}

// A temperature as a virtual probe stores it: the crossover marker (bit 0) cleared.
float withoutMarker(double v) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(float(v)) & ~1u);
}

std::vector<core::TDataPointV3> records(const data::TOpenedChannel& c) {
    std::vector<core::TDataPointV3> out(c.buffer->count);
    for (uint32_t k = 0; k < c.buffer->count; ++k)
        c.buffer->GetPoint(k, out[k]);
    return out;
}

// A virtual probe over two stand-in probes is recorded as a channel of its own whose values are
// the formula over the sources' readings; one whose formula has no value leaves the sources'
// channels complete and records nothing.
TEST(RecordCommand, VirtualProbesAreRecordedFromTheirSources) {
    test::TempDir home;
    sim::TSimHost host;
    const test::VirtualProbeFiles files(home.str(), "Sum", "COM1D1*1000000000 + COM2D1*1000000000");
    const std::string base = home.file("virtual");
    const TRun run = runCli({"record", QString::fromStdString(host.addProbe("dwl").portPath()),
                             QString::fromStdString(host.addProbe("dwl").portPath()), "--seconds",
                             "3", "--out", QString::fromStdString(base)},
                            home.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# Sum: virtual, from COM1"), std::string::npos) << run.out;

    data::TOpenedRecording rec = data::openRecording(base + ".dat");
    ASSERT_EQ(rec.channels.size(), 3u) << "the failing virtual probe records nothing";
    data::TOpenedChannel* a = channelOf(rec, 0);
    data::TOpenedChannel* b = channelOf(rec, 1);
    data::TOpenedChannel* vp = channelOf(rec, 2);
    ASSERT_TRUE(a && b && vp);
    EXPECT_TRUE(vp->isVirtual);
    EXPECT_FALSE(a->isVirtual);
    EXPECT_EQ(vp->probeDesc, "Sum");

    const auto ra = records(*a), rb = records(*b), rv = records(*vp);
    ASSERT_GE(ra.size(), 10u);
    // The sources' channels are complete: one record per reading period, none lost.
    for (size_t k = 1; k < ra.size(); ++k)
        EXPECT_EQ(ra[k].TimeStamp - ra[k - 1].TimeStamp, ra[1].TimeStamp - ra[0].TimeStamp) << k;
    EXPECT_NEAR(double(rb.size()), double(ra.size()), 2);
    // One virtual reading per reading of source A, with A's time stamp and currents; only A's
    // first readings may find B without a reading yet (no value then).
    ASSERT_GE(rv.size() + 3, ra.size());
    ASSERT_LE(rv.size(), ra.size());
    const size_t skipped = ra.size() - rv.size();
    size_t matched = 0;
    for (size_t k = 0; k < rv.size(); ++k) {
        const core::TDataPointV3& source = ra[k + skipped];
        EXPECT_EQ(rv[k].TimeStamp, source.TimeStamp) << k;
        EXPECT_EQ(rv[k].CurrentValue, source.CurrentValue) << k;
        EXPECT_EQ(rv[k].TemperatureValue, rv[k].TemperatureValue1) << k;
        // B's value is its latest reading when A's arrived: one of B's readings.
        for (const auto& r : rb)
            if (rv[k].TemperatureValue ==
                withoutMarker(double(source.CurrentValue) * 1e9 + double(r.CurrentValue) * 1e9)) {
                ++matched;
                break;
            }
    }
    // The first readings of A may meet a reading of B taken before the recording began.
    EXPECT_GE(matched + 3, rv.size());
}

} // namespace
