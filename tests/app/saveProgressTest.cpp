// The save worker's outcomes and the annotation's line breaks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/saveProgress.h"
#include "data/recording.h"
#include "support/tempDir.h"

using namespace pyrolog;
using app::SaveOutcome;

namespace {

// result() is read first and finished() is then expected true, so the outcome is only read once
// the worker is done.
TEST(SaveJob, EndsSavedEmptyFailedOrCancelled) {
    test::TempDir dir;
    struct Case {
        const char* what;
        app::SaveJob::Save save;
        SaveOutcome::TKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"saved", [](auto& p) { return p(100); }, SaveOutcome::saved, ""},
        {"nothing to save",
         [&](auto& p) { return data::saveRecording(dir.file("x.dat"), {}, {}, p); },
         SaveOutcome::noData, ""},
        {"failed", [](auto&) -> bool { throw data::EDataError("CopyFile error."); },
         SaveOutcome::failed, "CopyFile error."},
    };
    for (const Case& c : cases) {
        app::SaveJob job(c.save);
        job.start();
        const SaveOutcome out = job.result();
        EXPECT_TRUE(job.finished()) << c.what;
        EXPECT_EQ(out.kind, c.kind) << c.what;
        EXPECT_EQ(out.message, c.message) << c.what;
    }

    // A copy that goes on until told to stop ends cancelled, with the last percentage kept.
    app::SaveJob job([](const data::TProgressCallback& p) -> bool {
        // Reports 37 every millisecond until the callback returns false, then throws ECancelled.
        for (;;) {
            if (!p(37)) throw data::ECancelled("cancelled");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    job.start();
    // Waiting for 37 makes sure the cancel lands while the copy is running, not before it starts.
    while (job.percent() != 37)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(job.finished());
    job.cancel();
    EXPECT_EQ(job.result().kind, SaveOutcome::cancelled);
}

// The store keeps CRLF and the editor uses LF. Text from the editor keeps its CRLF through
// encodeComment and decodeComment.
TEST(Annotation, LineBreaksBetweenStoreAndEditor) {
    EXPECT_EQ(app::annotationForEditor("furnace 3\r\nlid open"), "furnace 3\nlid open");
    EXPECT_EQ(app::annotationFromEditor("furnace 3\nlid open"), "furnace 3\r\nlid open");
    EXPECT_EQ(data::decodeComment(data::encodeComment(app::annotationFromEditor("a\nb"))),
              "a\r\nb");
}

} // namespace
