#pragma once
// The export settings window of File/Export (ASCII) and of the macro's "Export Setup...".

#include <QDialog>

#include "app/exportSetup.h"

class QCheckBox;
class QRadioButton;

namespace pyrolog::ui {

class ExportDialog : public QDialog {
public:
    ExportDialog(const data::TExportOptions& options, const app::ExportDialogTexts& texts,
                 QWidget* parent = nullptr);
    // The options as the window shows them now.
    data::TExportOptions options() const;

private:
    data::TExportOptions m_options;
    QCheckBox *m_T, *m_I, *m_P, *m_V, *m_TA2, *m_E, *m_CAL, *m_TX, *m_OFF;
    QCheckBox *m_annotation, *m_startTime, *m_repeat;
    QRadioButton* m_format[3];
    QRadioButton *m_all, *m_window;
    QRadioButton *m_absolute, *m_relative;
};

} // namespace pyrolog::ui
