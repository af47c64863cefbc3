#pragma once
#include <QDialog>
#include <memory>

#include "app/readingsDetail.h"

class QLabel;
class QTableWidget;
class QTimer;

namespace pyrolog::ui {

// The readings detail window, modeless: one probe's last reading and link counters, refreshed
// every 200 ms until the probe goes away.
class ReadingsDetailForm : public QDialog {
public:
    ReadingsDetailForm(std::unique_ptr<app::ReadingsDetail> detail, QWidget* parent = nullptr);

    app::ReadingsDetail& detail() { return *m_detail; }
    void refresh();

    QTableWidget* grid = nullptr;
    QLabel* statusLabel = nullptr;
    QTimer* refreshTimer = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    std::unique_ptr<app::ReadingsDetail> m_detail;
};

// Opens the window for the probe, or tells the user why not. The window closes itself with its
// parent.
ReadingsDetailForm* showReadingsDetail(QWidget* parent, const acquisition::ProbeRef& probe);

} // namespace pyrolog::ui
