#pragma once
// The virtual probe windows: the settings of one virtual probe with its formula builder and test,
// and the list of the virtual probes of vprobe.ini (add, edit, delete).

#include <QDialog>

#include "app/vprobeSettings.h"
#include "operations/virtualProbeChannels.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace pyrolog::ui {

class TVProbeSettingsForm2 : public QDialog {
public:
    // probeNames: the names the builder offers (e.g. "COM3D1"); values: live values for the test,
    // or null.
    TVProbeSettingsForm2(app::VProbeSettings& settings, const std::vector<std::string>& probeNames,
                         const vprobe::TProbeValues* values, QWidget* parent = nullptr);

    void accept() override;
    void testClicked();

    QLineEdit* descriptionEdit = nullptr;
    QCheckBox* displayCheck = nullptr;
    QPushButton* colorButton = nullptr;
    QLineEdit* i2tEdit = nullptr;
    QCheckBox* averageCheck = nullptr;
    QSpinBox* depthSpin = nullptr;
    QLineEdit* formulaEdit = nullptr;
    QComboBox* probeCombo = nullptr;
    QLineEdit* logBaseEdit = nullptr;
    QPushButton* testButton = nullptr;
    QLabel* parsedLabel = nullptr;
    QLabel* resultLabel = nullptr;
    QLabel* helpLabel = nullptr;

private:
    void append(const std::string& text);

    app::VProbeSettings& m_settings;
    const vprobe::TProbeValues* m_values;
    uint32_t m_color = 0;
    bool m_formulaEdited = false;
};

// The virtual probes of vprobe.ini. Changes take effect when the program next loads the file.
class VProbeListDlg : public QDialog {
public:
    VProbeListDlg(std::string fileName, std::vector<std::string> probeNames,
                  QWidget* parent = nullptr);

    void addClicked();
    void editClicked();
    void deleteClicked();

    QListWidget* list = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* deleteButton = nullptr;

private:
    void reload();

    app::VProbeFileList m_file;
    std::vector<std::string> m_probeNames;
};

// The probe menu's "Virtual Probe Settings..." of display channel `index`: the settings window
// over its live virtual probe. True when OK stored them; the channel then shows the new
// description and colour.
bool editVirtualProbe(QWidget* parent, const app::VirtualProbeChannels& probes,
                      graph::TRtGraphBuffer& channel, int index);
// Options/"Virtual Probes...": the list of the virtual probes of vprobe.ini.
void editVirtualProbeList(QWidget* parent, const app::VirtualProbeChannels& probes);

} // namespace pyrolog::ui
