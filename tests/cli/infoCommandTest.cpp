// pyrolog-cli info on recordings written by hand, as odd as files found in the field.

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <cstring>

#include "core/dataPoint.h"
#include "support/childProcess.h"
#include "support/tempDir.h"

namespace {

// One run's exit code and both output streams as strings.
struct TRun {
    int exitCode = -1;
    std::string out, err;
};

// Points PYROLOG_HOME at the temporary directory and runs info on the named header there. LC_ALL
// is added only when a locale is given; otherwise the inherited environment stands.
TRun info(const pyrolog::test::TempDir& home, const std::string& header,
          const QString& locale = {}) {
    pyrolog::test::ChildProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYROLOG_HOME", QString::fromStdString(home.str()));
    if (!locale.isEmpty()) env.insert("LC_ALL", locale);
    p.setProcessEnvironment(env);
    p.start(PYROLOG_CLI, {"info", QString::fromStdString(home.file(header))});
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

// Packs zero-initialised TDataPointV3 records byte for byte, in struct layout. Time stamps step by
// 10 from 0, and only the temperature is set.
std::string records(std::initializer_list<float> temps) {
    std::string bin;
    uint32_t ts = 0;
    for (float t : temps) {
        pyrolog::core::TDataPointV3 p{};
        p.TimeStamp = ts;
        ts += 10;
        p.TemperatureValue = t;
        bin.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    return bin;
}

} // namespace

TEST(InfoCommand, ShowsEachChannelWithoutInventingFigures) {
    pyrolog::test::TempDir home;
    // With NaN and infinity left out, the expected figures follow: min 100, max 300, mean (100 +
    // 300) / 2 = 200.
    home.write("r 0.bin", records({100, NAN, INFINITY, 300}));
    // An empty data file with count=0 must give "temperature: no readings" rather than figures.
    home.write("r 1.bin", "");
    // msPerPoint=0 must show as an unknown rate. The bell in ProbeDesc and the escape sequence in
    // the comment must reach the output only in escaped form.
    home.write("r.dat", "[global]\ndataVersion=3\nmsPerPoint=0\ncomment=line one#&\x1b[31mred\n"
                        "[file 0]\nname=r 0.bin\nhead=4\ncount=4\nsize=100\npointsDropped=0\n"
                        "ProbeDesc=Furnace\x07 probe\nserial=SN1\nport=COM3\n"
                        "startTime=2024-02-31 10:00:00\n"
                        "[file 1]\nname=r 1.bin\nhead=0\ncount=0\nsize=100\nserial=SN2\n"
                        "[Settings 0]\nmodelNumber=M7\nserialNumber=4711\n");
    const TRun r = info(home, "r.dat");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string& o = r.out;
    for (const char* part :
         {"channel 0  Furnace\\x07 probe", "id SN1, link COM3, probe M7 serial 4711",
          "rate unknown", "0 dropped by the ring", "start not recorded",
          "min 100.00  mean 200.00  max 300.00 C", "comment: line one", "           \\x1B[31mred",
          "channel 1", "link not recorded", "temperature: no readings", "unknown ms per point"})
        EXPECT_NE(o.find(part), std::string::npos) << part << "\n" << o;
    // The raw ESC and BEL bytes must be absent from stdout, not just escaped somewhere else.
    EXPECT_EQ(o.find('\x1b'), std::string::npos) << "no control character reaches the terminal";
    EXPECT_EQ(o.find('\x07'), std::string::npos);
    // No "inf" or "nan" text, so non-finite readings never show as figures.
    EXPECT_EQ(o.find("inf"), std::string::npos) << o;
    EXPECT_EQ(o.find("nan"), std::string::npos) << o;
    // The impossible date is reported, not shown as another day.
    EXPECT_NE(r.err.find("2024-02-31"), std::string::npos) << r.err;
    // February 31 rolled over would be March 2; that day must not appear.
    EXPECT_EQ(o.find("2024-03-02"), std::string::npos) << o;
}

TEST(InfoCommand, FiguresKeepTheirPointUnderACommaLocale) {
    pyrolog::test::TempDir home;
    // Mean of 100.5 and 200.25 is 150.375, expected printed with two decimals as 150.38.
    home.write("r 0.bin", records({100.5f, 200.25f}));
    // The header writes msPerPoint with a decimal comma, 333,5, which must read as 333.5.
    home.write("r.dat",
               "[global]\ndataVersion=3\nmsPerPoint=333,5\n[file 0]\nname=r 0.bin\nhead=2\n"
               "count=2\nsize=10\n");
    // de_DE.UTF-8 formats numbers with a comma, yet every figure must still print with a point.
    const TRun r = info(home, "r.dat", "de_DE.UTF-8");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* part : {"333.5 ms per point", "min 100.50  mean 150.38  max 200.25 C"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}
