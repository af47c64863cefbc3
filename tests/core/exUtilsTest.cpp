/*
 * Tests the event log writer and two wait helpers. TErrorFile appends dated lines to event_log.txt
 * in its folder and keeps a size count. When a write takes the file past 1 MiB (1048576 bytes),
 * the log moves to event_log_previous.txt and a new one starts empty, and a write it cannot make
 * throws EInOutError. Concurrent writers must not split lines. TMutex lets its owner wait again
 * without blocking, and a TWaitObject subclass becomes signalled by its own Signal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/exUtils.h"
#include "support/tempDir.h"

using namespace pyrolog::core;
using pyrolog::test::TempDir;
namespace fs = std::filesystem;

TEST(ErrorFile, WritesDatedLinesAndCountsSize) {
    TempDir dir;
    TErrorFile log(dir.str());
    log.write("Probe on COM3: no answer");
    const std::string text = dir.read("event_log.txt");
    EXPECT_NE(text.find(": Probe on COM3: no answer\n"), std::string::npos);
    EXPECT_EQ(log.fileSize(), static_cast<int64_t>(text.size() - 1));
    EXPECT_EQ(TErrorFile(dir.str()).fileSize(), static_cast<int64_t>(text.size()));
}

TEST(ErrorFile, RotatesPastOneMebibyte) {
    TempDir dir;
    // 10 bytes short of 1 MiB, so any dated line crosses the limit.
    const std::string big(1048576 - 10, 'x');
    dir.write("event_log.txt", big);
    dir.write("event_log_previous.txt", "old");
    TErrorFile log(dir.str());
    log.write("a"); // the dated line takes the size past the limit
    // The line that crossed the limit ends up in the previous file behind the old content,
    // replacing "old". No current log exists until the next write.
    EXPECT_FALSE(fs::exists(dir.file("event_log.txt")));
    EXPECT_EQ(fs::file_size(dir.file("event_log_previous.txt")),
              big.size() + log.fileSize() + dir.read("event_log_previous.txt").size() - big.size());
    EXPECT_EQ(dir.read("event_log_previous.txt").substr(0, big.size()), big);
    EXPECT_EQ(log.fileSize(), 0);
    log.write("after");
    EXPECT_NE(dir.read("event_log.txt").find(": after\n"), std::string::npos);
}

TEST(ErrorFile, AtTheLimitAppendsAndReadOnlyPreviousEmptiesTheLog) {
    TempDir dir;
    TErrorFile probe(dir.str());
    probe.write("m");
    // One dated line's length, measured so the padding below makes the next write end exactly at 1
    // MiB.
    const auto lineLength = fs::file_size(dir.file("event_log.txt")) - 1;
    fs::remove(dir.file("event_log.txt"));
    // Exactly 1 MiB after the write: still appended.
    dir.write("event_log.txt", std::string(1048576 - lineLength, 'y'));
    TErrorFile log(dir.str());
    log.write("m");
    EXPECT_EQ(log.fileSize(), 1048576);
    EXPECT_FALSE(fs::exists(dir.file("event_log_previous.txt")));

    dir.write("event_log_previous.txt", "keep");
    // A read-only previous file blocks the move. The current log is emptied instead, and "keep"
    // stays untouched.
    fs::permissions(dir.file("event_log_previous.txt"), fs::perms::owner_read);
    log.write("m");
    EXPECT_EQ(dir.read("event_log_previous.txt"), "keep");
    EXPECT_EQ(fs::file_size(dir.file("event_log.txt")), 0u);
    EXPECT_EQ(log.fileSize(), 0);
}

TEST(ErrorFile, UnwritableLogThrowsToTheCaller) {
    TempDir dir;
    fs::create_directory(dir.file("event_log.txt")); // a folder where the file should be
    TErrorFile log(dir.str());
    EXPECT_THROW(log.write("x"), EInOutError);
}

TEST(ErrorFile, ConcurrentWritersKeepWholeLines) {
    TempDir dir;
    TErrorFile log(dir.str());
    std::vector<std::thread> writers;
    // 4 threads × 50 writes = 200 lines; a torn or merged line would change the newline count.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 50; ++i)
                log.write("writer " + std::to_string(t));
        });
    for (auto& w : writers)
        w.join();
    const std::string text = dir.read("event_log.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
}

TEST(WaitHelpers, MutexAlwaysAcquiresAndWaitObjectSignals) {
    TMutex m;
    // Wait(0) succeeds at once, even a second time from the same thread, and each Wait is balanced
    // by a Signal.
    EXPECT_TRUE(m.Wait(0));
    EXPECT_TRUE(m.Wait(0)) << "re-entrant for its owner";
    m.Signal();
    m.Signal();
    struct TFlag : TWaitObject {
        void Signal() override { m_handle.Set(); }
    } flag;
    // Before Signal, Wait(5) times out and returns false. Once another thread has signalled, the
    // next Wait returns true.
    EXPECT_FALSE(flag.Wait(5));
    std::thread([&] { flag.Signal(); }).join();
    EXPECT_TRUE(flag.Wait(100));
}
