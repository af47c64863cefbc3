/*
 * Builds the export settings window from a TExportOptions and the caller's texts, and reads it
 * back. Each column flag becomes one check box, and the file format, range and time style each
 * become a radio group. options() copies the choices onto a copy of the options passed in. The
 * range group is hidden when no range texts are given.
 */
#include "ui/exportDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace pyrolog::ui {

namespace {

// Each helper makes its widget, sets its starting state and adds it to the given column, so each
// row in the constructor reads as text, start value, layout.
QCheckBox* box(const QString& text, bool on, QVBoxLayout* into) {
    auto* b = new QCheckBox(text);
    b->setChecked(on);
    into->addWidget(b);
    return b;
}

QRadioButton* radio(const QString& text, bool on, QVBoxLayout* into) {
    auto* r = new QRadioButton(text);
    r->setChecked(on);
    into->addWidget(r);
    return r;
}

} // namespace

ExportDialog::ExportDialog(const data::TExportOptions& o, const app::ExportDialogTexts& texts,
                           QWidget* parent)
    : QDialog(parent), m_options(o) {
    setWindowTitle(QStringLiteral("Export (ASCII)"));
    auto* grid = new QGridLayout(this);

    auto* columns = new QGroupBox(QStringLiteral("Columns"));
    auto* c = new QVBoxLayout(columns);
    m_T = box(QStringLiteral("Temperature"), o.T, c);
    m_I = box(QStringLiteral("Current"), o.I, c);
    m_P = box(QStringLiteral("Peak/Valley Temperature"), o.P, c);
    m_V = box(QStringLiteral("Variance"), o.V, c);
    m_TA2 = box(QStringLiteral("Ambient Temperature"), o.TA2, c);
    m_E = box(QString::fromStdString(texts.emissivity.empty() ? "Emissivity" : texts.emissivity),
              o.E, c);
    m_CAL = box(QStringLiteral("Calibration factor"), o.CAL, c);
    m_TX = box(QStringLiteral("Transmission Factor"), o.TX, c);
    m_OFF = box(QStringLiteral("Current Offset"), o.OFF, c);
    m_annotation = box(QStringLiteral("Annotation"), o.annotation, c);
    m_startTime = box(QStringLiteral("Start/Stop Times"), o.startTime, c);
    m_repeat = box(QStringLiteral("Repeat Peak/Var Data"), o.repeatPeakVar, c);
    // The column box spans the three rows that the format, range and time boxes take on the right;
    // the buttons sit in row 3 under both columns.
    grid->addWidget(columns, 0, 0, 3, 1);

    auto* format = new QGroupBox(QStringLiteral("Export File For&mat  "));
    auto* f = new QVBoxLayout(format);
    // A button's index is the format's number: button i starts checked when FormatStyle equals i,
    // and options() turns the checked index back into a TExportFormat.
    const char* names[3] = {"Fixed Width", "Tab Separated", "Comma Separated"};
    for (int i = 0; i < 3; ++i)
        m_format[i] = radio(QString::fromLatin1(names[i]), o.FormatStyle == i, f);
    grid->addWidget(format, 0, 1);

    auto* range = new QGroupBox(QStringLiteral("Export Range"));
    auto* r = new QVBoxLayout(range);
    m_all = radio(QString::fromStdString(texts.allData), o.ExportRange == 0, r);
    m_window = radio(QString::fromStdString(texts.graphWindow), o.ExportRange == 1, r);
    // Without texts (the macro's export setup) the range is not chosen here.
    range->setVisible(!texts.allData.empty());
    grid->addWidget(range, 1, 1);

    auto* time = new QGroupBox(QStringLiteral("Time Format"));
    auto* t = new QVBoxLayout(time);
    m_absolute = radio(QStringLiteral("Absolute (full stamp)"), o.absoluteTime, t);
    m_relative = radio(QStringLiteral("Relative (probe rate)"), !o.absoluteTime, t);
    grid->addWidget(time, 2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 3, 0, 1, 2);
}

// Starts from the options passed in, so fields without a control here pass through unchanged. If
// no format button is checked (a FormatStyle outside 0 to 2 at the start), FormatStyle keeps its
// passed value.
data::TExportOptions ExportDialog::options() const {
    data::TExportOptions o = m_options;
    o.T = m_T->isChecked();
    o.I = m_I->isChecked();
    o.P = m_P->isChecked();
    o.V = m_V->isChecked();
    o.TA2 = m_TA2->isChecked();
    o.E = m_E->isChecked();
    o.CAL = m_CAL->isChecked();
    o.TX = m_TX->isChecked();
    o.OFF = m_OFF->isChecked();
    o.annotation = m_annotation->isChecked();
    o.startTime = m_startTime->isChecked();
    o.repeatPeakVar = m_repeat->isChecked();
    for (int i = 0; i < 3; ++i)
        if (m_format[i]->isChecked()) o.FormatStyle = data::TExportFormat(i);
    // Read even when the range box is hidden; its radios were set from the passed ExportRange, so
    // a 0 or 1 comes back as it went in.
    o.ExportRange = m_window->isChecked() ? 1 : 0;
    o.absoluteTime = m_absolute->isChecked();
    return o;
}

} // namespace pyrolog::ui
