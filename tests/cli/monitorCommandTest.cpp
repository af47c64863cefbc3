// pyrolog-cli monitor as a user runs it, against stand-in probes on pseudo-terminals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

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
    const data::OpenedRecording opened = data::openRecording(base + ".dat");
    ASSERT_EQ(opened.channels.size(), 2u);
    EXPECT_TRUE(opened.errors.empty());
    // One time base: the peak probe's 1000/s. The 10/s probe keeps its rate and each of its
    // readings fills 100 points, so that record k of every channel lies k ms into its run.
    EXPECT_NE(rec.out.find("# COM1: 10 readings/s, each reading recorded 100 times"),
              std::string::npos)
        << rec.out;
    EXPECT_FLOAT_EQ(opened.msPerPoint, 1.0f);
    for (const auto& c : opened.channels) {
        data::TDiskDataBuffer& b = *c.buffer;
        EXPECT_NEAR(double(b.count), 2000.0, 300.0) << c.index;
        std::vector<core::TDataPointV3> records(b.StoredCount());
        ASSERT_EQ(b.GetPoints(0, uint32_t(records.size()), records.data()), records.size());
        for (size_t k = 0; k < records.size(); ++k)
            ASSERT_NEAR(double(records[k].TimeStamp), double(k), 100.0)
                << "channel " << c.index << ", record " << k;
    }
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
    EXPECT_EQ(info.out.find("100 ms per point"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("rate 1000/s (1 ms per point)"), std::string::npos) << info.out;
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

// prb.ini's [Global] ModbusOnExit holds for pyrolog-cli as for the window: with 0 the probe is left
// running its application, else it is switched to MODBUS when the command ends.
TEST(MonitorCommand, HonoursModbusOnExit) {
    for (const bool modbus : {true, false}) {
        test::TempDir home;
        sim::TSimHost host;
        sim::TSimDevice& probe = host.addProbe("swl");
        home.write("prb.ini", "[PortDevices]\nCOM1=" + probe.portPath() + "\n" +
                                  (modbus ? "" : "[Global]\nModbusOnExit=0\n"));
        // Long enough for the probe to come online on a busy machine.
        const TRun run = runCli({"monitor", "COM1", "--seconds", "4"}, home.str());
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        // The switch is the program's last write: the stand-in may take it in a little later.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (modbus && probe.state() != sim::TSimState::Modbus &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(probe.state() == sim::TSimState::Modbus, modbus) << "ModbusOnExit " << modbus;
    }
}

// Why a probe did not come online reaches the terminal, and a port that would open something
// else than meant is refused with the [PortDevices] line to add.
TEST(MonitorCommand, TellsWhyAProbeIsNotOnline) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDevice& naks = host.addProbe("swl");
    naks.setFault({sim::TFaultKind::Nak, 'V', -1, 0});
    home.write("prb.ini", "[PortDevices]\nCOM7=ttyS0\n");
    const TRun run =
        runCli({"monitor", QString::fromStdString(home.file("missing")), "COM5", "ttyUSB9",
                QString::fromStdString(naks.portPath()), "COM7", "--seconds", "3"},
               home.str());
    EXPECT_EQ(run.exitCode, 1);
    const std::string ini = home.file("prb.ini");
    for (const std::string& part :
         {"# COM1: cannot open the port: " + home.file("missing") + ": No such file or directory",
          "# COM5: COM5 names no serial device; name its device in " + ini +
              ", for example\n    [PortDevices]\n    COM5=/dev/ttyUSB0\n",
          "ttyUSB9 is neither a link name (COMn) nor a device path (/dev/ttyUSB9); name its "
          "device in " +
              ini + ", for example\n    [PortDevices]\n    COM2=/dev/ttyUSB9\n",
          "# COM7: COM7 is mapped to \"ttyS0\", which is no device path; name its device in " +
              ini + ", for example\n    [PortDevices]\n    COM7=/dev/ttyS0\n",
          std::string("# COM3: NAK received")})
        EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n---\n" << run.err;
    // The summary gives the reason in short.
    EXPECT_NE(run.out.find("# COM5: never online (COM5 names no serial device), 0 readings"),
              std::string::npos)
        << run.out;
}

// A probe that goes quiet and stays so is summarised as lost, and the exit status says so. Fields
// a probe does not send are empty, not 0 (or 32 in Fahrenheit).
TEST(MonitorCommand, ALostProbeAndUnsentFields) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDevice& swl = host.addProbe("swl");
    sim::TSimDevice& heads = host.addProbe("dualhead");
    test::ChildProcess p;
    test::startCli(p,
                   {"monitor", QString::fromStdString(swl.portPath()),
                    QString::fromStdString(heads.portPath()), "--seconds", "9", "--format", "csv",
                    "--fahrenheit"},
                   home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(p, out, "\nCOM1,")) << "no reading before the fault";
    swl.setFault({sim::TFaultKind::Silence, 0, -1, 0});
    ASSERT_TRUE(p.waitForFinished(60000));
    out += p.readAllStandardOutput().toStdString();
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 4) << err;
    EXPECT_NE(err.find("# COM1: online "), std::string::npos) << err;
    EXPECT_NE(err.find(" 1 outage, offline at the end ("), std::string::npos) << err;
    EXPECT_EQ(err.find("# COM2: online 0"), std::string::npos) << err;

    // port,time_ms,temperature,temperature1,temperature2,current,current2,ambient,...
    std::istringstream lines(out);
    std::string line;
    std::map<std::string, std::vector<std::string>> first;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');)
            cells.push_back(cell);
        if (!first.count(cells.at(0))) first[cells.at(0)] = cells;
    }
    ASSERT_EQ(first.size(), 2u) << out;
    const auto& one = first["COM1"];
    EXPECT_FALSE(one.at(2).empty());
    EXPECT_TRUE(one.at(3).empty() && one.at(4).empty() && one.at(6).empty()) << "T1, T2, I2";
    EXPECT_FALSE(one.at(5).empty());
    EXPECT_GT(std::stod(one.at(7)), 80.0) << "the ambient of the first reading, in F";
    const auto& two = first["COM2"];
    EXPECT_TRUE(two.at(2).empty()) << "two heads send currents only";
    EXPECT_FALSE(two.at(5).empty() || two.at(6).empty());
}

// The summary counts a jump of the time stamps by more than two reading periods as a gap: the
// readings after an outage are stamped by the clock again, those of a steady probe (3 readings/s,
// whose stamps step by 333 and 334 ms) never jump.
TEST(MonitorCommand, GapsAreCountedByTheProbesReadingPeriod) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDeviceOptions slow;
    slow.probe = sim::probeProfile("swl");
    slow.probe->params.userRate = 3;
    sim::TSimDevice& steady = host.addProbe("swl", slow);
    sim::TSimDevice& cycled = host.addProbe("swl");
    test::ChildProcess p;
    test::startCli(p,
                   {"monitor", QString::fromStdString(steady.portPath()),
                    QString::fromStdString(cycled.portPath()), "--seconds", "9"},
                   home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(p, out, "# COM2 (" + cycled.portPath() + "): Running"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cycled.setFault({sim::TFaultKind::PowerCycle, 0, 1, 2000});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    out += p.readAllStandardOutput().toStdString();
    const auto gapsOf = [&](const std::string& port) {
        const size_t line = out.rfind("# " + port + ": online ");
        if (line == std::string::npos) return -1;
        const size_t end = out.find(" gaps\n", line);
        const size_t begin = out.rfind(' ', end - 1);
        return std::stoi(out.substr(begin + 1, end - begin - 1));
    };
    EXPECT_EQ(gapsOf("COM1"), 0) << out << err;
    EXPECT_GE(gapsOf("COM2"), 1) << out << err;
}

} // namespace

namespace {

// A probe whose rate does not divide the recording's is set to it for the run, so that every
// channel has the recording's time base; --rate sets every probe.
TEST(RecordCommand, EveryProbeFollowsTheRecordingsRate) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDeviceOptions slow;
    slow.probe = sim::probeProfile("variance");
    slow.probe->params.userRate = 3;
    const std::string a = host.addProbe("swl").portPath();
    const std::string b = host.addProbe("variance", slow).portPath();
    struct Case {
        QStringList options;
        const char* says;
        float msPerPoint;
    };
    const Case cases[] = {
        {{}, "# COM2: rate set from 3 to 10 readings/s for this run", 100.0f},
        {{"--rate", "20"}, "# COM1: rate set from 10 to 20 readings/s for this run", 50.0f},
    };
    for (const Case& c : cases) {
        const std::string base = home.file("rated");
        const TRun run =
            runCli(QStringList{"record", QString::fromStdString(a), QString::fromStdString(b),
                               "--seconds", "3", "--out", QString::fromStdString(base), "--force"}
                       << c.options,
                   home.str());
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        const data::OpenedRecording opened = data::openRecording(base + ".dat");
        ASSERT_EQ(opened.channels.size(), 2u);
        EXPECT_FLOAT_EQ(opened.msPerPoint, c.msPerPoint);
        const double expected = 3000.0 / c.msPerPoint;
        for (const auto& ch : opened.channels)
            EXPECT_NEAR(double(ch.buffer->count), expected, expected / 4 + 1) << ch.index;
    }
    EXPECT_EQ(runCli({"record", QString::fromStdString(a), "--seconds", "1", "--out",
                      QString::fromStdString(home.file("x")), "--rate", "fast"},
                     home.str())
                  .exitCode,
              2);
}

// monitor names a virtual probe whose formula has no value while it runs, not only at its end.
TEST(MonitorCommand, AFailingVirtualProbeIsNamedAsItFails) {
    test::TempDir home;
    sim::TSimHost host;
    const test::VirtualProbeFiles files(home.str(), "Sum", "COM1D1 + COM2D1");
    test::ChildProcess p;
    test::startCli(p,
                   {"monitor", QString::fromStdString(host.addProbe("swl").portPath()),
                    QString::fromStdString(host.addProbe("swl").portPath())},
                   home.str());
    std::string err;
    for (int i = 0;
         i < 300 && err.find("# VP2 (Broken): no virtual reading: ") == std::string::npos; ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError().toStdString();
    }
    EXPECT_NE(err.find("# VP2 (Broken): no virtual reading: "), std::string::npos) << err;
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
}

} // namespace

namespace {

// A probe lost during a recording keeps what it recorded until then; the exit status tells.
TEST(RecordCommand, AProbeLostDuringTheRecordingKeepsItsReadings) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDeviceOptions logged;
    logged.probe = sim::probeProfile("swl");
    logged.probe->logStream = true;
    sim::TSimDevice& lost = host.addProbe("swl", logged);
    const std::string base = home.file("lost");
    test::ChildProcess p;
    test::startCli(p,
                   {"record", QString::fromStdString(host.addProbe("swl").portPath()),
                    QString::fromStdString(lost.portPath()), "--seconds", "8", "--out",
                    QString::fromStdString(base)},
                   home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(p, out, "# COM2: online"));
    // A second of readings into the recording, then silence.
    const auto stream = sim::deviceSent("stream ");
    lost.log().clear();
    ASSERT_TRUE(lost.log().waitFor(stream, std::chrono::seconds(5)));
    const double first = lost.log().find(stream).front().timeMs;
    ASSERT_TRUE(lost.log().waitFor(
        [&](const sim::TSimRecord& r) { return stream(r) && r.timeMs >= first + 1000; },
        std::chrono::seconds(5)));
    lost.setFault({sim::TFaultKind::Silence, 0, -1, 0});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 4) << out << err;
    EXPECT_NE(err.find("# COM2: lost during the recording"), std::string::npos) << err;
    const data::OpenedRecording opened = data::openRecording(base + ".dat");
    ASSERT_EQ(opened.channels.size(), 2u);
    EXPECT_GT(opened.channels[0].buffer->count, opened.channels[1].buffer->count);
}

// A probe that loses its power for 3 s and comes back by itself: the outage is told as it
// begins and ends, summarised with the exit status of a recording that is not whole, and the
// recording shows the gap, its later readings stamped by the clock.
TEST(RecordCommand, AnOutageTheProbeComesBackFromIsToldAndLeavesAGap) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDevice& probe = host.addProbe("swl");
    const std::string base = home.file("outage");
    test::ChildProcess p;
    test::startCli(p,
                   {"record", QString::fromStdString(probe.portPath()), "--seconds", "9", "--out",
                    QString::fromStdString(base)},
                   home.str());
    std::string out;
    ASSERT_TRUE(test::waitForOutput(p, out, "# COM1: online"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    probe.setFault({sim::TFaultKind::PowerCycle, 0, 1, 3000});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 4) << out << err;
    EXPECT_NE(err.find("# COM1: no readings since "), std::string::npos) << err;
    EXPECT_NE(err.find("# COM1: readings again after an outage of "), std::string::npos) << err;
    EXPECT_NE(err.find("# COM1: 1 outage during the recording, "), std::string::npos) << err;
    data::OpenedRecording opened = data::openRecording(base + ".dat");
    ASSERT_EQ(opened.channels.size(), 1u);
    auto& buffer = *opened.channels[0].buffer;
    ASSERT_GT(buffer.count, 40u);
    uint32_t widest = 0;
    core::TDataPointV3 before{}, r{};
    buffer.GetPoint(0, before);
    const uint32_t first = before.TimeStamp;
    for (uint32_t k = 1; k < buffer.count; ++k) {
        buffer.GetPoint(k, r);
        widest = std::max(widest, r.TimeStamp - before.TimeStamp);
        before = r;
    }
    EXPECT_GE(widest, 2500u) << "the outage is a gap in the time stamps";
    // Readings came for about nine seconds by the clock; without the gap they would span six.
    EXPECT_GT(before.TimeStamp - first, 7500u);
}

data::OpenedChannel* channelOf(data::OpenedRecording& rec, int index) {
    for (auto& c : rec.channels)
        if (c.index == index) return &c;
    return nullptr;
}

// A temperature as a virtual probe stores it: the crossover marker (bit 0) cleared.
float withoutMarker(double v) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(float(v)) & ~1u);
}

std::vector<core::TDataPointV3> records(const data::OpenedChannel& c) {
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
    // The one that never has a value is named, with why, as it fails and at the end.
    EXPECT_NE(run.err.find("# VP2 (Broken): no virtual reading: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("# VP2 (Broken): no reading recorded: "), std::string::npos) << run.err;

    data::OpenedRecording rec = data::openRecording(base + ".dat");
    ASSERT_EQ(rec.channels.size(), 3u) << "the failing virtual probe records nothing";
    data::OpenedChannel* a = channelOf(rec, 0);
    data::OpenedChannel* b = channelOf(rec, 1);
    data::OpenedChannel* vp = channelOf(rec, 2);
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
