#pragma once
#include <QDialog>
#include <memory>

#include "app/probeFlags.h"
#include "app/probeOperationStatus.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace pyrolog::probe {
class TThreadList;
}

namespace pyrolog::ui {

// "Probe Flags": the sixteen service flags of one probe, stored to its RAM or EEPROM with the
// rest of its record unchanged.
class TProbeFlagsForm : public QDialog {
public:
    TProbeFlagsForm(probe::TThreadList& threads, int index, app::TProbeOperationStatus& ops,
                    QWidget* parent = nullptr);
    ~TProbeFlagsForm() override;

    void storeClicked(bool eeprom);

    QListWidget* list = nullptr;
    QPushButton* ramButton = nullptr;
    QPushButton* eepromButton = nullptr;
    QLabel* statusLabel = nullptr;

private:
    probe::TProbeCommBase* thread() const;

    probe::TThreadList& m_threads;
    int m_index;
    uint64_t m_generation;
    app::TProbeOperationStatus& m_ops;
    std::unique_ptr<params::TProbeParams> m_params;
};

// Opens the window modally for probe thread `index`, or tells the user why not.
void showProbeFlags(QWidget* parent, probe::TThreadList& threads, int index,
                    app::TProbeOperationStatus& ops);

} // namespace pyrolog::ui
