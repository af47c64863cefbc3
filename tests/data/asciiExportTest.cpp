/*
 * Tests the ASCII export of recordings. exportAscii writes the records of a list of ExportChannel
 * buffers as timestamped rows in tab-separated, comma-separated or fixed-width form. Columns are
 * chosen by TExportOptions, text settings come from TExportEnvironment, and a record window from
 * TExportRange. Channels come either straight from live TDiskDataBuffer objects built by
 * bufferWith, or from a recording written with saveRecording, reopened with openRecording and
 * turned into channels by exportChannels. Cells a channel cannot fill print FALSE, and failures
 * raise EDataError naming the file.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>

#include "core/prbConfig.h"
#include "data/asciiExport.h"
#include "data/recording.h"
#include "iniReader.h"
#include "recordingFixture.h"
#include "support/pythonCsv.h"

using namespace pyrolog;
using namespace pyrolog::data;
using pyrolog::test::liveBuffer;
using pyrolog::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Splits on CRLF only. A last piece without CRLF is kept, but a trailing CRLF adds no empty entry,
// so a header and two rows give three entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// A live recording buffer holding `records`, its run ended.
std::unique_ptr<TDiskDataBuffer> bufferWith(const TempDir& dir, const std::string& name,
                                            const std::vector<TDataPointV3>& records,
                                            bool peaks = false, bool variance = false) {
    auto b = liveBuffer(dir, 100000, 5, name);
    // Starts from no records, so the buffer holds only the ones given.
    b->Clear();
    b->has_peaks = peaks;
    b->has_variance = variance;
    b->SetvalidDataFields({params::dtTemp, params::dtCurrent});
    for (const TDataPointV3& r : records)
        b->AddPoint(&r);
    b->EndRun();
    return b;
}

// The default currents 1e-6 and 2e-6 are what the expected cells print as 1.00000e-6.
TDataPointV3 rec(uint32_t ts, float t, float i = 1e-6f, float i2 = 2e-6f) {
    TDataPointV3 p = test::reading(ts, t);
    p.CurrentValue = i;
    p.CurrentValue2 = i2;
    return p;
}

// Sets only the four named flags; every other option keeps its TExportOptions default.
TExportOptions only(bool T, bool I, bool P = false, bool V = false) {
    TExportOptions o;
    o.T = T;
    o.I = I;
    o.P = P;
    o.V = V;
    return o;
}

// Writes to dir/name and returns the file's whole text. Passing append adds to an existing file,
// as RangesAndAppend does.
std::string runExport(const TempDir& dir, const std::vector<ExportChannel>& channels,
                      const TExportOptions& o, TExportFormat f = xfTabSep,
                      TExportEnvironment env = {}, TExportRange range = {},
                      const std::string& name = "x.txt", bool append = false) {
    TExportRequest req;
    req.fileName = dir.file(name);
    req.format = f;
    req.range = range;
    req.append = append;
    exportAscii(channels, req, o, env);
    return dir.read(name);
}

} // namespace

// A saved and opened recording, exported as CSV and tab-separated under "." and "," locales, read
// back by Python's csv module and pandas: the values are the recording's records (currents from
// e-6 to e-17), text cells that hold the separator or a quote survive.
TEST(AsciiExport, CsvReadBackEqualsRecording) {
    TempDir dir;
    std::vector<TDataPointV3> a, b;
    for (uint32_t i = 0; i < 50; ++i) {
        // Channel a's second current runs from 3e-7 down to 3e-12 by i % 6, so exponents of
        // several sizes pass through the text.
        a.push_back(rec(i * 100, 800.125f + float(i) * 1.5f, 1.25e-6f * float(i + 1),
                        3e-7f / float(std::pow(10.0, i % 6))));
        b.push_back(rec(i * 100 + 3, -20.5f + float(i), -1e-9f, 4e-8f)); // a negative current
    }
    auto ba = bufferWith(dir, "a.bin", a);
    auto bb = bufferWith(dir, "b.bin", b);
    // Only channel a gets the second current field. Channel b keeps two value columns, so the
    // header has 6 columns: time, three of a and two of b.
    ba->SetvalidDataFields({params::dtTemp, params::dtCurrent, params::dtCurrent2});
    std::vector<SaveChannel> save(2);
    save[0].index = 0;
    save[0].buffer = ba.get();
    // A description with a comma and quotes tests quoting in every format.
    save[0].probeDesc = "Furnace, \"left\"";
    save[1].index = 1;
    save[1].buffer = bb.get();
    save[1].serial = "SN7";
    ASSERT_TRUE(saveRecording(dir.file("rec.dat"), save, {}));
    OpenedRecording opened = openRecording(dir.file("rec.dat"));
    const std::vector<ExportChannel> channels = exportChannels(opened);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[1].identity, "SN7"); // no description: the serial number

    for (const auto& [format, decimal] : {std::pair{xfCommaSep, '.'}, std::pair{xfCommaSep, ','},
                                          std::pair{xfTabSep, '.'}, std::pair{xfTabSep, ','}}) {
        SCOPED_TRACE(std::string(format == xfTabSep ? "tabs" : "CSV") + ", decimal " + decimal);
        TExportEnvironment env;
        env.decimalSeparator = decimal;
        const std::string text = runExport(dir, channels, only(true, true), format, env);
        // CSV switches to ';' when the decimal separator is ',' so numbers need no quoting.
        // Tab-separated files keep tabs in both locales.
        const char sep = format == xfTabSep ? '\t' : decimal == ',' ? ';' : ',';
        // Text cells are double-quoted with inner quotes doubled, while SN7 needs no quotes and
        // stays bare.
        EXPECT_EQ(lines(text)[0],
                  std::string("Timestamp") + sep + "\"Furnace, \"\"left\"\"_T(C)\"" + sep +
                      "\"Furnace, \"\"left\"\"_I\"" + sep + "\"Furnace, \"\"left\"\"_I2\"" + sep +
                      "SN7_T(C)" + sep + "SN7_I");
        const QJsonObject py = test::readCsvWithPython(dir.file("x.txt"), sep, decimal);
        const QJsonArray header = py["csvHeader"].toArray();
        ASSERT_EQ(header.size(), 6);
        EXPECT_EQ(header[1].toString().toStdString(), "Furnace, \"left\"_T(C)");
        EXPECT_EQ(py["csvRows"].toInt(), 50);
        const QJsonArray v = py["values"].toArray();
        ASSERT_EQ(v.size(), 6);
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(i);
            const auto at = [&](int col) { return v[col].toArray()[i].toDouble(); };
            EXPECT_NEAR(at(0), b[size_t(i)].TimeStamp / 1000.0, 1e-9); // latest stamp of the row
            // The 0.0005 tolerance fits temperatures printed with three decimals.
            EXPECT_NEAR(at(1), a[size_t(i)].TemperatureValue, 0.0005);
            // The relative 1e-5 fits currents printed with six significant digits, as in
            // 1.00000e-6.
            EXPECT_NEAR(at(2), a[size_t(i)].CurrentValue, a[size_t(i)].CurrentValue * 1e-5);
            EXPECT_NEAR(at(3), a[size_t(i)].CurrentValue2, a[size_t(i)].CurrentValue2 * 1e-5);
            EXPECT_NEAR(at(4), b[size_t(i)].TemperatureValue, 0.0005);
            EXPECT_DOUBLE_EQ(at(5), 1.0e-17); // negative currents are not allowed
        }
    }
}

TEST(AsciiExport, TabSeparatedTemperatureOnly) {
    TempDir dir;
    auto b = bufferWith(dir, "a.bin", {rec(0, 25.123f), rec(500, 26.5f)});
    const std::string text = runExport(dir, {{"P1", b.get()}}, only(true, false));
    // Millisecond stamps print as seconds with three decimals (500 becomes 0.500), and every line
    // ends in CRLF, the last included.
    EXPECT_EQ(text, "Timestamp\tP1_T(C)\r\n0.000\t25.123\r\n0.500\t26.500\r\n");
    // A probe's name from the device cannot add a line or a cell to the header.
    EXPECT_EQ(lines(runExport(dir, {{"P\r\n1\t", b.get()}}, only(true, false)))[0],
              "Timestamp\tP  1 _T(C)");

    TExportEnvironment f;
    f.fahrenheit = true;
    f.decimalSeparator = ',';
    // With Fahrenheit and ',' decimals, 26.5 °C becomes 26.5 × 9/5 + 32 = 79.7, printed 79,700,
    // and 0.500 becomes 0,500.
    EXPECT_EQ(lines(runExport(dir, {{"P1", b.get()}}, only(true, false), xfTabSep, f))[2],
              "0,500\t79,700");
}

TEST(AsciiExport, FixedWidthCells) {
    TempDir dir;
    auto b = bufferWith(dir, "a.bin", {rec(1500, 25.5f, 1e-6f)});
    TExportOptions o = only(true, true);
    o.E = true;
    const auto l = lines(runExport(dir, {{"P1", b.get()}}, o, xfFixedWidth));
    ASSERT_EQ(l.size(), 2u);
    // Cells are right-aligned, each followed by one space, the last cell included.
    EXPECT_EQ(l[0], "   Timestamp          P1_T(C)             P1_I             P1_E ");
    EXPECT_EQ(l[1], "       1.500      25.500     1.00000e-6    0.90000 ");
}

// "FALSE" cells come from each channel's own record: a zero first channel, or one that ended,
// leaves the other channels' values alone.
TEST(AsciiExport, FalseCellsPerChannel) {
    TempDir dir;
    // An all-zero record at 100 ms is taken as no reading, so both of A's cells print FALSE.
    TDataPointV3 zero{};
    zero.TimeStamp = 100;
    auto first = bufferWith(dir, "a.bin", {rec(0, 10), zero});
    auto second = bufferWith(dir, "b.bin", {rec(0, 20), rec(100, 21), rec(200, 22)});
    const auto l =
        lines(runExport(dir, {{"A", first.get()}, {"B", second.get()}}, only(true, true)));
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1], "0.000\t10.000\t1.00000e-6\t20.000\t1.00000e-6");
    EXPECT_EQ(l[2], "0.100\tFALSE\tFALSE\t21.000\t1.00000e-6");
    // A has only two records, so at 200 ms its cells are FALSE while B's values go on.
    EXPECT_EQ(l[3], "0.200\tFALSE\tFALSE\t22.000\t1.00000e-6");

    auto empty = bufferWith(dir, "c.bin", {});
    EXPECT_EQ(
        lines(runExport(dir, {{"E", empty.get()}, {"B", second.get()}}, only(true, false)))[0],
        "Timestamp\tB_T(C)"); // a channel without records has no columns
}

// Peaks and means are found by the no-peak marker and the variance flag, so cold peaks, valleys
// and means below 0 °C are exported; "Repeat Peak/Var Data" fills the rows between them.
TEST(AsciiExport, PeaksAndMeansByMarker) {
    TempDir dir;
    std::vector<TDataPointV3> pk, var;
    // The marker flags records with no peak, and the real peaks at records 1 and 4 include a
    // negative one.
    const float peaks[] = {core::noPeakMarker, -30.5f, core::noPeakMarker, core::noPeakMarker,
                           0.25f};
    const float means[] = {0, -12.5f, 0, 0, 0.5f};
    for (uint32_t i = 0; i < 5; ++i) {
        TDataPointV3 p = rec(i * 10, 100.0f + float(i), 0, peaks[i]);
        core::setIntInCurrentValue(p, i + 1);
        pk.push_back(p);
        TDataPointV3 v = rec(i * 10, 200.0f + float(i));
        // Rows 0, 2 and 3 have a mean of 0 and print FALSE for both mean and std.dev, though
        // std.dev is 0.75 in every record.
        v.TemperatureValue1 = means[i];
        v.TemperatureValue2 = 0.75f;
        var.push_back(v);
    }
    auto bp = bufferWith(dir, "p.bin", pk, true);
    auto bv = bufferWith(dir, "v.bin", var, false, true);
    const std::vector<ExportChannel> ch = {{"Pk", bp.get()}, {"Va", bv.get()}};

    struct Case {
        const char* name;
        bool T, repeat;
        std::vector<std::string> rows;
    } cases[] = {
        {"peaks and means only",
         false,
         false,
         {"0.010\t-30.500\tFALSE\tFALSE\tFALSE\t-12.5000\t0.7500",
          "0.040\t0.250\tFALSE\tFALSE\tFALSE\t0.5000\t0.7500"}},
        {"all rows, repeated",
         true,
         true,
         {"0.000\t100.000\tFALSE\tFALSE\tFALSE\t200.000\tFALSE\tFALSE\tFALSE",
          "0.010\t101.000\t-30.500\tFALSE\tFALSE\t201.000\tFALSE\t-12.5000\t0.7500",
          "0.020\t102.000\t-30.500\tFALSE\tFALSE\t202.000\tFALSE\t-12.5000\t0.7500",
          "0.030\t103.000\t-30.500\tFALSE\tFALSE\t203.000\tFALSE\t-12.5000\t0.7500",
          "0.040\t104.000\t0.250\tFALSE\tFALSE\t204.000\tFALSE\t0.5000\t0.7500"}},
        {"all rows, not repeated",
         true,
         false,
         {"0.000\t100.000\tFALSE\tFALSE\tFALSE\t200.000\tFALSE\tFALSE\tFALSE",
          "0.010\t101.000\t-30.500\tFALSE\tFALSE\t201.000\tFALSE\t-12.5000\t0.7500",
          "0.020\t102.000\tFALSE\tFALSE\tFALSE\t202.000\tFALSE\tFALSE\tFALSE",
          "0.030\t103.000\tFALSE\tFALSE\tFALSE\t203.000\tFALSE\tFALSE\tFALSE",
          "0.040\t104.000\t0.250\tFALSE\tFALSE\t204.000\tFALSE\t0.5000\t0.7500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TExportOptions o = only(c.T, true, true, false);
        // With repeatPeakVar, the last peak and mean are carried into the following rows until a
        // new one comes, as the rows at 0.020 and 0.030 show.
        o.repeatPeakVar = c.repeat;
        // The peak channel's columns are P (no current columns), then the variance channel's.
        o.V = true;
        auto l = lines(runExport(dir, ch, o));
        // With T off, only rows that hold a peak or a mean remain: records 1 and 4 of the five.
        if (!c.T) {
            EXPECT_EQ(l[0], "Timestamp\tPk_P(C)\tPk_Mean(C)\tPk_Std.dev.(C)\tVa_P(C)\tVa_Mean(C)\t"
                            "Va_Std.dev.(C)");
        }
        l.erase(l.begin());
        EXPECT_EQ(l, c.rows);
    }
}

TEST(AsciiExport, RangesAndAppend) {
    TempDir dir;
    std::vector<TDataPointV3> r;
    for (uint32_t i = 0; i < 400; ++i)
        r.push_back(rec(i * 10, float(i) + 1));
    auto b = bufferWith(dir, "a.bin", r);
    b->StartTime = encodeDateTime(2024, 3, 5, 7, 8, 9);
    const std::vector<ExportChannel> ch = {{"A", b.get()}};

    // The window is clamped to the 400 records, from first 100 to last 399, which gives 300 rows
    // plus the header.
    const TExportRange w = graphWindowRange(100, 500, 400);
    EXPECT_EQ(w.first, 100u);
    EXPECT_EQ(*w.last, 399u);
    auto l = lines(runExport(dir, ch, only(true, false), xfTabSep, {}, w));
    EXPECT_EQ(l.size(), 301u);
    // Record 100 has a stamp of 1000 ms and a temperature of 101.
    EXPECT_EQ(l[1], "1.000\t101.000");
    // A window that ends at record 0 is that one record, not the whole recording.
    l = lines(runExport(dir, ch, only(true, false), xfTabSep, {}, graphWindowRange(0, 1, 400)));
    EXPECT_EQ(l, (std::vector<std::string>{"Timestamp\tA_T(C)", "0.000\t1.000"}));

    // Appending writes no preamble or header and absolute times.
    TExportOptions o = only(true, false);
    // The first append finds no m.txt and writes the preamble and header. The second, onto an
    // existing file, adds rows only.
    o.startTime = o.annotation = true;
    TExportEnvironment env;
    env.annotation = "line one\r\nline two";
    // graphWindowRange(0, 2, 400) gives records 0 and 1, and {398, 399} gives the last two.
    runExport(dir, ch, o, xfTabSep, env, graphWindowRange(0, 2, 400), "m.txt", true);
    runExport(dir, ch, o, xfTabSep, env, {398, 399}, "m.txt", true);
    l = lines(dir.read("m.txt"));
    // Absolute times add each ms stamp to StartTime, so record 398 at 3980 ms reads 07:08:12.980.
    // The CRLF in the annotation splits it into two preamble lines.
    EXPECT_EQ(l, (std::vector<std::string>{
                     "2024-03-05 07:08:09 - " + b->GetStopTimeStr(), "line one", "line two",
                     "Timestamp\tA_T(C)", "2024/03/05 07:08:09.000\t1.000",
                     "2024/03/05 07:08:09.010\t2.000", "2024/03/05 07:08:12.980\t399.000",
                     "2024/03/05 07:08:12.990\t400.000"}));
}

// An export of several large writes: no row is lost, cut or doubled where one write ends.
TEST(AsciiExport, LargeExportsKeepEveryRow) {
    TempDir dir;
    // About 90 bytes a row × 60000 rows passes the 5 MiB checked below.
    const uint32_t n = 60000;
    const char* const currents[] = {"1.50000e-9", "3.00000e-9", "4.50000e-9", "6.00000e-9"};
    std::vector<std::unique_ptr<TDiskDataBuffer>> buffers;
    std::vector<ExportChannel> ch;
    for (int c = 0; c < 4; ++c) {
        std::vector<TDataPointV3> r;
        for (uint32_t i = 0; i < n; ++i)
            r.push_back(rec(i, 1000.0f + float(c) + float(i % 1000) / 8, 1.5e-9f * float(c + 1)));
        buffers.push_back(bufferWith(dir, std::to_string(c) + ".bin", r));
        ch.push_back({"P" + std::to_string(c), buffers.back().get()});
    }
    const std::string text = runExport(dir, ch, only(true, true));
    ASSERT_GT(text.size(), 5u << 20) << "more than one write";
    const auto l = lines(text);
    ASSERT_EQ(l.size(), n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        std::string expect;
        char stamp[32];
        // A stamp of i ms prints as seconds.milliseconds; for example, 1234 becomes 1.234.
        std::snprintf(stamp, sizeof stamp, "%u.%03u", i / 1000, i % 1000);
        expect = stamp;
        for (int c = 0; c < 4; ++c) {
            char cells[64];
            std::snprintf(cells, sizeof cells, "\t%.3f\t%s",
                          double(1000.0f + float(c) + float(i % 1000) / 8), currents[c]);
            expect += cells;
        }
        ASSERT_EQ(l[i + 1], expect) << "row " << i;
    }
}

// A data file cut short after opening: every row is still written, the lost records read
// "FALSE" and are reported.
TEST(AsciiExport, DamagedDataFileExportsWhatIsReadable) {
    TempDir dir;
    std::vector<TDataPointV3> r;
    for (uint32_t i = 0; i < 100; ++i)
        r.push_back(rec(i, float(i) + 1));
    auto b = bufferWith(dir, "a.bin", r);
    std::vector<SaveChannel> save(1);
    save[0].buffer = b.get();
    save[0].probeDesc = "P";
    ASSERT_TRUE(saveRecording(dir.file("rec.dat"), save, {}));
    OpenedRecording opened = openRecording(dir.file("rec.dat"));
    // The data file is cut to 60 records of 36 bytes after opening, so records 60..99 cannot be
    // read.
    fs::resize_file(dir.file("rec 0.bin"), 60 * 36);
    TExportRequest req;
    req.fileName = dir.file("x.txt");
    const TExportResult res = exportAscii(exportChannels(opened), req, only(true, false), {});
    EXPECT_EQ(res.rows, 100u);
    ASSERT_EQ(res.skipped.size(), 1u);
    EXPECT_EQ(res.skipped[0], "channel P: records 60..99 could not be read");
    const auto l = lines(dir.read("x.txt"));
    // l[0] is the header, so l[60] is record 59, stamped 59 ms and the last good row.
    EXPECT_EQ(l[60], "0.059\t60.000");
    // A lost record prints the stamp 0.000 and FALSE.
    EXPECT_EQ(l[61], "0.000\tFALSE");
}

// A folder that does not exist, and a write that fails midway (file size limit standing in for a
// full disk): clear messages; a new file leaves nothing behind, an append keeps what was there.
TEST(AsciiExport, WriteFailures) {
    TempDir dir;
    std::vector<TDataPointV3> r;
    for (uint32_t i = 0; i < 20000; ++i)
        r.push_back(rec(i, float(i)));
    auto b = bufferWith(dir, "a.bin", r);
    const std::vector<ExportChannel> ch = {{"A", b.get()}};
    TExportRequest req;
    // The missing folder fails before any row is written, and the message holds the path.
    req.fileName = dir.file("missing/x.txt");
    try {
        exportAscii(ch, req, only(true, true), {});
        ADD_FAILURE() << "no error";
    } catch (const EDataError& e) {
        EXPECT_NE(std::string(e.what()).find(req.fileName), std::string::npos) << e.what();
    }

    dir.write("old.txt", "kept\r\n");
    // Passing RLIMIT_FSIZE raises SIGXFSZ, which would end the process. With the signal ignored,
    // the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The 64 KiB soft limit is far below 20000 rows of about 28 bytes, so the write fails partway.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string newError, appendError;
    try {
        req.fileName = dir.file("new.txt");
        exportAscii(ch, req, only(true, true), {});
    } catch (const EDataError& e) {
        newError = e.what();
    }
    try {
        req.fileName = dir.file("old.txt");
        req.append = true;
        exportAscii(ch, req, only(true, true), {});
    } catch (const EDataError& e) {
        appendError = e.what();
    }
    // Restored right after the two exports, so the rest of the test process writes without the
    // limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_NE(newError.find("new.txt\" could not be written: "), std::string::npos) << newError;
    EXPECT_NE(newError.find("The incomplete file was removed."), std::string::npos);
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 2) << "only a.bin and old.txt";
    EXPECT_NE(appendError.find("were kept"), std::string::npos) << appendError;
    // old.txt still reads exactly "kept\r\n", so nothing of the failed append remains.
    EXPECT_EQ(dir.read("old.txt"), "kept\r\n");
}

TEST(AsciiExport, FileNamesAndSettings) {
    TempDir dir;
    // The date is written with spaces in place of colons.
    EXPECT_EQ(exportFileName(encodeDateTime(2024, 3, 5, 7, 8, 9)), "x-2024-03-05 07 08 09.txt");
    // The recording's folder and extension are dropped.
    EXPECT_EQ(exportFileNameFor("/data/run 1.dat"), "x-run 1.txt");
    dir.write("x-a.txt", "");
    dir.write("x-a-2.txt", "");
    // With x-a.txt and x-a-2.txt taken, the next free suffix is -3, and a free name is returned
    // unchanged.
    EXPECT_EQ(uniqueFilePath(dir.str(), "x-a.txt"), dir.file("x-a-3.txt"));
    EXPECT_EQ(uniqueFilePath(dir.str(), "x-b.txt"), dir.file("x-b.txt"));

    core::TConfig config(dir.str());
    TExportOptions o = loadExportOptions(config); // defaults written
    auto ini = test::readIni(dir.file("prb.ini"));
    EXPECT_EQ(ini["export"]["T"], "1");
    EXPECT_EQ(ini["export"]["FormatStyle"], "1");
    EXPECT_EQ(ini["export"]["OFF"], "0");
    o.FormatStyle = xfCommaSep;
    o.P = true;
    o.ExportRange = 1;
    saveExportOptions(config, o);
    // Loading after the save returns the changed values.
    const TExportOptions back = loadExportOptions(config);
    EXPECT_EQ(back.FormatStyle, xfCommaSep);
    EXPECT_TRUE(back.P);
    EXPECT_EQ(back.ExportRange, 1);
}

// Channels of a recording that describe themselves alike come out under distinct column names,
// told apart by the link the recording keeps for each (else by channel number), so that no
// reader has to rename duplicate columns.
TEST(AsciiExport, RecordedChannelsAlikeGetDistinctColumnNames) {
    TempDir dir;
    std::vector<std::unique_ptr<TDiskDataBuffer>> buffers;
    std::vector<SaveChannel> save(3);
    // The third channel has no port, so it is told apart by its 1-based channel number: index 2
    // becomes channel 3.
    const char* ports[] = {"COM0@127.0.0.2", "COM1@127.0.0.2", ""};
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(
            bufferWith(dir, std::to_string(i) + ".bin", {rec(0, 900.0f + float(i), 1e-6f, 1e-7f)}));
        save[size_t(i)].index = i;
        save[size_t(i)].buffer = buffers.back().get();
        save[size_t(i)].probeDesc = "Furnace 1";
        save[size_t(i)].port = ports[i];
    }
    ASSERT_TRUE(saveRecording(dir.file("rec.dat"), save, {}));
    OpenedRecording opened = openRecording(dir.file("rec.dat"));
    std::vector<std::string> names;
    for (const ExportChannel& c : exportChannels(opened))
        names.push_back(c.identity);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Furnace 1 (COM0@127.0.0.2)", "Furnace 1 (COM1@127.0.0.2)",
                                        "Furnace 1 (channel 3)"}));
}
