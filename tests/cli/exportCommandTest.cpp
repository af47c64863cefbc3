// pyrolog-cli export of a recording made from stand-in probes, read back by Python's csv module
// and pandas.
#include <gtest/gtest.h>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>
#include <fstream>
#include <optional>

#include "cliRun.h"
#include "data/recording.h"
#include "sim/simHost.h"
#include "support/pythonCsv.h"
#include "support/tempDir.h"

using namespace pyrolog;
using test::runCli;
using test::TRun;

namespace {

// The vector is sized by StoredCount and then cut to the count GetPoints reports, so a short read
// leaves no default-constructed records at its end.
std::vector<core::TDataPointV3> recordsOf(data::TDiskDataBuffer& b) {
    std::vector<core::TDataPointV3> r(b.StoredCount());
    r.resize(b.GetPoints(0, uint32_t(r.size()), r.data()));
    return r;
}

TEST(ExportCommand, StandInRecordingReadBackEqualsRecords) {
    test::TempDir home;
    sim::TSimHost host;
    const std::string base = home.file("run");
    // Two probes from the sim host are recorded for two seconds into run.dat and its channel
    // files. A failing step prints both output streams.
    const TRun rec = runCli({"record", QString::fromStdString(host.addProbe("swl").portPath()),
                             QString::fromStdString(host.addProbe("peak").portPath()), "--seconds",
                             "2", "--out", QString::fromStdString(base)},
                            home.str());
    ASSERT_EQ(rec.exitCode, 0) << rec.out << rec.err;

    const std::string out = home.file("run.csv");
    const TRun ex =
        runCli({"export", QString::fromStdString(base + ".dat"), "--out",
                QString::fromStdString(out), "--columns", "T,I,P", "--separator", "comma"},
               home.str());
    ASSERT_EQ(ex.exitCode, 0) << ex.out << ex.err;

    // The recording is opened again directly to get the records the CSV must match, one channel
    // per probe in the order they were given.
    data::OpenedRecording opened = data::openRecording(base + ".dat");
    ASSERT_EQ(opened.channels.size(), 2u);
    const auto swl = recordsOf(*opened.channels[0].buffer);
    const auto peak = recordsOf(*opened.channels[1].buffer);
    // Both probes are recorded at the recording's one rate; either channel may end first.
    ASSERT_GT(swl.size(), 3u);
    ASSERT_GT(peak.size(), 3u);
    // The export has one row for each record of the longer channel, so that is the row count
    // pandas must report.
    const size_t rows = std::max(swl.size(), peak.size());

    // Python returns the row count, the column names and one array of values per column.
    const QJsonObject py = test::readCsvWithPython(out, ',', '.');
    EXPECT_EQ(size_t(py["csvRows"].toInt()), rows);
    const QJsonArray names = py["columns"].toArray();
    const QJsonArray values = py["values"].toArray();
    // Timestamp, then swl: T, I (maybe I2), P; peak: T, P.
    std::vector<int> t, p;
    // Columns are found by their _T(C) and _P(C) suffixes rather than by position, since the swl
    // channel may or may not have an I2 column.
    for (int c = 0; c < names.size(); ++c) {
        const std::string n = names[c].toString().toStdString();
        // Both stand-ins carry the same description: pandas names the second ".1".
        if (n.find("_T(C)") != std::string::npos) t.push_back(c);
        if (n.find("_P(C)") != std::string::npos) p.push_back(c);
    }
    ASSERT_EQ(t.size(), 2u) << QJsonDocument(names).toJson().toStdString();
    // t[0] < p[0] < t[1] shows that the swl channel's columns come before the peak channel's, so
    // index 0 of each list belongs to swl and index 1 to peak.
    EXPECT_LT(t[0], p[0]);
    EXPECT_LT(p[0], t[1]);
    ASSERT_EQ(p.size(), 2u);
    const QJsonArray swlT = values[t[0]].toArray(), peakT = values[t[1]].toArray(),
                     swlP = values[p[0]].toArray(), peakP = values[p[1]].toArray();
    // The stand-in's peaks come at random, about one in two seconds: before the first one the
    // peak cells read FALSE, after it they repeat the latest peak.
    std::optional<float> lastPeak;
    for (size_t j = 0; j < rows; ++j) {
        SCOPED_TRACE(j);
        const int row = int(j);
        if (j < swl.size()) {
            // The 0.0005 tolerance is half the last of the three decimals the export writes, as in
            // 10.500 for 10.5.
            EXPECT_NEAR(swlT[row].toDouble(), swl[j].TemperatureValue, 0.0005);
        } else {
            // Past its end the short channel reads FALSE; the other channel keeps its values.
            EXPECT_TRUE(swlT[row].isNull());
        }
        EXPECT_TRUE(swlP[row].isNull()) << "a probe without peaks has no peak cells";
        if (j >= peak.size()) {
            EXPECT_TRUE(peakT[row].isNull());
            continue;
        }
        EXPECT_NEAR(peakT[row].toDouble(), peak[j].TemperatureValue, 0.0005);
        // A record whose CurrentValue2 equals noPeakMarker brings no new peak. lastPeak keeps the
        // latest real one, so each later row is checked against it.
        if (peak[j].CurrentValue2 != core::noPeakMarker) lastPeak = peak[j].CurrentValue2;
        if (lastPeak)
            EXPECT_NEAR(peakP[row].toDouble(), *lastPeak, 0.0005);
        else
            EXPECT_TRUE(peakP[row].isNull());
    }
}

// A stand-in probe whose name and serial number hold line breaks and terminal escapes: the
// recording's header keeps them inside their keys (no "[global]" of the probe's making), and what
// the commands print or export stays on its line.
TEST(ExportCommand, DeviceTextStaysInsideItsKeys) {
    test::TempDir home;
    sim::TSimHost host;
    sim::TSimDeviceOptions o;
    o.probe = sim::probeProfile("swl");
    // This text comes back as probeDesc with its line breaks turned into spaces and the leading
    // one dropped, giving "[global] dataVersion=2".
    o.probe->params.strings[3] = "\n[global]\ndataVersion=2";
    // The serial number carries an escape sequence, a carriage return and a newline, which the
    // record command prints escaped as \x1B, \r and \n.
    o.probe->params.strings[2] = "SN\x1b[2J\r\n";
    const std::string base = home.file("run");
    const TRun rec = runCli({"record", QString::fromStdString(host.addProbe("swl", o).portPath()),
                             "--seconds", "1", "--out", QString::fromStdString(base)},
                            home.str());
    ASSERT_EQ(rec.exitCode, 0) << rec.out << rec.err;
    EXPECT_NE(rec.out.find("# channel 0 (SN\\x1B[2J\\r\\n): "), std::string::npos) << rec.out;

    data::OpenedRecording opened = data::openRecording(base + ".dat");
    // The header keeps its own version, 3, not the dataVersion=2 written into the description.
    EXPECT_EQ(opened.dataVersion, 3);
    ASSERT_EQ(opened.channels.size(), 1u);
    EXPECT_GT(opened.channels[0].buffer->StoredCount(), 3u);
    EXPECT_EQ(opened.channels[0].probeDesc, "[global] dataVersion=2");

    const std::string out = home.file("run.txt");
    const TRun ex = runCli({"export", QString::fromStdString(base + ".dat"), "--out",
                            QString::fromStdString(out), "--columns", "T"},
                           home.str());
    ASSERT_EQ(ex.exitCode, 0) << ex.out << ex.err;
    std::ifstream in(out);
    std::string header, row;
    // The text export is tab-separated with CRLF line ends. getline stops at the \n, so each line
    // read still ends in \r.
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_EQ(header, "Timestamp\t[global] dataVersion=2_T(C)\r");
    // rfind from position 0 checks that the row begins with "0.000\t", the first record's time.
    EXPECT_EQ(row.rfind("0.000\t", 0), 0u) << row;
}

TEST(ExportCommand, DamagedRecordingAndUsageErrors) {
    test::TempDir home;
    // 100 records with TimeStamp 0, 10, …, 990 and temperatures 0.5, 1.5, …, 99.5.
    std::vector<core::TDataPointV3> r(100);
    for (uint32_t i = 0; i < r.size(); ++i) {
        r[i].TimeStamp = i * 10;
        r[i].TemperatureValue = float(i) + 0.5f;
    }
    {
        // The buffer and its scratch file live only inside this block. saveRecording writes
        // rec.dat and channel 0's data as rec 0.bin.
        data::TDiskDataBuffer b(home.file("scratch.bin"), false, 1000, 50);
        b.Clear();
        for (auto& p : r)
            b.AddPoint(&p);
        b.EndRun();
        std::vector<data::SaveChannel> save(1);
        save[0].buffer = &b;
        save[0].probeDesc = "P";
        ASSERT_TRUE(data::saveRecording(home.file("rec.dat"), save, {}));
    }
    // rec 0.bin is cut to 40*36+7 = 1447 bytes. The export reads 40 whole records, so --range 10:
    // yields records 10 to 39, the 30 rows checked below, and the 7 trailing bytes count as lost.
    std::filesystem::resize_file(home.file("rec 0.bin"), 40 * 36 + 7);
    const TRun ex =
        runCli({"export", QString::fromStdString(home.file("rec.dat")), "--columns", "T", "--range",
                "10:", "--out", QString::fromStdString(home.file("x.txt"))},
               home.str());
    // Exit code 1 with a warning, while the file still holds what could be read.
    EXPECT_EQ(ex.exitCode, 1) << "what was lost is reported";
    EXPECT_NE(ex.err.find("warning: "), std::string::npos) << ex.err;
    // Record 10 has TimeStamp 100, printed as 0.100, and temperature 10.5, printed as 10.500. The
    // 32 characters cover the header line and this first row.
    EXPECT_EQ(home.read("x.txt").substr(0, 32), "Timestamp\tP_T(C)\r\n0.100\t10.500\r\n");
    EXPECT_NE(ex.out.find("exported 30 rows"), std::string::npos) << ex.out;

    const std::string rec = home.file("rec.dat");
    // Usage errors give exit code 2: no file given, a range whose end precedes its start, an
    // unknown separator name and an unknown column X.
    for (QStringList bad : {QStringList{"export"}, QStringList{"export", "r.dat", "--range", "5:2"},
                            QStringList{"export", "r.dat", "--separator", "semicolon"},
                            QStringList{"export", "r.dat", "--columns", "T,X"}})
        EXPECT_EQ(runCli(bad, home.str()).exitCode, 2) << bad.join(' ').toStdString();
}

} // namespace

namespace {

// The macro without a window on a stand-in probe: two cycles of 1 s recording and 1 s pause.
TEST(MacroCommand, CyclesWriteTheirFiles) {
    test::TempDir home;
    sim::TSimHost host;
    const QString port = QString::fromStdString(host.addProbe("swl").portPath());
    const std::string dir = home.file("out");
    std::filesystem::create_directory(dir);
    // --pause accepts "1s" as well as a bare number of seconds; --keep also keeps each run's .dat.
    const TRun run = runCli({"macro", port, "--record", "1", "--pause", "1s", "--cycles", "2",
                             "--dir", QString::fromStdString(dir), "--keep"},
                            home.str());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    int texts = 0, headers = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".txt") {
            ++texts;
            // Each text file's name starts with "x-" and its content with the Timestamp header.
            EXPECT_EQ(name.rfind("x-", 0), 0u) << name;
            EXPECT_EQ(home.read("out/" + name).rfind("Timestamp\t", 0), 0u);
        }
        if (e.path().extension() == ".dat") ++headers;
    }
    EXPECT_EQ(texts, 2) << run.out;
    EXPECT_EQ(headers, 2) << "--keep saves each run";
    // The wait before the next run is printed as hh:mm:ss.
    EXPECT_NE(run.out.find("# Next Recording: 00:00:01"), std::string::npos) << run.out;

    // A --dir that does not exist gives exit code 1, while the unparsable --record value below
    // gives 2, the usage-error code.
    EXPECT_EQ(runCli({"macro", port, "--record", "1", "--pause", "1", "--dir",
                      QString::fromStdString(home.file("gone"))},
                     home.str())
                  .exitCode,
              1)
        << "a folder that does not exist is refused";
    EXPECT_EQ(runCli({"macro", port, "--record", "x", "--pause", "1", "--dir",
                      QString::fromStdString(dir)},
                     home.str())
                  .exitCode,
              2);
}

// The answer to unusable times names the options that are wrong with the values given, or the
// ones that are missing; nothing is opened before.
TEST(MacroCommand, SaysWhatIsWrongWithTheTimes) {
    test::TempDir home;
    const QString dir = QString::fromStdString(home.str());
    struct Case {
        QStringList times;
        std::string says;
    };
    const std::string limits = ": the recording and pause times must each be at least one second "
                               "and at most 2000000 seconds (see";
    // 600h is 2,160,000 seconds, above the 2000000 limit, while 0.3, 0 and 0.4s are under one
    // second. Each message names only the options at fault, as in the second case, where --record
    // 5 is accepted.
    const Case cases[] = {
        {{"--record", "0.3", "--pause", "0"}, "--record 0.3 and --pause 0" + limits},
        {{"--record", "5", "--pause", "0.4s"}, "--pause 0.4s" + limits},
        {{"--record", "600h", "--pause", "1"}, "--record 600h" + limits},
        {{"--record", "2m"}, "--pause is needed (see"},
        {{}, "--record and --pause are needed (see"},
    };
    for (const Case& c : cases) {
        // COM1 needs no probe behind it, since every case must be refused for its times alone.
        const TRun run = runCli(QStringList{"macro", "COM1", "--dir", dir} + c.times, home.str());
        EXPECT_EQ(run.exitCode, 2) << c.says;
        EXPECT_NE(run.err.find("pyrolog-cli macro: " + c.says), std::string::npos) << run.err;
    }
}

} // namespace
