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
class TReadingsDetailForm : public QDialog {
public:
    TReadingsDetailForm(std::unique_ptr<app::TReadingsDetail> detail, QWidget* parent = nullptr);

    app::TReadingsDetail& detail() { return *m_detail; }
    void refresh();

    QTableWidget* grid = nullptr;
    QLabel* statusLabel = nullptr;
    QTimer* refreshTimer = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    std::unique_ptr<app::TReadingsDetail> m_detail;
};

// Opens the window for the probe, or tells the user why not. The window closes itself with its
// parent.
TReadingsDetailForm* showReadingsDetail(QWidget* parent, const acquisition::ProbeRef& probe);

} // namespace pyrolog::ui
