/*
 * Builds the two windows of the timed recording macro on top of app objects. MacroSetupDialog
 * fills its controls from a TMacroSetupDlg and, on Start, hands every value to its start(); when
 * start reports an error the dialog stays open with a warning. A format chosen with "Export
 * Setup..." goes into the setup object at once, even if the dialog is then cancelled.
 * MacroStatusDialog shows a TMacroStatusDlg's caption and time, advances it once a second and
 * calls its close callback however it ends.
 */
#include "ui/macroDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pyrolog::ui {

namespace {

QComboBox* unitBox(app::MacroUnit unit) {
    auto* c = new QComboBox;
    c->addItems({QStringLiteral("Seconds"), QStringLiteral("Minutes"), QStringLiteral("Hours")});
    // The list order Seconds, Minutes, Hours is taken as the MacroUnit value, here and again in
    // accept, so it must match that enum's order.
    c->setCurrentIndex(int(unit));
    return c;
}

QDoubleSpinBox* timeBox(double value) {
    auto* s = new QDoubleSpinBox;
    s->setDecimals(2);
    // Two decimals, from 0 up to 1e6 in the chosen unit; a negative time cannot be entered.
    s->setRange(0, 1e6);
    s->setValue(value);
    return s;
}

} // namespace

MacroSetupDialog::MacroSetupDialog(
    app::TMacroSetupDlg& setup, std::function<data::TExportFormat(data::TExportFormat)> exportSetup,
    const QString& currentDir, QWidget* parent)
    : QDialog(parent), m_setup(setup) {
    setWindowTitle(QStringLiteral("Macro Setup"));
    auto* grid = new QGridLayout(this);
    m_record = timeBox(setup.recordShown());
    m_recordUnit = unitBox(setup.recordUnit);
    grid->addWidget(new QLabel(QStringLiteral("Record for")), 0, 0);
    grid->addWidget(m_record, 0, 1);
    grid->addWidget(m_recordUnit, 0, 2);
    m_pause = timeBox(setup.pauseShown());
    m_pauseUnit = unitBox(setup.pauseUnit);
    grid->addWidget(new QLabel(QStringLiteral("Pause for")), 1, 0);
    grid->addWidget(m_pause, 1, 1);
    grid->addWidget(m_pauseUnit, 1, 2);

    auto* into = new QGroupBox(QStringLiteral("Export data into:"));
    auto* v = new QVBoxLayout(into);
    m_oneFile = new QRadioButton(QStringLiteral("One contiguous file"));
    m_separate = new QRadioButton(QStringLiteral("Separate files"));
    (setup.append_data ? m_oneFile : m_separate)->setChecked(true);
    v->addWidget(m_oneFile);
    v->addWidget(m_separate);
    grid->addWidget(into, 2, 0, 1, 3);

    auto* exportButton = new QPushButton(QStringLiteral("Export Setup..."));
    connect(exportButton, &QPushButton::clicked, this,
            [this, exportSetup] { m_setup.exp_format = exportSetup(m_setup.exp_format); });
    m_keep = new QCheckBox(QStringLiteral("Keep Pyrolog Files"));
    m_keep->setChecked(setup.keepFiles);
    grid->addWidget(exportButton, 3, 0);
    grid->addWidget(m_keep, 3, 1, 1, 2);

    auto* dir = new QGroupBox(QStringLiteral("Export to Directory"));
    auto* h = new QHBoxLayout(dir);
    m_folder = new QLineEdit(currentDir);
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString d = QFileDialog::getExistingDirectory(this, QString(), m_folder->text());
        // An empty result means the folder dialog was cancelled, and the folder already typed
        // stays.
        if (!d.isEmpty()) m_folder->setText(d);
    });
    h->addWidget(m_folder);
    h->addWidget(browse);
    grid->addWidget(dir, 4, 0, 1, 3);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    buttons->addButton(QStringLiteral("Start"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 5, 0, 1, 3);
}

void MacroSetupDialog::accept() {
    // The widgets are read only here; start checks the values and returns an error text, empty
    // when the macro could start.
    const std::string error = m_setup.start(
        m_folder->text().toStdString(), m_record->value(),
        app::MacroUnit(m_recordUnit->currentIndex()), m_pause->value(),
        app::MacroUnit(m_pauseUnit->currentIndex()), m_oneFile->isChecked(), m_keep->isChecked());
    if (!error.empty()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
        // The dialog stays open with the folder focused, so the user can correct it and press
        // Start again.
        m_folder->setFocus();
        return;
    }
    QDialog::accept();
}

MacroStatusDialog::MacroStatusDialog(app::TMacroStatusDlg& status, std::function<void()> onClosed,
                                     QWidget* parent)
    : QDialog(parent), m_status(status), m_onClosed(std::move(onClosed)) {
    setWindowTitle(QStringLiteral("Macro Status"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Macro Mode")));
    m_caption = new QLabel;
    m_time = new QLabel;
    v->addWidget(m_caption);
    v->addWidget(m_time);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this,
            [this] { m_time->setText(QString::fromStdString(m_status.tick(1))); });
    // Both labels are filled before the first timeout so the window does not open blank for a
    // second.
    refresh();
    m_timer->start();
}

void MacroStatusDialog::refresh() {
    m_caption->setText(QString::fromStdString(m_status.caption()));
    m_time->setText(QString::fromStdString(m_status.timeText()));
}

QString MacroStatusDialog::captionText() const {
    return m_caption->text();
}

QString MacroStatusDialog::timeText() const {
    return m_time->text();
}

void MacroStatusDialog::done(int result) {
    // The timer stops first so no tick advances the status once the dialog has ended; accept and
    // reject both end in done, so Cancel, Escape and closing the window all reach onClosed.
    m_timer->stop();
    QDialog::done(result);
    if (m_onClosed) m_onClosed();
}

} // namespace pyrolog::ui
