#pragma once
// "Macro Setup" and "Macro Status": the windows of the timed recording macro.

#include <QDialog>
#include <functional>

#include "operations/macro.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QCheckBox;
class QTimer;

namespace pyrolog::ui {

class MacroSetupDialog : public QDialog {
public:
    // exportSetup: "Export Setup..." (the export settings window); it returns the chosen format.
    MacroSetupDialog(app::TMacroSetupDlg& setup,
                     std::function<data::TExportFormat(data::TExportFormat)> exportSetup,
                     const QString& currentDir, QWidget* parent = nullptr);

    QLineEdit* folderBox() const { return m_folder; }
    // "Start": refused with a message while the values cannot be used.
    void accept() override;

private:
    app::TMacroSetupDlg& m_setup;
    QDoubleSpinBox *m_record, *m_pause;
    QComboBox *m_recordUnit, *m_pauseUnit;
    QRadioButton *m_oneFile, *m_separate;
    QCheckBox* m_keep;
    QLineEdit* m_folder;
};

// Always on top; closing it in any way calls onClosed (StopMacro).
class MacroStatusDialog : public QDialog {
public:
    MacroStatusDialog(app::TMacroStatusDlg& status, std::function<void()> onClosed,
                      QWidget* parent = nullptr);
    // The phase changed: caption and time at once.
    void refresh();
    QString captionText() const;
    QString timeText() const;

private:
    void done(int result) override;

    app::TMacroStatusDlg& m_status;
    std::function<void()> m_onClosed;
    QLabel *m_caption, *m_time;
    QTimer* m_timer;
};

} // namespace pyrolog::ui
