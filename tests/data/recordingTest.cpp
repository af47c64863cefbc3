/*
 * Tests saving and opening recordings. saveRecording writes an INI header plus one data file per
 * channel from the TDiskDataBuffer objects named in SaveChannel entries. openRecording reads them
 * back as an OpenedRecording holding channels, errors and warnings, and recordingInfo reads
 * figures alone. The helpers build readings as a probe in each mode delivers them and fill a
 * SaveChannel per buffer. The cases cover a bit-for-bit round trip per mode, wrapped rings,
 * cancelled, failed and interrupted saves over an older recording, version-2 data, broken headers
 * and data files, stale scratch files, counts beyond 32 bits, record intervals and full disks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "data/fileUtils.h"
#include "data/recording.h"
#include "iniReader.h"
#include "platform/iniFileEx.h"
#include "recordingFixture.h"
#include "support/smallDisk.h"

using namespace pyrolog;
using namespace pyrolog::data;
using pyrolog::test::liveBuffer;
using pyrolog::test::reading;
using pyrolog::test::readIni;
using pyrolog::test::TempDir;
namespace fs = std::filesystem;

namespace {

// One probe mode: peak detection, peak-only storage, variance fields and dual-wavelength data; the
// round trip sets the buffer's flags and the channel's IsDataDwl from these.
struct Mode {
    const char* name;
    bool peaks, peakOnly, variance, dwl;
};

// Readings as a probe in that mode delivers them; null for a sample a peak-only recording skips.
std::vector<std::optional<TDataPointV3>> readingsFor(const Mode& m, uint32_t n) {
    std::vector<std::optional<TDataPointV3>> out;
    uint32_t link = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Time stamps step by 10, matching msPerPoint = 10 in the save, and temperatures of 1000 +
        // i tell the records apart.
        TDataPointV3 p = reading(i * 10, 1000.0f + float(i));
        if (m.dwl) {
            p.TemperatureValue1 = 900.0f + float(i);
            // crossover marker in the lowest bit must survive
            p.TemperatureValue =
                std::bit_cast<float>(std::bit_cast<uint32_t>(p.TemperatureValue) | 1u);
        }
        // Variance mode stores a fixed 1000 in TemperatureValue1 and a growing value in
        // TemperatureValue2, so each record differs there too.
        if (m.variance) {
            p.TemperatureValue1 = 1000.0f;
            p.TemperatureValue2 = 0.25f * float(i);
        }
        if (m.peaks) {
            // Peaks fall on i = 2, 6, 10 and so on, 9 of the 37 readings, each link counting back
            // to the previous peak as in the peak tests.
            const bool peak = i % 4 == 2;
            p.CurrentValue2 = peak ? 1500.0f + float(i) : core::noPeakMarker;
            core::setIntInCurrentValue(p, ++link);
            if (peak) link = 0;
            // In peak-only mode a non-peak becomes an empty optional, which the round trip passes
            // as AddPoint(nullptr).
            if (m.peakOnly && !peak) {
                out.emplace_back();
                continue;
            }
        }
        out.emplace_back(p);
    }
    return out;
}

// colors[4] is 5 + index, so channel 2 saves 7 under graphColors2/Current2 and opens with
// colors[4] == 7.
SaveChannel channelOf(TDiskDataBuffer& b, int index) {
    SaveChannel c;
    c.index = index;
    c.buffer = &b;
    c.serial = "SN" + std::to_string(index);
    c.probeDesc = "probe " + std::to_string(index);
    c.colors = {1, 2, 3, 4, 5 + index};
    return c;
}

} // namespace

TEST(Recording, RoundTripEveryMode) {
    const Mode modes[] = {{"plain", false, false, false, false},
                          {"dual wavelength", false, false, false, true},
                          {"peak full", true, false, false, false},
                          {"peak only", true, true, false, false},
                          {"variance", false, false, true, false}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        // Each mode gets its own folder, so the file count and the reads see only that mode's
        // files.
        TempDir dir;
        auto b = liveBuffer(dir, 1000, 5);
        b->SetSaveOnlyPeaks(m.peakOnly);
        b->Clear();
        b->has_peaks = m.peaks;
        b->has_variance = m.variance;
        // The save writes the second value as txfactor and the last as ioffset2 (3 and 0.25
        // below), and the open gives txfactor 3 back.
        b->StoreExtras({2, 3, 0.5f, 4, 5, 0.25f});
        const auto in = readingsFor(m, 37);
        std::vector<TDataPointV3> stored;
        for (size_t i = 0; i < in.size(); ++i) {
            b->AddPoint(in[i] ? &*in[i] : nullptr);
            if (in[i]) {
                stored.push_back(*in[i]);
                // A stored peak-only record carries its sample index in the link field instead of
                // the distance, so the expectation is changed to match before the bit-for-bit
                // check.
                if (m.peakOnly) core::setIntInCurrentValue(stored.back(), uint32_t(i));
            }
        }
        SaveChannel c = channelOf(*b, 2);
        c.isDataDwl = m.dwl;
        SaveGlobals g;
        g.msPerPoint = 10;
        // The line break has to fit into one INI value: the header holds "a#&b" and the open
        // restores CRLF.
        g.comment = "a\r\nb";
        g.programVersion = "0.1.0.0";
        const std::string header = dir.file("rec.dat");
        ASSERT_TRUE(saveRecording(header, {c}, g));

        // The header as any INI reader sees it.
        auto ini = readIni(header);
        EXPECT_EQ(ini["global"]["dataVersion"], "3");
        EXPECT_EQ(ini["global"]["comment"], "a#&b");
        EXPECT_EQ(ini["global"]["msPerPoint"], "10");
        auto& f = ini["file 2"];
        // The data file's name is the header's path without .dat, plus a space and the channel
        // index.
        EXPECT_EQ(f["name"], dir.file("rec 2.bin"));
        // count is the number of stored records: 37, or 9 in peak-only mode.
        EXPECT_EQ(f["count"], std::to_string(stored.size()));
        EXPECT_EQ(f["size"], "1000");
        EXPECT_EQ(f["peaksPresent"], m.peaks ? "1" : "0");
        EXPECT_EQ(f["peakCounts"], m.peaks ? "1" : "0");
        EXPECT_EQ(f["saveOnlyPeaks"], m.peakOnly ? "1" : "0");
        EXPECT_EQ(f["hasVariance"], m.variance ? "1" : "0");
        EXPECT_EQ(f["IsDataDwl"], m.dwl ? "1" : "0");
        EXPECT_EQ(f["serial"], "SN2");
        EXPECT_EQ(f["txfactor"], "3");
        EXPECT_EQ(f["ioffset2"], "0.25");
        EXPECT_EQ(ini["graphColors2"]["Current2"], "7");
        // 36 bytes per stored record and nothing else in the data file.
        EXPECT_EQ(fs::file_size(dir.file("rec 2.bin")), stored.size() * 36);
        // Nothing of the save's own is left behind.
        int files = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path()))
            ++files;
        EXPECT_EQ(files, 3); // header, data file, scratch file

        OpenedRecording rec = openRecording(header);
        ASSERT_EQ(rec.channels.size(), 1u);
        EXPECT_TRUE(rec.errors.empty());
        EXPECT_EQ(rec.comment, "a\r\nb");
        OpenedChannel& ch = rec.channels[0];
        EXPECT_EQ(ch.index, 2);
        EXPECT_EQ(ch.colors[4], 7);
        EXPECT_EQ(ch.isDataDwl, m.dwl);
        TDiskDataBuffer& r = *ch.buffer;
        EXPECT_EQ(r.has_peaks, m.peaks);
        EXPECT_EQ(r.SaveOnlyPeaks(), m.peakOnly);
        EXPECT_EQ(r.has_variance, m.variance);
        EXPECT_EQ(r.Extras().txfactor, 3.0f);
        EXPECT_TRUE(r.validDataFields().contains(params::dtAmb));
        // A peak-only recording keeps the sample count (37) apart from the stored count (9).
        EXPECT_EQ(r.LogicalCount(), m.peakOnly ? in.size() : stored.size());
        ASSERT_EQ(r.StoredCount(), stored.size());
        for (uint32_t i = 0; i < stored.size(); ++i) {
            TDataPointV3 p{};
            r.GetPoint(i, p);
            // memcmp over all 36 bytes also checks the dual-wavelength marker bit and each link.
            ASSERT_EQ(std::memcmp(&p, &stored[i], 36), 0) << i; // bit for bit
        }
    }
}

TEST(Recording, WrappedRingRoundTrip) {
    TempDir dir;
    // A ring of 10 given 25 readings keeps the last 10 and counts 15 as dropped; 25 mod 10 = 5
    // puts head and tail both at slot 5, a full ring.
    auto b = liveBuffer(dir, 10, 3);
    for (uint32_t i = 0; i < 25; ++i) {
        const auto p = reading(i);
        b->AddPoint(&p);
    }
    ASSERT_TRUE(saveRecording(dir.file("w.dat"), {channelOf(*b, 0)}, {}));
    auto ini = readIni(dir.file("w.dat"));
    EXPECT_EQ(ini["file 0"]["pointsDropped"], "15");
    EXPECT_EQ(ini["file 0"]["tail"], "5");
    EXPECT_EQ(ini["file 0"]["head"], "5");
    auto rec = openRecording(dir.file("w.dat"));
    TDiskDataBuffer& r = *rec.channels.at(0).buffer;
    for (uint32_t i = 0; i < 10; ++i) {
        TDataPointV3 p{};
        r.GetPoint(i, p);
        // Logical record i is reading 15 + i: reading starts at the tail.
        EXPECT_EQ(p.TimeStamp, 15 + i);
    }
    // The live buffer reads its scratch file again after the save.
    TDataPointV3 p{};
    b->GetPoint(0, p);
    EXPECT_EQ(p.TimeStamp, 15u);
}

TEST(Recording, NothingToSave) {
    TempDir dir;
    auto b = liveBuffer(dir, 10, 3);
    // An empty buffer gives false and no header at all.
    EXPECT_FALSE(saveRecording(dir.file("x.dat"), {channelOf(*b, 0)}, {}));
    EXPECT_FALSE(fs::exists(dir.file("x.dat")));
}

TEST(Recording, CancelledSaveLeavesNoHeaderAndKeepsAnOlderRecording) {
    TempDir dir;
    auto b = liveBuffer(dir, 100000, 100);
    for (uint32_t i = 0; i < 60000; ++i) {
        const auto p = reading(i);
        b->AddPoint(&p);
    }
    // An older recording of the same name stays as it was.
    dir.write("r.dat", "[global]\ndataVersion=3\n");
    dir.write("r 0.bin", "old");
    // The callback returns false at the first percentage of 50 or more, and the save ends with
    // ECancelled.
    EXPECT_THROW(
        saveRecording(dir.file("r.dat"), {channelOf(*b, 0)}, {}, [](int pct) { return pct < 50; }),
        ECancelled);
    EXPECT_EQ(dir.read("r.dat"), "[global]\ndataVersion=3\n");
    EXPECT_EQ(dir.read("r 0.bin"), "old");
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path()))
        ++files;
    // Three files remain, the older header, its data file and the live buffer's scratch file, so
    // the cancelled save left none of its own.
    EXPECT_EQ(files, 3);
    // A second try succeeds and replaces it.
    int last = 0;
    ASSERT_TRUE(saveRecording(dir.file("r.dat"), {channelOf(*b, 0)}, {}, [&](int pct) {
        last = pct;
        return true;
    }));
    // A save that runs to its end reports 100 last.
    EXPECT_EQ(last, 100);
    EXPECT_EQ(fs::file_size(dir.file("r 0.bin")), 60000u * 36);
}

namespace {

// A version-2 recording as older versions of the program wrote it, byte by byte.
void writeV2Recording(const TempDir& dir, uint32_t n, bool withSize, bool peaks = false) {
    // Each 80-byte record: a 32-bit time stamp, four padding bytes, then nine doubles from offset
    // 8: temperature, current, second current, two ambients, emissivity, cal, tx and offset.
    std::string bin;
    for (uint32_t i = 0; i < n; ++i) {
        char rec[80] = {};
        const uint32_t ts = i * 100;
        std::memcpy(rec, &ts, 4);
        std::memset(rec + 4, 0xAB, 4); // padding carries no meaning
        const double t = 500.0 + i, cur = 1e-7 * (i + 1),
                     peak = (peaks && i % 3 == 1) ? 700.0 + i : -512.0, amb = 30, amb2 = 31,
                     emis = 0.95, cal = 7, tx = 8, off = 9;
        const double fields[] = {t, cur, peaks ? 0.0 : cur * 2, amb, amb2, emis, cal, tx, off};
        for (int k = 0; k < 9; ++k)
            std::memcpy(rec + 8 + 8 * k, &fields[k], 8);
        // In peak mode the third double, at offset 24, is overwritten with the peak or -512.
        if (peaks) std::memcpy(rec + 24, &peak, 8);
        bin.append(rec, 80);
    }
    dir.write("old 1.bin", bin);
    // The name holds a Windows path to another folder; the opening test expects the file to be
    // found beside the header instead.
    std::string hdr = "[global]\nmsPerPoint=100\n\n[file 1]\nname=C:\\Data\\elsewhere\\old 1.bin\n"
                      "head=" +
                      std::to_string(n) + "\ntail=0\ncount=" + std::to_string(n) + "\n";
    // Without size the open uses the older default of 1000000.
    if (withSize) hdr += "size=1000\n";
    if (peaks) hdr += "peaksPresent=1\n";
    dir.write("old.dat", hdr);
}

} // namespace

TEST(Recording, OpensVersion2RecordingsFromTheHeadersFolder) {
    TempDir dir;
    writeV2Recording(dir, 5, false);
    auto rec = openRecording(dir.file("old.dat"));
    ASSERT_EQ(rec.channels.size(), 1u) << (rec.errors.empty() ? "" : rec.errors[0]);
    EXPECT_EQ(rec.dataVersion, 2);
    TDiskDataBuffer& r = *rec.channels[0].buffer;
    EXPECT_EQ(r.Version(), 2);
    EXPECT_EQ(r.Size, 1000000u); // no "size": the old default
    EXPECT_EQ(r.FullPath(), dir.file("old 1.bin"));
    // A version-2 channel does not list dtTemp1 among its fields.
    EXPECT_FALSE(r.validDataFields().contains(params::dtTemp1));
    TDataPointV3 p{};
    // Record 3 converts to time stamp 300, temperature 503 and current 1e-7 × 4; TemperatureValue2
    // takes the temperature too.
    r.GetPoint(3, p);
    EXPECT_EQ(p.TimeStamp, 300u);
    EXPECT_EQ(p.TemperatureValue, 503.0f);
    EXPECT_EQ(p.TemperatureValue2, 503.0f);
    EXPECT_EQ(p.CurrentValue, float(4e-7));
    EXPECT_EQ(p.emissivity, 0.95f);
    TDataPointV2 raw;
    // GetPointV2 gives the record as stored, with its double cal of 7.
    r.GetPointV2(3, raw);
    EXPECT_EQ(raw.cal, 7.0);
    std::vector<TDataPointV3> run(5);
    // GetPoints returns how many records it copied.
    EXPECT_EQ(r.GetPoints(0, 5, run.data()), 5u);
    EXPECT_EQ(run[4].TemperatureValue, 504.0f);

    // Re-saving keeps the 80-byte data under a channel version of 2, and it reads back so.
    ASSERT_TRUE(saveRecording(dir.file("again.dat"), {channelOf(r, 1)}, {}));
    auto ini = readIni(dir.file("again.dat"));
    EXPECT_EQ(ini["global"]["dataVersion"], "3");
    // The global version is 3, while the channel keeps dataVersion=2, so its 80-byte records are
    // read as such again.
    EXPECT_EQ(ini["file 1"]["dataVersion"], "2");
    auto again = openRecording(dir.file("again.dat"));
    TDataPointV3 q{};
    again.channels.at(0).buffer->GetPoint(3, q);
    EXPECT_EQ(q.TemperatureValue, 503.0f);
}

TEST(Recording, BadInputNamesTheFileAndShowsWhatIsReadable) {
    struct Case {
        const char* name;
        std::string header;
        std::string bin;       // written as "b 0.bin"
        const char* errorPart; // "" = loads
        const char* warningPart;
        uint32_t readable;
    };
    // Time stamps 0..4; each loaded case checks that the last readable record has time stamp
    // readable − 1.
    std::string five;
    for (uint32_t i = 0; i < 5; ++i) {
        const auto p = reading(i);
        five.append(reinterpret_cast<const char*>(&p), 36);
    }
    // twenty, nineV2 and noise are all 720 bytes: 20 × 36 = 9 × 80 = 720, so a file's size cannot
    // tell its record size.
    std::string twenty, nineV2, noise;
    for (uint32_t i = 0; i < 20; ++i) {
        const auto p = reading(i);
        twenty.append(reinterpret_cast<const char*>(&p), 36);
    }
    for (uint32_t i = 0; i < 9; ++i) {
        const TDataPointV2 v2 = toV2(reading(i, 500.0f + float(i)));
        nineV2.append(reinterpret_cast<const char*>(&v2), 80);
    }
    uint32_t seed = 12345; // 720 bytes of noise: neither time stamps nor temperatures
    for (int i = 0; i < 720; ++i) {
        // A linear congruential step; the top byte of each state is one noise byte.
        seed = seed * 1103515245u + 12345u;
        noise += char(seed >> 24);
    }
    const std::string sec = "[global]\ndataVersion=3\n[file 0]\nname=b 0.bin\nsize=100\n";
    const Case cases[] = {
        {"complete", sec + "head=5\ncount=5\n", five, "", "", 5},
        {"truncated data file", sec + "head=5\ncount=5\n", five.substr(0, 36 * 3 + 10), "",
         "3 of 5 records", 3},
        {"missing data file", sec + "head=5\ncount=5\n", "", "does not exist", "", 0},
        {"head beyond the ring", sec + "head=500\ncount=5\n", five, "contradicts", "", 0},
        {"head and count disagree", sec + "head=4\ncount=5\n", five, "contradicts", "", 0},
        {"no name", "[global]\ndataVersion=3\n[file 0]\ncount=1\nhead=1\n", five, "names no data",
         "", 0},
        // The record size follows the file when the header gives no usable version.
        {"no version, 36-byte records", "[global]\n[file 0]\nname=b 0.bin\nhead=5\ncount=5\n", five,
         "", "", 5},
        {"version 3.0", "[global]\ndataVersion=3.0\n[file 0]\nname=b 0.bin\nhead=5\ncount=5\n",
         five, "", "dataVersion=3.0", 5},
        {"unparseable version, truncated",
         "[global]\ndataVersion=three\n[file 0]\nname=b 0.bin\nhead=5\ncount=5\n",
         five.substr(0, 36 * 4), "", "4 of 5 records", 4},
        // A file shorter than its header says that both record sizes divide: its records decide.
        {"unparseable version, short, 36-byte records",
         "[global]\ndataVersion=x\n[file 0]\nname=b 0.bin\nhead=30\ncount=30\nsize=100\n", twenty,
         "", "20 of 30 records", 20},
        {"unparseable version, short, 80-byte records",
         "[global]\ndataVersion=x\n[file 0]\nname=b 0.bin\nhead=30\ncount=30\nsize=100\n", nineV2,
         "", "9 of 30 records", 9},
        {"unparseable version, records of neither size",
         "[global]\ndataVersion=x\n[file 0]\nname=b 0.bin\nhead=30\ncount=30\nsize=100\n", noise,
         "read as neither", "", 0},
        {"global version 2, 36-byte records",
         "[global]\ndataVersion=2\n[file 0]\nname=b 0.bin\nhead=5\ncount=5\n", five, "",
         "read as version 3", 5},
        {"channel version 3, 80-byte records", sec + "head=5\ncount=5\ndataVersion=3\n",
         std::string(5 * 80, '\0'), "80-byte records", "", 0},
        {"channel version 2, 36-byte records", sec + "head=5\ncount=5\ndataVersion=2\n", five,
         "36-byte records", "", 0},
        {"unknown channel version", sec + "head=5\ncount=5\ndataVersion=7\n", five, "later version",
         "", 0},
        {"version 1", sec + "head=5\ncount=5\ndataVersion=1\n", five, "Invalid data version", "",
         0},
        {"not a channel number", "[global]\n[file x]\nname=b 0.bin\n", five, "not a channel", "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("b.dat", c.header);
        // An empty bin writes no data file, which is how the missing-file case is made.
        if (!c.bin.empty()) dir.write("b 0.bin", c.bin);
        std::string asked;
        OpenOptions opt;
        // The question is recorded and answered yes, so each error case returns with an error
        // entry instead of throwing ECancelled.
        opt.askContinue = [&](const std::string& m) {
            asked = m;
            return true;
        };
        auto rec = openRecording(dir.file("b.dat"), opt);
        // An error names the header, was put to askContinue, and leaves no channel.
        if (*c.errorPart) {
            ASSERT_EQ(rec.errors.size(), 1u);
            EXPECT_NE(rec.errors[0].find(c.errorPart), std::string::npos) << rec.errors[0];
            EXPECT_NE(rec.errors[0].find("b.dat"), std::string::npos) << rec.errors[0];
            EXPECT_NE(asked.find("Do you want to continue loading the file?"), std::string::npos);
            EXPECT_TRUE(rec.channels.empty());
        } else {
            ASSERT_TRUE(rec.errors.empty()) << rec.errors[0];
            ASSERT_EQ(rec.channels.size(), 1u);
            EXPECT_EQ(rec.channels[0].buffer->StoredCount(), c.readable);
            // loadNotice is empty exactly when there are no warnings.
            EXPECT_EQ(loadNotice(rec).empty(), rec.warnings.empty());
            if (*c.warningPart) {
                EXPECT_NE(loadNotice(rec).find(c.warningPart), std::string::npos);
                EXPECT_TRUE(std::any_of(rec.warnings.begin(), rec.warnings.end(),
                                        [&](const std::string& w) {
                                            return w.find(c.warningPart) != std::string::npos;
                                        }));
                // Each warning names the data file or the header.
                for (const std::string& w : rec.warnings)
                    EXPECT_TRUE(w.find("b 0.bin") != std::string::npos ||
                                w.find("b.dat") != std::string::npos)
                        << w;
            } else {
                EXPECT_TRUE(rec.warnings.empty()) << rec.warnings[0];
            }
            TDataPointV3 p{};
            // The truncated case has 3 × 36 + 10 = 118 bytes, so 3 whole records, the last of them
            // with time stamp 2.
            rec.channels[0].buffer->GetPoint(c.readable - 1, p);
            EXPECT_EQ(p.TimeStamp, c.readable - 1);
        }
    }
}

TEST(Recording, HeadersThatCannotBeOpened) {
    TempDir dir;
    dir.write("empty.dat", "");
    dir.write("later.dat", "[global]\ndataVersion=4\n[file 0]\nname=x.bin\n");
    dir.write("nodata.dat", "[global]\ndataVersion=3\n");
    ASSERT_EQ(::mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.dat"));
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"empty.dat", "No sections were found in the saved file: "},
        {"later.dat", "Pyrolog could not read this file because it was created with a later "
                      "version of Pyrolog.  Please contact customer support for an updated "
                      "version of Pyrolog."},
        {"nodata.dat", "did not contain any data to display."},
        {"missing.dat", "does not exist"},
        // Not waited on, not taken for an empty header.
        {"fifo.dat", "fifo.dat is a FIFO, not a regular file"},
        {"folder.dat", "folder.dat is a folder, not a regular file"},
    };
    // Each file must throw EDataError; returning normally counts as a failure, and the message
    // part is searched in what().
    for (auto c : cases) {
        try {
            openRecording(dir.file(c.file));
            ADD_FAILURE() << c.file;
        } catch (const EDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Saying no to "continue" stops the loading.
    dir.write("bad.dat", "[global]\n[file 0]\nname=none.bin\n");
    OpenOptions opt;
    opt.askContinue = [](const std::string&) { return false; };
    // Answering no turns the missing data file into ECancelled instead of an error entry.
    EXPECT_THROW(openRecording(dir.file("bad.dat"), opt), ECancelled);
}

TEST(Recording, InfoFigures) {
    TempDir dir;
    auto a = liveBuffer(dir, 100, 5, "a.bin");
    // A second buffer, built with true as its second argument, takes only the first 4 readings and
    // is saved as the virtual channel.
    auto v = std::make_unique<TDiskDataBuffer>(dir.file("v.bin"), true, 100, 50);
    for (uint32_t i = 0; i < 20; ++i) {
        const auto p = reading(i * 10, 100.0f + float(i));
        a->AddPoint(&p);
        if (i < 4) v->AddPoint(&p);
    }
    SaveChannel ca = channelOf(*a, 0), cv = channelOf(*v, 1);
    cv.isVirtual = true;
    // Only the first channel writes settings, so the single probe line reads "0: M7 serial 4711".
    ca.saveSettings = [](platform::TIniFileEx& h, int n) {
        h.WriteString("Settings " + std::to_string(n), "modelNumber", "M7");
        h.WriteString("Settings " + std::to_string(n), "serialNumber", "4711");
    };
    ASSERT_TRUE(saveRecording(dir.file("i.dat"), {ca, cv}, {}));
    const RecordingInfo info = recordingInfo(dir.file("i.dat"));
    ASSERT_EQ(info.channels.size(), 2u);
    ASSERT_EQ(info.probes.size(), 1u);
    EXPECT_EQ(info.probes[0], "0: M7 serial 4711");
    const ChannelInfo& c0 = info.channels[0];
    EXPECT_EQ(c0.records, 20u);
    EXPECT_EQ(c0.serial, "SN0");
    EXPECT_EQ(c0.firstTimeStamp, 0u);
    EXPECT_EQ(c0.lastTimeStamp, 190u);
    EXPECT_DOUBLE_EQ(c0.minTemp, 100.0);
    EXPECT_DOUBLE_EQ(c0.maxTemp, 119.0);
    // Temperatures 100..119 give a mean of (100 + 119) / 2 = 109.5; time stamps run 0..190 in
    // steps of 10.
    EXPECT_DOUBLE_EQ(c0.meanTemp, 109.5);
    EXPECT_TRUE(info.channels[1].isVirtual);
    // The virtual channel reports serial "virtual" rather than the SN1 its SaveChannel carries.
    EXPECT_EQ(info.channels[1].serial, "virtual");
    EXPECT_EQ(info.channels[1].records, 4u);
}

TEST(Recording, CommentEncoding) {
    // CRLF becomes "#&" and back, a trailing "#&" included; a lone LF is encoded so that it
    // decodes to a lone LF again.
    EXPECT_EQ(encodeComment("a\r\nb"), "a#&b");
    EXPECT_EQ(decodeComment("a#&b#&"), "a\r\nb\r\n");
    EXPECT_EQ(decodeComment(encodeComment("x\ny")), "x\ny");
}

TEST(Recording, AFailedSaveLeavesTheOlderHeaderInPlace) {
    TempDir dir;
    auto b = liveBuffer(dir, 100, 5);
    for (uint32_t i = 0; i < 20; ++i) {
        const auto p = reading(i);
        b->AddPoint(&p);
    }
    dir.write("r.dat", "[global]\ndataVersion=3\n");
    // The data file's name is taken by a folder: that rename fails after the copy is complete.
    fs::create_directories(dir.path() / "r 0.bin" / "x");
    // The save throws EDataError, and the older header is left as it was.
    EXPECT_THROW(saveRecording(dir.file("r.dat"), {channelOf(*b, 0)}, {}), EDataError);
    EXPECT_EQ(dir.read("r.dat"), "[global]\ndataVersion=3\n");
    fs::remove_all(dir.path() / "r 0.bin");
    // With the folder gone the same save succeeds, and no .tmp file of either attempt remains.
    ASSERT_TRUE(saveRecording(dir.file("r.dat"), {channelOf(*b, 0)}, {}));
    EXPECT_EQ(openRecording(dir.file("r.dat")).channels.at(0).buffer->StoredCount(), 20u);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST(Recording, StaleScratchFilesOfEndedProcessesAreRemoved) {
    TempDir dir;
    const std::string gone = "2147483000"; // beyond any process id in use
    const std::string alive = std::to_string(::getpid());
    // Each removed name carries the ended process's id, in a probe scratch file or in a save's
    // numbered temporary.
    const std::vector<std::string> removed = {
        "Probe 1 data." + gone + ".bin", "SN7_data." + gone + ".bin",
        "no probe 42." + gone + ".bin", "r.dat." + gone + ".3.tmp", "r 0.bin." + gone + ".0.tmp"};
    // Kept are the running process's files and names outside those forms: a letter where a probe
    // number stands, another extension, or no process id.
    const std::vector<std::string> kept = {
        "Probe 1 data." + alive + ".bin", "r.dat." + alive + ".1.tmp", "2024 run." + gone + ".bin",
        "Probe x data." + gone + ".bin",  "notes." + gone + ".txt",    "prb.ini"};
    for (const auto& f : removed)
        dir.write(f, "x");
    for (const auto& f : kept)
        dir.write(f, "x");
    // The call returns one entry per removed file.
    EXPECT_EQ(removeStaleScratchFiles(dir.str()).size(), removed.size());
    for (const auto& f : removed)
        EXPECT_FALSE(fs::exists(dir.file(f))) << f;
    for (const auto& f : kept)
        EXPECT_TRUE(fs::exists(dir.file(f))) << f;
}

// A ring that overwrote more records than 32 bits count (25 days at 1000 readings a second is
// 2^31): the count survives opening and saving again, and the records read as before.
TEST(Recording, DroppedCountsBeyondThirtyTwoBits) {
    TempDir dir;
    std::string ten;
    for (uint32_t i = 0; i < 10; ++i) {
        const auto p = reading(i);
        ten.append(reinterpret_cast<const char*>(&p), 36);
    }
    dir.write("big 0.bin", ten);
    // head = tail = 5 with count = size = 10 is a full ring whose oldest record is in slot 5, and
    // 6000000005 exceeds 2^32 = 4294967296.
    dir.write("big.dat", "[global]\ndataVersion=3\nmsPerPoint=1\n[file 0]\nname=big 0.bin\n"
                         "head=5\ntail=5\ncount=10\nsize=10\npointsDropped=6000000005\n");
    auto rec = openRecording(dir.file("big.dat"));
    ASSERT_EQ(rec.channels.size(), 1u) << (rec.errors.empty() ? "" : rec.errors[0]);
    TDiskDataBuffer& b = *rec.channels[0].buffer;
    EXPECT_EQ(b.PointsDropped(), 6000000005u);
    TDataPointV3 p{};
    // After SaveWrapAnchor, GetPointSucc(0) reads the oldest record, time stamp 5.
    b.SaveWrapAnchor();
    b.GetPointSucc(0, p);
    EXPECT_EQ(p.TimeStamp, 5u) << "the oldest record, at the tail";
    EXPECT_EQ(recordingInfo(dir.file("big.dat")).channels.at(0).pointsDropped, 6000000005u);

    ASSERT_TRUE(saveRecording(dir.file("again.dat"), {channelOf(b, 0)}, {}));
    EXPECT_EQ(readIni(dir.file("again.dat"))["file 0"]["pointsDropped"], "6000000005");

    // A count that is no count reads as 0, with a warning naming the header.
    dir.write("bad.dat", "[global]\ndataVersion=3\n[file 0]\nname=big 0.bin\nhead=5\ntail=5\n"
                         "count=10\nsize=10\npointsDropped=-3\n");
    // -3 is no count: it reads as 0 and leaves a warning naming bad.dat.
    const auto bad = openRecording(dir.file("bad.dat"));
    ASSERT_EQ(bad.channels.size(), 1u);
    EXPECT_EQ(bad.channels[0].buffer->PointsDropped(), 0u);
    ASSERT_FALSE(bad.warnings.empty());
    EXPECT_NE(bad.warnings[0].find("bad.dat"), std::string::npos) << bad.warnings[0];
}

// The time between records is one a recording can have (1 ms to 14 days) or 0 (unknown); anything
// else reads as unknown with a warning naming the header and the value, for the recording and for
// each channel alike, and never reaches the viewer's time base as it stands.
TEST(Recording, TimeBetweenRecordsOutsideAnyRateIsWarnedAndReplaced) {
    TempDir dir;
    std::string two;
    // Two records, with time stamps 0 and 20.
    for (uint32_t i = 0; i < 2; ++i) {
        const auto p = reading(i * 20);
        two.append(reinterpret_cast<const char*>(&p), 36);
    }
    dir.write("r 0.bin", two);
    // Accepted are 1 ms up to 1209600000 ms = 14 × 86400 × 1000, and 0; anything else becomes 0
    // with a warning quoting the value as printed (1e300 shows as 1e+300), and nan falls back to
    // the default of 10.
    const struct {
        const char* value;
        float used;
        const char* warning; // "" = none
    } cases[] = {
        {"20", 20, ""},
        {"1", 1, ""},
        {"1209600000", 1209600000, ""},
        {"0", 0, ""},
        {"1e-40", 0, "is 1e-40, outside"},
        {"-5", 0, "is -5, outside"},
        {"0.5", 0, "is 0.5, outside"},
        {"1e300", 0, "is 1e+300, outside"},
        {"1209600001", 0, "is 1209600001, outside"},
        // Not a number at all: the default, as for a missing key.
        {"nan", 10, "msPerPoint=nan is not a valid value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        dir.write("r.dat", std::string("[global]\ndataVersion=3\nmsPerPoint=") + c.value +
                               "\n[file 0]\nname=r 0.bin\nhead=2\ncount=2\nsize=3\n");
        const auto rec = openRecording(dir.file("r.dat"));
        ASSERT_EQ(rec.channels.size(), 1u) << (rec.errors.empty() ? "" : rec.errors[0]);
        // The recording and its channel buffer both hold the value used.
        EXPECT_EQ(rec.msPerPoint, c.used);
        EXPECT_EQ(rec.channels[0].buffer->msPerPoint, c.used);
        const std::string notice = loadNotice(rec);
        if (*c.warning) {
            EXPECT_NE(notice.find(c.warning), std::string::npos) << notice;
            EXPECT_NE(notice.find(dir.file("r.dat")), std::string::npos) << notice;
        } else {
            EXPECT_EQ(notice, "");
        }
        // recordingInfo applies the same rule.
        EXPECT_EQ(recordingInfo(dir.file("r.dat")).msPerPoint, c.used);
    }
}

// A save onto a disk without room (for the data, or for the header after it) fails with the
// system's reason and leaves nothing there; the readings stay in the scratch file, and a save
// elsewhere takes them.
TEST(Recording, ASaveOntoAFullDiskFailsAndKeepsTheReadings) {
    // 4000 records are 144000 bytes, more than the 64 KiB left, so the data fails; 100 records are
    // 3600 bytes, which fit in 4096, so there it is the header that fails.
    const struct {
        const char* name;
        uint32_t records;
        uintmax_t leave; // bytes left free on the disk
        const char* says;
    } cases[] = {
        {"no room for the data", 4000, 64 * 1024, "No space left on device"},
        {"no room for the header", 100, 4096, "could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallDisk disk(256);
        // Without a mountable small disk the case is skipped, with the reason.
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        disk.fill(c.leave);
        TempDir dir;
        auto b = liveBuffer(dir, 10000, 100);
        for (uint32_t i = 0; i < c.records; ++i) {
            const auto p = reading(i);
            b->AddPoint(&p);
        }
        try {
            saveRecording(disk.file("r.dat"), {channelOf(*b, 0)}, {});
            ADD_FAILURE() << "saved onto a full disk";
        } catch (const EDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Only the filler file stays on the disk: the failed save removed everything it wrote.
        for (const auto& e : fs::directory_iterator(disk.str()))
            EXPECT_EQ(e.path().filename(), "filler") << "left behind";
        // The readings are still in the live buffer, and a save into the test folder takes all of
        // them.
        EXPECT_EQ(b->StoredCount(), c.records);
        ASSERT_TRUE(saveRecording(dir.file("r.dat"), {channelOf(*b, 0)}, {}));
        EXPECT_EQ(openRecording(dir.file("r.dat")).channels.at(0).buffer->StoredCount(), c.records);
    }
}

// A process killed during a save over an older recording, once the new data files had their
// names and before the new header took its own: the older header still reads its own data, not
// the new run's. The next save replaces the recording, and the older channel files that the new
// header does not name go.
TEST(Recording, AKilledSaveNeverPairsAHeaderWithAnotherRunsData) {
    TempDir dir;
    auto a0 = liveBuffer(dir, 100, 5, "a0.bin");
    auto a1 = liveBuffer(dir, 100, 5, "a1.bin");
    auto fresh = liveBuffer(dir, 100, 5, "b.bin");
    for (uint32_t i = 0; i < 20; ++i) {
        const auto p = reading(i, 100.0f + float(i)), q = reading(i, 200.0f + float(i));
        a0->AddPoint(&p);
        a1->AddPoint(&q);
        if (i < 7) {
            const auto r = reading(i, 900.0f + float(i));
            fresh->AddPoint(&r);
        }
    }
    // The older recording: two channels, with temperatures from 100 and from 200.
    ASSERT_TRUE(saveRecording(dir.file("r.dat"), {channelOf(*a0, 0), channelOf(*a1, 1)}, {}));
    fresh->EndRun();      // nothing staged: the child writes no scratch file of the parent's
    std::fflush(nullptr); // the child must not print what the parent has buffered
    const pid_t child = fork();
    if (child == 0) {
        // The child saves fresh with a final callback that ends it with status 0; reaching
        // _exit(1) means the save returned without calling it.
        saveRecording(dir.file("r.dat"), {channelOf(*fresh, 0)}, {}, {}, [] { _exit(0); });
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 0 shows the child stopped inside the save, at the callback.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended before the header";

    auto first = [](const OpenedChannel& c) {
        TDataPointV3 p{};
        c.buffer->GetPoint(0, p);
        return p.TemperatureValue;
    };
    // The older header still opens both channels with their own first temperatures, 100 and 200,
    // not fresh's 900.
    const OpenedRecording older = openRecording(dir.file("r.dat"));
    ASSERT_EQ(older.channels.size(), 2u);
    EXPECT_TRUE(older.errors.empty() && older.warnings.empty());
    EXPECT_EQ(older.channels[0].buffer->StoredCount(), 20u);
    EXPECT_EQ(first(older.channels[0]), 100.0f);
    EXPECT_EQ(first(older.channels[1]), 200.0f);

    // A completed save replaces the recording with fresh's 7 records.
    ASSERT_TRUE(saveRecording(dir.file("r.dat"), {channelOf(*fresh, 0)}, {}));
    const OpenedRecording newer = openRecording(dir.file("r.dat"));
    ASSERT_EQ(newer.channels.size(), 1u);
    EXPECT_EQ(newer.channels[0].buffer->StoredCount(), 7u);
    EXPECT_EQ(first(newer.channels[0]), 900.0f);
    std::vector<std::string> recordingFiles;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("r", 0) == 0)
            recordingFiles.push_back(e.path().filename().string());
    std::sort(recordingFiles.begin(), recordingFiles.end());
    // Of the files beginning with r, only the new header and its data file, named r 0 (2).bin,
    // remain.
    EXPECT_EQ(recordingFiles, (std::vector<std::string>{"r 0 (2).bin", "r.dat"}))
        << "r 0.bin and r 1.bin went";
}
