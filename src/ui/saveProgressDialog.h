#pragma once
#include <QDialog>
#include <string>

#include "app/saveProgress.h"

class QPlainTextEdit;

namespace pyrolog::ui {

// Runs a save with the progress window "Saving file..." and its Cancel; returns once the worker
// has ended. The window is modal to `parent`; the main thread keeps serving events meanwhile.
app::SaveOutcome saveWithProgress(QWidget* parent, app::SaveJob::Save save);

// File/Annotation...: edits the recording's annotation; Cancel keeps the text it had on showing.
class AnnotationDialog : public QDialog {
public:
    explicit AnnotationDialog(QWidget* parent = nullptr);
    // Shows the window on `annotation` (lines joined by "\r\n"); true when OK changed it.
    bool edit(std::string& annotation);

    QPlainTextEdit* editor = nullptr;
};

} // namespace pyrolog::ui
