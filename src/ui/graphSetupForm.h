#pragma once
#include <QDialog>

#include "app/graphSetup.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace pyrolog::ui {

// Options/Graph...: the graph settings. OK checks the fields in order; the first failure is told,
// its page shown and its field focused, and the window stays open.
class TGraphSetupForm : public QDialog {
public:
    TGraphSetupForm(graph::TGraphParams& gp, QWidget* parent = nullptr);

    // Fills the fields from the settings; the rate and buffer fields are disabled during a run.
    void load();
    void accept() override;

    QTabWidget* pages = nullptr;
    QRadioButton* celsiusButton = nullptr;
    QRadioButton* fahrenheitButton = nullptr;
    QLineEdit* lowTempEdit = nullptr;
    QLineEdit* highTempEdit = nullptr;
    QLineEdit* lowCurrentEdit = nullptr;
    QLineEdit* highCurrentEdit = nullptr;
    QCheckBox* allowNegativeCheck = nullptr;
    QComboBox* rateBox = nullptr;
    QLineEdit* bufferEdit = nullptr;
    QLabel* durationLabel = nullptr;
    QCheckBox* multipleRatesCheck = nullptr;
    QCheckBox* saveOnlyPeaksCheck = nullptr;
    QComboBox* timeUnitsBox = nullptr;
    QCheckBox* autoUnitsCheck = nullptr;
    QCheckBox* autoTrackCheck = nullptr;
    QCheckBox* trackDataCheck = nullptr;
    QCheckBox* trackVertCheck = nullptr;
    QCheckBox* trackAllCheck = nullptr;
    QCheckBox* hgridCheck = nullptr;
    QCheckBox* vgridCheck = nullptr;
    QCheckBox* linesCheck = nullptr;
    QCheckBox* markersCheck = nullptr;
    QPushButton* bgColorButton = nullptr;
    QPushButton* legColorButton = nullptr;
    QPushButton* gridColorButton = nullptr;

private:
    app::GraphSetupState fieldsToState() const;
    void stateToFields(const app::GraphSetupState& s);
    void unitSwitched();
    void updateDuration();
    QWidget* fieldOf(graph::SetupField f) const;

    graph::TGraphParams& m_gp;
    app::GraphSetupState m_state;
};

} // namespace pyrolog::ui
