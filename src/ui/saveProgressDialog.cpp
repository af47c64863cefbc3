/*
 * Runs a SaveJob on its worker while a nested event loop keeps the interface responsive. A 50 ms
 * poll moves the progress bar, passes a cancel request on to the job and leaves the loop once the
 * job reports finished. The file also holds the annotation editor, which converts text to and from
 * the editor's form and reports a change only when OK produced text that differs.
 */
#include "ui/saveProgressDialog.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QVBoxLayout>

namespace pyrolog::ui {

app::SaveOutcome saveWithProgress(QWidget* parent, app::SaveJob::Save save) {
    app::SaveJob job(std::move(save));
    QProgressDialog progress("Saving file...", "Cancel", 0, 100, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // With auto close and auto reset off, reaching 100 neither hides nor resets the window before
    // the job itself reports finished; it is closed explicitly after the loop.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    progress.show();

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // After a cancel the bar stops moving, but the loop keeps polling until the job reports
        // that it has finished.
        if (progress.wasCanceled())
            job.cancel();
        else
            progress.setValue(job.percent());
        if (job.finished()) loop.quit();
    });
    // Cancel only asks: the copy stops at its next block, and the loop waits for that.
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] { job.cancel(); });
    job.start();
    poll.start();
    // exec() returns only when a poll tick sees the job finished, so result() is read from a job
    // that has ended.
    loop.exec();
    poll.stop();
    progress.close();
    return job.result();
}

AnnotationDialog::AnnotationDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Annotation");
    editor = new QPlainTextEdit(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(editor, 1);
    layout->addWidget(buttons);
    resize(480, 300);
}

bool AnnotationDialog::edit(std::string& annotation) {
    editor->setPlainText(QString::fromStdString(app::annotationForEditor(annotation)));
    if (exec() != QDialog::Accepted) return false;
    const std::string edited = app::annotationFromEditor(editor->toPlainText().toStdString());
    // Pressing OK without changing anything also returns false and leaves the caller's text
    // untouched.
    if (edited == annotation) return false;
    annotation = edited;
    return true;
}

} // namespace pyrolog::ui
