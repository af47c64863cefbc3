#pragma once
#include <QDialog>
#include <memory>

#include "acquisition/probeRef.h"
#include "app/probeFlags.h"
#include "operations/probeOperationStatus.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace pyrolog::ui {

// "Probe Flags": the sixteen service flags of one probe, stored to its RAM or EEPROM with the
// rest of its record unchanged.
class ProbeFlagsForm : public QDialog {
public:
    ProbeFlagsForm(const acquisition::ProbeRef& probe, app::TProbeOperationStatus& ops,
                   QWidget* parent = nullptr);
    ~ProbeFlagsForm() override;

    void storeClicked(bool eeprom);

    QListWidget* list = nullptr;
    QPushButton* ramButton = nullptr;
    QPushButton* eepromButton = nullptr;
    QLabel* statusLabel = nullptr;

private:
    acquisition::ProbeRef m_probe;
    app::TProbeOperationStatus& m_ops;
    std::unique_ptr<params::TProbeParams> m_params;
};

// Opens the window modally for the probe, or tells the user why not.
void showProbeFlags(QWidget* parent, const acquisition::ProbeRef& probe,
                    app::TProbeOperationStatus& ops);

} // namespace pyrolog::ui
