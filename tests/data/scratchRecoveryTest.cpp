// The readings of a run whose program ended unsaved: scratch files of a process that is gone are
// found, read in time order across the ring's wrap, and saved as a recording that opens again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "data/DataBuffer.h"
#include "data/fileUtils.h"
#include "data/recording.h"
#include "data/scratchRecovery.h"
#include "platform/iniFileEx.h"
#include "support/tempDir.h"

using namespace pyrolog;

namespace {

// A process id that was in use and is gone now.
long deadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return long(child);
}

void writeRecords(const std::string& path, const std::vector<uint32_t>& stamps) {
    std::ofstream out(path, std::ios::binary);
    for (uint32_t t : stamps) {
        core::TDataPointV3 p{};
        p.TimeStamp = t;
        p.TemperatureValue = 1000.0f + float(t) / 100.0f;
        out.write(reinterpret_cast<const char*>(&p), sizeof p);
    }
}

TEST(ScratchRecovery, AGoneProcessRunIsSavedInTimeOrder) {
    test::TempDir dir;
    const std::string pid = std::to_string(deadPid());
    // A ring that wrapped: the newest records sit before the oldest.
    writeRecords(dir.file("Probe 1 data." + pid + ".bin"), {300, 400, 0, 100, 200});
    writeRecords(dir.file("Probe 2 data." + pid + ".bin"), {0, 100});
    writeRecords(dir.file("Probe 3 data." + std::to_string(::getpid()) + ".bin"), {0}); // ours
    dir.write("notes.bin", "not a scratch file");

    const auto files = data::staleScratchFiles(dir.str());
    ASSERT_EQ(files.size(), 2u);
    const auto first = data::readScratchRecords(files[0]);
    ASSERT_EQ(first.size(), 5u);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].TimeStamp, uint32_t(i * 100));

    std::string error;
    ASSERT_TRUE(data::saveRecoveredRun(files, dir.file("recovered.dat"), error)) << error;
    data::OpenedRecording rec = data::openRecording(dir.file("recovered.dat"));
    ASSERT_EQ(rec.channels.size(), 2u);
    EXPECT_EQ(rec.channels[0].probeDesc, "Probe 1 data");
    EXPECT_EQ(rec.channels[0].buffer->count, 5u);
    core::TDataPointV3 p{};
    rec.channels[0].buffer->GetPoint(4, p);
    EXPECT_EQ(p.TimeStamp, 400u);
    EXPECT_FLOAT_EQ(p.TemperatureValue, 1004.0f);
    EXPECT_EQ(rec.channels[1].buffer->count, 2u);

    // Files without readings give a clear refusal, nothing written.
    dir.write("empty.bin", "");
    EXPECT_FALSE(data::saveRecoveredRun({dir.file("empty.bin")}, dir.file("none.dat"), error));
    EXPECT_FALSE(error.empty());
}

// A process killed during a run leaves its scratch ring (wrapped here) with the description of
// its run beside it: recovery lists the run and saves it with the probe's name, link, settings,
// colours, start and rate, its records in time order.
TEST(ScratchRecovery, ADescribedRunIsRestoredAsTheProbesOwn) {
    test::TempDir dir;
    std::fflush(nullptr); // the child must not print what the parent has buffered
    const pid_t child = fork();
    if (child == 0) {
        data::TDiskDataBuffer b(data::scratchFileName(dir.str(), true, "COM3", 2), false, 10, 10);
        b.StartTime = data::encodeDateTime(2024, 3, 5, 7, 8, 9);
        data::SaveChannel c;
        c.index = 2;
        c.buffer = &b;
        c.serial = "SN7";
        c.probeDesc = "Furnace";
        c.port = "COM3";
        c.colors = {11, 12, 13, 14, 15};
        c.saveSettings = [](platform::TIniFileEx& h, int n) {
            h.WriteString("Settings " + std::to_string(n), "modelNumber", "M7");
        };
        data::describeScratchRun(c, 100);
        for (uint32_t i = 0; i < 15; ++i) {
            core::TDataPointV3 p{};
            p.TimeStamp = i * 100;
            p.TemperatureValue = 1000.0f + float(i);
            b.AddPoint(&p);
        }
        b.flushStaged();
        _exit(0); // as a kill: nothing is cleaned up
    }
    waitpid(child, nullptr, 0);

    const auto runs = data::leftRuns(dir.str());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].pid, long(child));
    EXPECT_EQ(runs[0].started, "2024-03-05 07:08:09");
    ASSERT_EQ(runs[0].channels.size(), 1u);
    EXPECT_EQ(runs[0].channels[0].probe, "Furnace");
    EXPECT_EQ(runs[0].channels[0].port, "COM3");
    EXPECT_EQ(runs[0].channels[0].records, 10u);

    std::string error;
    ASSERT_TRUE(data::saveRecoveredRun({runs[0].channels[0].scratchFile}, dir.file("r.dat"), error))
        << error;
    const data::RecordingInfo info = data::recordingInfo(dir.file("r.dat"));
    ASSERT_EQ(info.channels.size(), 1u) << (info.errors.empty() ? "" : info.errors[0]);
    const data::ChannelInfo& ch = info.channels[0];
    EXPECT_EQ(ch.index, 2);
    EXPECT_EQ(ch.probeDesc, "Furnace");
    EXPECT_EQ(ch.serial, "SN7");
    EXPECT_EQ(ch.port, "COM3");
    EXPECT_EQ(ch.settings, "M7");
    EXPECT_EQ(ch.startTime, "2024-03-05 07:08:09");
    EXPECT_EQ(ch.msPerPoint, 100.0);
    EXPECT_EQ(ch.records, 10u);
    EXPECT_EQ(ch.pointsDropped, 5u) << "the five readings before the oldest kept";
    EXPECT_EQ(ch.firstTimeStamp, 500u);
    EXPECT_EQ(ch.lastTimeStamp, 1400u);
    const data::OpenedRecording rec = data::openRecording(dir.file("r.dat"));
    EXPECT_EQ(rec.channels.at(0).colors, (std::array<int32_t, 5>{11, 12, 13, 14, 15}));

    data::discardLeftRun(runs[0]);
    EXPECT_TRUE(data::leftRuns(dir.str()).empty());
    EXPECT_FALSE(
        std::filesystem::exists(data::scratchDescriptionPath(runs[0].channels[0].scratchFile)));
}

} // namespace
