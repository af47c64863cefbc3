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

TProbeOperationDialog::TProbeOperationDialog(QWidget* parent, int firstTimeoutMs)
    : QDialog(parent) {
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
    m_status = std::make_unique<app::TProbeOperationStatus>(*this, firstTimeoutMs);
}

TProbeOperationDialog::~TProbeOperationDialog() = default;

void TProbeOperationDialog::setCaption(const std::string& text) {
    operationLabel->setText(QString::fromStdString(text));
}

void TProbeOperationDialog::setProgress(int percent) {
    Progress->setValue(percent);
}

app::TModalResult TProbeOperationDialog::showModal() {
    const int code = exec();
    if (code == QDialog::Accepted) return app::TModalResult::mrOk;
    if (code == abortCode) return app::TModalResult::mrAbort;
    return app::TModalResult::mrCancel;
}

void TProbeOperationDialog::closeWindow(app::TModalResult result) {
    switch (result) {
    case app::TModalResult::mrOk:
        done(QDialog::Accepted);
        break;
    case app::TModalResult::mrAbort:
        done(abortCode);
        break;
    default:
        done(QDialog::Rejected);
        break;
    }
}

void TProbeOperationDialog::showMessage(const std::string& text) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(text));
}

} // namespace pyrolog::ui
