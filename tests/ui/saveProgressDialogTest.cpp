// File/Save's progress window with Cancel, and the annotation window's Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui/saveProgressDialog.h"
#include "ui/uiTestApp.h"

using namespace pyrolog;

namespace {

// The handler clicks the progress window's Cancel button while the save runs. Progress reports
// then return false, and the body ends by throwing, which the call reports as cancelled.
TEST(SaveProgress, CancelStopsTheCopyAndTheWindowStaysResponsive) {
    QWidget main;
    main.show();
    std::atomic<int> calls{0};
    QString label;
    test::onNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QProgressDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        label = dlg->labelText();
        // Presses the first push button captioned "Cancel" among the dialog's children.
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->text() == "Cancel") b->click();
    });
    const app::SaveOutcome out = ui::saveWithProgress(&main, [&](const data::TProgressCallback& p) {
        for (int i = 0; i < 5000; ++i) { // ends by itself should Cancel never arrive
            ++calls;
            // i % 100 keeps each report within 0..99. A false return from the callback is the
            // cancel signal.
            if (!p(i % 100)) throw data::ECancelled("cancelled");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    });
    EXPECT_EQ(out.kind, app::SaveOutcome::cancelled);
    EXPECT_EQ(label, "Saving file...");
    EXPECT_GT(calls.load(), 0);
}

// With no handler, the body reports 0, 25, 50, 75 and 100 and returns true. The outcome is saved
// and no modal window is left open.
TEST(SaveProgress, FinishedSaveClosesTheWindow) {
    const app::SaveOutcome out =
        ui::saveWithProgress(nullptr, [](const data::TProgressCallback& p) {
            for (int i = 0; i <= 100; i += 25)
                p(i);
            return true;
        });
    EXPECT_EQ(out.kind, app::SaveOutcome::saved);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The editor shows CRLF line ends as LF. Cancel returns false and leaves the string untouched; Ok
// returns true and writes the text back with CRLF line ends.
TEST(AnnotationWindow, CancelKeepsTheTextOkStoresIt) {
    ui::AnnotationDialog dlg;
    std::string annotation = "run 1\r\nsteel";
    test::onNextModal([&](QWidget*) {
        EXPECT_EQ(dlg.editor->toPlainText(), "run 1\nsteel");
        dlg.editor->setPlainText("changed");
        dlg.reject();
    });
    EXPECT_FALSE(dlg.edit(annotation));
    EXPECT_EQ(annotation, "run 1\r\nsteel");

    test::onNextModal([&](QWidget*) {
        EXPECT_EQ(dlg.editor->toPlainText(), "run 1\nsteel") << "the text it had on showing";
        dlg.editor->setPlainText("run 2\nslab");
        dlg.accept();
    });
    EXPECT_TRUE(dlg.edit(annotation));
    EXPECT_EQ(annotation, "run 2\r\nslab");
}

} // namespace
