// The readings of a run whose program ended unsaved: scratch files of a process that is gone are
// found, read in time order across the ring's wrap, and saved as a recording that opens again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "data/fileUtils.h"
#include "data/recording.h"
#include "data/scratchRecovery.h"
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
    data::TOpenedRecording rec = data::openRecording(dir.file("recovered.dat"));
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

} // namespace
