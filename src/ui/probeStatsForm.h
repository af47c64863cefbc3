#pragma once
#include <QDialog>
#include <memory>

#include "app/probeStats.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace pyrolog::ui {

// "Probe Statistics", modeless. The main window closes it on every connection change, since it
// reads the probe threads' buffers.
class TProbeStatsForm : public QDialog {
public:
    TProbeStatsForm(std::unique_ptr<app::ProbeStats> stats, QWidget* parent = nullptr);
    ~TProbeStatsForm() override;

    app::ProbeStats& stats() { return *m_stats; }
    void refresh();

    QTableWidget* grid = nullptr;
    QLineEdit* sampleEdit = nullptr;
    QPushButton* setButton = nullptr;
    QPushButton* clearButton = nullptr;
    QCheckBox* inSampleCheck = nullptr;
    QTimer* refreshTimer = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    // Every way of closing (close box, Escape, close()) ends here.
    void done(int r) override;

private:
    void setClicked();

    std::unique_ptr<app::ProbeStats> m_stats;
    bool m_open = false;
};

} // namespace pyrolog::ui
