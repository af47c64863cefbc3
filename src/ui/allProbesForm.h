#pragma once
#include <QDialog>
#include <memory>

#include "app/allProbes.h"

namespace pyrolog::acquisition {
class Session;
}

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTimer;

namespace pyrolog::ui {

// "All Probes": the main settings of every running probe side by side. Rows where the probes
// differ are highlighted, changed cells are bold until stored. The settings selected in the grid
// (all when none is) are copied from one probe to the ticked probes; the changed records are
// stored to all probes with one progress window.
class AllProbesForm : public QDialog {
public:
    AllProbesForm(std::unique_ptr<app::AllProbes> probes, app::TProbeOperationStatus& ops,
                  QWidget* parent = nullptr);

    app::AllProbes& probes() { return *m_probes; }
    // Redraws the grid from the working copies.
    void refresh();
    // Ticks the probes a copy goes to.
    void setTargets(const std::vector<int>& columns);
    void copyClicked();
    void storeClicked(bool eeprom);

    QTableWidget* grid = nullptr;
    QComboBox* sourceCombo = nullptr;
    QListWidget* targetList = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* revertButton = nullptr;
    QPushButton* ramButton = nullptr;
    QPushButton* eepromButton = nullptr;
    QLabel* statusLabel = nullptr;

private:
    void checkPresent();

    std::unique_ptr<app::AllProbes> m_probes;
    app::TProbeOperationStatus& m_ops;
    QTimer* m_presenceTimer = nullptr;
};

// Opens "All Probes" over the running probes of the session, modeless, or tells the user why
// not.
AllProbesForm* showAllProbes(QWidget* parent, const acquisition::Session& session,
                             app::TProbeOperationStatus& ops);

} // namespace pyrolog::ui
