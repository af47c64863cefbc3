/*
 * Presents the operation window as the view of a TProbeOperationStatus that it owns. The status,
 * created last with this dialog as its view, drives the caption, the progress bar, the modal run
 * (showModal) and its end (closeWindow). Those two methods translate ModalResult to and from
 * QDialog result codes, so mrOk, mrAbort and mrCancel come back out of exec() as they went in.
 */
#include "ui/probeOperationDialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

namespace pyrolog::ui {

namespace {

// QDialog's own codes are 0 (rejected) and 1 (accepted); the time-out is neither.
constexpr int abortCode = 3;

} // namespace

ProbeOperationDialog::ProbeOperationDialog(QWidget* parent, int firstTimeoutMs) : QDialog(parent) {
    setWindowTitle("Operation In Progress");
    setModal(true);
    operationLabel = new QLabel(this);
    QFont f = operationLabel->font();
    f.setPointSize(21);
    operationLabel->setFont(f);
    operationLabel->setAlignment(Qt::AlignCenter);
    Progress = new QProgressBar(this);
    Progress->setRange(0, 100);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(operationLabel);
    layout->addWidget(Progress);
    setMinimumWidth(420);
    // Created last, once the label and bar that the view methods write to exist.
    m_status = std::make_unique<app::TProbeOperationStatus>(*this, firstTimeoutMs);
}

ProbeOperationDialog::~ProbeOperationDialog() = default;

void ProbeOperationDialog::setCaption(const std::string& text) {
    operationLabel->setText(QString::fromStdString(text));
}

void ProbeOperationDialog::setProgress(int percent) {
    Progress->setValue(percent);
}

app::ModalResult ProbeOperationDialog::showModal() {
    const int code = exec();
    if (code == QDialog::Accepted) return app::ModalResult::mrOk;
    // Every other code, including Rejected from Escape or the close box, comes back as mrCancel.
    if (code == abortCode) return app::ModalResult::mrAbort;
    return app::ModalResult::mrCancel;
}

void ProbeOperationDialog::closeWindow(app::ModalResult result) {
    switch (result) {
    case app::ModalResult::mrOk:
        done(QDialog::Accepted);
        break;
    case app::ModalResult::mrAbort:
        done(abortCode);
        break;
    // mrCancel and any other result close with Rejected, which showModal turns back into mrCancel.
    default:
        done(QDialog::Rejected);
        break;
    }
}

void ProbeOperationDialog::showMessage(const std::string& text) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(text));
}

} // namespace pyrolog::ui
