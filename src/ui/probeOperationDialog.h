#pragma once
#include <QDialog>
#include <memory>

#include "operations/probeOperationStatus.h"

class QLabel;
class QProgressBar;

namespace pyrolog::ui {

// The modal "Operation In Progress" window: a caption line and a progress bar. It owns the one
// TProbeOperationStatus of the program; create it once, as a child of the main window.
class ProbeOperationDialog : public QDialog, public app::ProbeOperationView {
public:
    explicit ProbeOperationDialog(
        QWidget* parent = nullptr,
        int firstTimeoutMs = app::TProbeOperationStatus::defaultFirstTimeoutMs);
    ~ProbeOperationDialog() override;

    app::TProbeOperationStatus& status() { return *m_status; }

    void setCaption(const std::string& text) override;
    void setProgress(int percent) override;
    app::ModalResult showModal() override;
    void closeWindow(app::ModalResult result) override;
    void showMessage(const std::string& text) override;

    QLabel* operationLabel = nullptr;
    QProgressBar* Progress = nullptr;

private:
    std::unique_ptr<app::TProbeOperationStatus> m_status;
};

} // namespace pyrolog::ui
