#pragma once
#include <QDialog>
#include <memory>
#include <vector>

#include "app/analogCalibration.h"

namespace pyrolog::acquisition {
class Session;
}

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pyrolog::ui {

// "Analog Calibration": the analog output module of each probe that drives one, modal. A forced
// output is released when another probe is chosen and when the window closes.
class AnalogCalibrationForm : public QDialog {
public:
    AnalogCalibrationForm(std::vector<acquisition::ProbeRef> probes,
                          app::TProbeOperationStatus& ops, QWidget* parent = nullptr);
    ~AnalogCalibrationForm() override;

    app::AnalogCalibration& calibration() { return *m_calibration; }
    void choose(int row);
    void forceLow();
    void forceHigh();
    void forceEntered();
    void release();
    void calibrate();
    void calculateWatchdog();
    void store(bool eeprom);

    QComboBox* probeBox = nullptr;
    QLabel* outputLabel = nullptr;
    QLabel* forcedLabel = nullptr;
    QLineEdit* forceEdit = nullptr;
    QLineEdit* measuredLowEdit = nullptr;
    QLineEdit* measuredHighEdit = nullptr;
    QCheckBox* watchdogBox = nullptr;
    QLineEdit* watchdogEdit = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton *forceLowButton = nullptr, *forceHighButton = nullptr, *forceButton = nullptr,
                *releaseButton = nullptr, *calibrateButton = nullptr, *calculateButton = nullptr,
                *ramButton = nullptr, *eepromButton = nullptr;

    // Releases a forced output first.
    void done(int r) override;

private:
    void showState();
    // Runs a step that may refuse the entered text; the message goes to the status line.
    template <class F> void step(F f);
    bool takeWatchdog();

    std::vector<acquisition::ProbeRef> m_probes;
    app::TProbeOperationStatus& m_ops;
    std::unique_ptr<app::AnalogCalibration> m_calibration;
};

// Opens the window over the probes that drive an analog output, or says there are none.
void showAnalogCalibration(QWidget* parent, const acquisition::Session& session,
                           app::TProbeOperationStatus& ops);

} // namespace pyrolog::ui
