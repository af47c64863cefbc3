// pyrolog-cli plot on a small recording written as File/Save writes one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <vector>

#include "cliRun.h"
#include "core/dataPoint.h"
#include "platform/iniFileEx.h"
#include "support/tempDir.h"

using namespace pyrolog;

namespace {

using test::runCli;
using test::TRun;

// Two channels of 2000 readings at 100/s: a sine around 800 °C and a flat 300 °C.
std::string writeRecording(const test::TempDir& dir) {
    // The header is written as an INI file: msPerPoint 10 gives 100 readings a second, so the 2000
    // readings of each channel span 20 s, which is why the usage test treats a range starting at
    // 30 s as past the end.
    platform::TIniFileEx h(dir.file("rec.dat"));
    h.WriteFloat("global", "msPerPoint", 10);
    h.WriteInteger("global", "dataVersion", 3);
    for (int c = 0; c < 2; ++c) {
        const std::string bin = dir.file("rec " + std::to_string(c) + ".bin");
        // Reading i has timestamp i*10 ms; channel 0 follows sin(i/100), so its 2000 readings run
        // through 20 radians, a little over three periods, between 700 and 900 °C.
        std::vector<core::TDataPointV3> recs(2000);
        for (size_t i = 0; i < recs.size(); ++i) {
            recs[i].TimeStamp = uint32_t(i * 10);
            recs[i].TemperatureValue =
                c == 0 ? float(800 + 100 * std::sin(double(i) / 100)) : 300.0f;
            recs[i].CurrentValue = 1e-6f;
        }
        // The records are written as a raw array, so the in-memory layout of core::TDataPointV3 is
        // the layout of the .bin file.
        std::FILE* f = std::fopen(bin.c_str(), "wb");
        std::fwrite(recs.data(), sizeof(core::TDataPointV3), recs.size(), f);
        std::fclose(f);
        // Each channel gets its own section, "file 0" or "file 1", naming its .bin file; count and
        // size both give the 2000 records just written.
        const std::string s = "file " + std::to_string(c);
        h.WriteString(s, "name", bin);
        h.WriteString(s, "count", "2000");
        h.WriteString(s, "size", "2000");
        h.WriteInteger(s, "dataVersion", 3);
        h.WriteInteger(s, "tempValid", 1);
        h.WriteString(s, "ProbeDesc", c == 0 ? "furnace" : "ladle");
    }
    return dir.file("rec.dat");
}

} // namespace

TEST(PlotCommand, DrawsTheRecordingIntoEachFormat) {
    test::TempDir dir;
    const std::string rec = writeRecording(dir);
    // Every format uses the same size and a range of 5 s to 15 s, which lies inside the 20 s
    // recording, so each run should succeed.
    for (const char* ext : {"png", "svg", "pdf"}) {
        SCOPED_TRACE(ext);
        const QString out = QString::fromStdString(dir.file(std::string("graph.") + ext));
        const TRun run = runCli({"plot", QString::fromStdString(rec), "--out", out, "--size",
                                 "800x400", "--range", "5:15"},
                                dir.str(), true);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // A file of more than 500 bytes rules out an empty or header-only output.
        EXPECT_GT(f.size(), 500);
    }
    QImage png(QString::fromStdString(dir.file("graph.png")));
    ASSERT_EQ(png.size(), QSize(800, 400));
    // Both channels are drawn in their colours: more than a white page with black text.
    int coloured = 0;
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x) {
            const QRgb p = png.pixel(x, y);
            coloured += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
        }
    EXPECT_GT(coloured, 500);
}

TEST(PlotCommand, WrongArgumentsAreUsageErrors) {
    test::TempDir dir;
    const QString rec = QString::fromStdString(writeRecording(dir));
    const QString out = QString::fromStdString(dir.file("g.png"));
    const struct {
        QStringList args;
        int code;
    } cases[] = {
        {{"plot", rec}, 2},                                        // no --out
        {{"plot", rec, "--out", dir.file("g.bmp").c_str()}, 2},    // unknown format
        {{"plot", rec, "--out", out, "--range", "9:3"}, 2},        // backwards
        {{"plot", rec, "--out", out, "--range", "30:"}, 2},        // after the end (20 s)
        {{"plot", rec, "--out", out, "--type", "colour"}, 2},      // unknown type
        {{"plot", rec, "--out", out, "--size", "10x10"}, 2},       // too small
        {{"plot", dir.file("none.dat").c_str(), "--out", out}, 1}, // no such recording
    };
    // Usage errors are expected to exit with 2 and a missing recording with 1; every case must
    // also write something to stderr.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TRun run = runCli(c.args, dir.str());
        EXPECT_EQ(run.exitCode, c.code) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    // No case may leave g.png behind, so a refused command writes no output.
    EXPECT_FALSE(QFile::exists(out));
}
