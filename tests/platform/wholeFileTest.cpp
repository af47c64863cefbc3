// Files read whole: regular files within the ceiling of their kind, and the reason for anything
// else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

#include "platform/iniFileEx.h"
#include "platform/wholeFile.h"
#include "support/tempDir.h"

using namespace pyrolog::platform;
using pyrolog::test::TempDir;

namespace {

constexpr FileKind calibration{"a calibration file", 2 + 0xFFFF};

TEST(WholeFile, RefusesWhatIsNoFileOfItsKindWithTheReason) {
    TempDir dir;
    dir.write("cal.bin", std::string(calibration.maxBytes, 'c'));
    dir.write("over.bin", std::string(calibration.maxBytes + 3, 'c'));
    dir.write("huge.bin", "");
    std::filesystem::resize_file(dir.file("huge.bin"), 300u << 20); // sparse: costs no disk
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink(dir.file("cal.bin"), dir.file("link.bin"));
    const struct {
        std::string path;
        TWholeFile result;
        std::string message; // the whole message, or its end after the path
    } cases[] = {
        {dir.file("cal.bin"), TWholeFile::ok, ""},
        {dir.file("link.bin"), TWholeFile::ok, ""},
        {dir.file("huge.bin"), TWholeFile::tooLarge,
         "The file " + dir.file("huge.bin") + " is 300 MB; a calibration file is at most 64 KB"},
        // Sizes that read the same in KB are given in bytes.
        {dir.file("over.bin"), TWholeFile::tooLarge,
         "The file " + dir.file("over.bin") +
             " is 65540 bytes; a calibration file is at most 65537 bytes"},
        // Neither waits for a writer nor reads for ever.
        {dir.file("fifo"), TWholeFile::notRegular,
         "The file " + dir.file("fifo") + " is a FIFO, not a regular file"},
        {"/dev/zero", TWholeFile::notRegular, "The file /dev/zero is a device, not a regular file"},
        {dir.file("folder"), TWholeFile::notRegular,
         "The file " + dir.file("folder") + " is a folder, not a regular file"},
        {dir.file("none"), TWholeFile::cannotOpen,
         "Cannot open file " + dir.file("none") + ": No such file or directory"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bytes = "old", error = "old";
        EXPECT_EQ(readWholeFile(c.path, calibration, bytes, error), c.result);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(bytes.size(), c.result == TWholeFile::ok ? calibration.maxBytes : 0u);
        if (c.result == TWholeFile::ok) continue;
        try {
            (void)readWholeFile(c.path, calibration);
            ADD_FAILURE() << "not refused";
        } catch (const WholeFileError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.reason(), c.result);
            // The same reason about "the file", for messages that name it already.
            EXPECT_EQ(e.withoutPath().find(c.path), std::string::npos) << e.withoutPath();
        }
    }
    // The 300 MB file was refused by its size, not read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(WholeFile, SizesReadAsAPersonWouldSayThem) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},   {1, "1 byte"},           {1023, "1023 bytes"},   {1024, "1.0 KB"},
        {65537, "64 KB"}, {1536u << 10, "1.5 MB"}, {300u << 20, "300 MB"}, {5ull << 30, "5.0 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(sizeText(bytes), text) << bytes;
}

// A settings file past the ceiling is not read, and a write to it does not replace it.
TEST(WholeFile, AnIniFileOfItsKindIsReadWithinItsCeiling) {
    TempDir dir;
    dir.write("p.ini", "[Parameters]\nRate=5\n");
    TIniFileEx small(dir.file("p.ini"), FileKind{"a parameter file", 8});
    EXPECT_EQ(small.ReadInteger("Parameters", "Rate", -1), -1);
    const auto warnings = small.takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("a parameter file is at most 8 bytes"), std::string::npos)
        << warnings[0];
    EXPECT_FALSE(small.WriteInteger("Parameters", "Rate", 6));
    // A batch over text the caller read reads that text, not the file.
    TIniFileEx ini(dir.file("p.ini"));
    ini.BeginBatch("[Parameters]\nRate=7\n");
    EXPECT_EQ(ini.ReadInteger("Parameters", "Rate", -1), 7);
    EXPECT_TRUE(ini.EndBatch());
    EXPECT_EQ(dir.read("p.ini"), "[Parameters]\nRate=5\n");
}

} // namespace
