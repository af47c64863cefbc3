/*
 * Builds the device settings window around an app::ZrxSettings model: a two-column table of its
 * settings, a column of device-command buttons, an analog-output field and a temperature readout
 * polled every second. Each device command goes through run, which starts the model's job on
 * m_task and disables the controls; finished then applies the job's outcome to the model, redraws
 * the table and shows the status or errors. m_filling keeps table rebuilds from reaching the model
 * as edits, and m_closePending holds a close requested mid-job until the job ends.
 */
#include "ui/zrxSettingsForm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/globals.h"

namespace pyrolog::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

ZrxSettingsForm::ZrxSettingsForm(std::unique_ptr<app::ZrxSettings> settings, QWidget* parent)
    : QDialog(parent), m_settings(std::move(settings)) {
    setWindowTitle(q(m_settings->title()));

    grid = new QTableWidget(0, 2, this);
    grid->setHorizontalHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Value")});
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->verticalHeader()->hide();
    grid->setMinimumSize(360, 200);
    // itemChanged also fires for changes made by code, so the handler returns while showSettings
    // rebuilds the table. Only value-column edits reach the model, and the row number serves as
    // the setting index because showSettings lays out one row per setting in model order.
    connect(grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_filling || item->column() != 1) return;
        m_settings->setValue(size_t(item->row()), item->text().toStdString());
        // The item is in the middle of its change: mark its row, do not replace it.
        m_filling = true;
        // setFont emits itemChanged again, and the m_filling set just above makes those nested
        // calls return at once. The row turns bold exactly when the model reports the setting as
        // changed, and the key cell gets the same font.
        QFont f = item->font();
        f.setBold(m_settings->changed(size_t(item->row())));
        item->setFont(f);
        grid->item(item->row(), 0)->setFont(f);
        m_filling = false;
    });
    newKeyEdit = new QLineEdit(this);
    newKeyEdit->setPlaceholderText(QStringLiteral("key name"));
    addKeyButton = new QPushButton(QStringLiteral("&Add Setting"), this);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(newKeyEdit, 1);
    addRow->addWidget(addKeyButton);

    readButton = new QPushButton(QStringLiteral("&Read"), this);
    writeButton = new QPushButton(QStringLiteral("&Write"), this);
    saveButton = new QPushButton(QStringLiteral("&Save"), this);
    revertButton = new QPushButton(QStringLiteral("Re&vert"), this);
    defaultsButton = new QPushButton(QStringLiteral("&Defaults"), this);
    resetButton = new QPushButton(QStringLiteral("Rese&t"), this);
    identifyButton = new QPushButton(QStringLiteral("&Identify"), this);
    readButton->setToolTip(QStringLiteral("Read every setting from the device"));
    writeButton->setToolTip(QStringLiteral("Write the changed settings (the device does not "
                                           "keep them over a power cycle)"));
    saveButton->setToolTip(QStringLiteral("Write the changed settings and store them in the "
                                          "device"));
    revertButton->setToolTip(QStringLiteral("Go back to the settings stored in the device"));
    defaultsButton->setToolTip(QStringLiteral("Load the device's default settings"));
    resetButton->setToolTip(QStringLiteral("Restart the device"));
    identifyButton->setToolTip(QStringLiteral("Make the device show itself"));
    auto* deviceButtons = new QVBoxLayout;
    for (QPushButton* b : {readButton, writeButton, saveButton, revertButton, defaultsButton,
                           resetButton, identifyButton})
        deviceButtons->addWidget(b);
    deviceButtons->addStretch(1);

    auto* output = new QGroupBox(QStringLiteral("Analog Output"), this);
    outputEdit = new QLineEdit(QStringLiteral("4"), output);
    forceButton = new QPushButton(QStringLiteral("&Force Output"), output);
    auto* outputRow = new QHBoxLayout(output);
    outputRow->addWidget(new QLabel(QStringLiteral("Current (mA):"), output));
    outputRow->addWidget(outputEdit);
    outputRow->addWidget(forceButton);

    auto* temps = new QGroupBox(QStringLiteral("Device Temperatures"), this);
    temperatureLabel = new QLabel(temps);
    (new QHBoxLayout(temps))->addWidget(temperatureLabel);

    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    errorList = new QPlainTextEdit(this);
    errorList->setReadOnly(true);
    errorList->setMaximumHeight(80);
    errorList->hide();
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(closeButton);

    // The table shares row 0 with the command buttons and has the add-key row under it; stretch 1
    // gives this block all spare height.
    auto* top = new QGridLayout;
    top->addWidget(grid, 0, 0);
    top->addLayout(deviceButtons, 0, 1);
    top->addLayout(addRow, 1, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(output);
    layout->addWidget(temps);
    layout->addWidget(errorList);
    layout->addLayout(bottom);

    connect(readButton, &QPushButton::clicked, this, [this] { readAll(); });
    connect(writeButton, &QPushButton::clicked, this, [this] { writeChanged(false); });
    connect(saveButton, &QPushButton::clicked, this, [this] { writeChanged(true); });
    connect(revertButton, &QPushButton::clicked, this, [this] {
        run(m_settings->revertJob(), "Reverting the settings of " + m_settings->deviceName());
    });
    connect(defaultsButton, &QPushButton::clicked, this, [this] {
        run(m_settings->defaultsJob(), "Loading the defaults of " + m_settings->deviceName());
    });
    connect(resetButton, &QPushButton::clicked, this,
            [this] { run(m_settings->resetJob(), "Resetting " + m_settings->deviceName()); });
    connect(identifyButton, &QPushButton::clicked, this,
            [this] { run(m_settings->identifyJob(), "Identifying " + m_settings->deviceName()); });
    connect(forceButton, &QPushButton::clicked, this, [this] { forceOutput(); });
    connect(addKeyButton, &QPushButton::clicked, this, [this] { addKey(); });
    connect(newKeyEdit, &QLineEdit::returnPressed, this, [this] { addKey(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { done(Rejected); });

    // The timer is started in showEvent and stopped in done, so the device is polled only from the
    // first show until the window closes.
    m_temperatureTimer = new QTimer(this);
    m_temperatureTimer->setInterval(1000);
    connect(m_temperatureTimer, &QTimer::timeout, this, [this] { refreshTemperatures(); });
    // Fills the table and the temperature label from the model at once, before any device read or
    // timer tick.
    showSettings();
    refreshTemperatures();
}

ZrxSettingsForm::~ZrxSettingsForm() {
    // The job uses the probe thread: it ends before the window and the thread may go.
    m_task.wait();
}

// Each show restarts the temperature timer, but only the first show reads all settings from the
// device.
void ZrxSettingsForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    m_temperatureTimer->start();
    if (m_readOnShow) {
        m_readOnShow = false;
        readAll();
    }
}

// While a job runs, closing is only noted: the note is appended to the status once, and finished
// calls done again when the job ends. The result is Accepted whenever the model reports saved(),
// whatever r is; otherwise Accepted turns into Rejected and other codes pass through, so pressing
// Close before any save gives Rejected.
void ZrxSettingsForm::done(int r) {
    if (m_task.busy()) {
        if (m_closePending) return;
        m_closePending = true;
        statusLabel->setText(statusLabel->text() + QStringLiteral(" The window closes when the "
                                                                  "device has answered."));
        return;
    }
    m_temperatureTimer->stop();
    QDialog::done(m_settings->saved() ? Accepted : (r == Accepted ? Rejected : r));
}

void ZrxSettingsForm::showSettings() {
    // Rebuilding emits itemChanged for each new item, and m_filling makes the handler ignore them
    // so nothing is written back to the model. setRowCount also drops rows left over from a longer
    // list.
    m_filling = true;
    const auto& settings = m_settings->settings();
    grid->setRowCount(int(settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        const app::ZrxSetting& s = settings[i];
        auto* key = new QTableWidgetItem(q(s.key));
        // Key cells are only enabled, so they can be neither selected nor edited.
        key->setFlags(Qt::ItemIsEnabled);
        auto* value = new QTableWidgetItem(s.known ? q(s.value) : QStringLiteral("?"));
        // Unknown values show "?", and both they and read-only values lose ItemIsEditable, so only
        // known writable values can be typed into.
        if (s.readOnly || !s.known) value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        QFont f = value->font();
        f.setBold(m_settings->changed(i));
        value->setFont(f);
        key->setFont(f);
        grid->setItem(int(i), 0, key);
        grid->setItem(int(i), 1, value);
    }
    m_filling = false;
}

void ZrxSettingsForm::setBusy(bool busy) {
    // The Close button is not in this list, so a close can still be requested while a job runs;
    // done then waits for the job.
    for (QPushButton* b : {readButton, writeButton, saveButton, revertButton, defaultsButton,
                           resetButton, identifyButton, addKeyButton, forceButton})
        b->setEnabled(!busy);
    grid->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void ZrxSettingsForm::run(const app::ZrxSettings::Job& job, const std::string& what) {
    // The worker closure fills a shared outcome that the completion closure later reads. If m_task
    // refuses to start, the status and controls stay as they were.
    if (m_task.busy()) return;
    auto outcome = std::make_shared<app::ZrxOutcome>();
    if (!m_task.start([job, outcome] { *outcome = job(); },
                      [this, outcome] { finished(*outcome); }))
        return;
    statusLabel->setText(q(what + "..."));
    setBusy(true);
}

void ZrxSettingsForm::finished(const app::ZrxOutcome& outcome) {
    // The model takes the outcome first, so the redraw below shows the values the job read or
    // wrote.
    m_settings->apply(outcome);
    setBusy(false);
    showSettings();
    QString errors;
    // Errors are joined one per line, and the box appears only when there is at least one;
    // otherwise the status shows the outcome's own message.
    for (const std::string& e : outcome.errors)
        errors += q(e) + "\n";
    errorList->setPlainText(errors.trimmed());
    errorList->setVisible(!errors.isEmpty());
    statusLabel->setText(errors.isEmpty() ? q(outcome.status)
                                          : QStringLiteral("The device reported problems:"));
    // A close requested during the job is carried out now, and done still decides the result by
    // saved().
    if (m_closePending) {
        m_closePending = false;
        done(Rejected);
    }
}

void ZrxSettingsForm::readAll() {
    run(m_settings->readJob(), "Reading the settings of " + m_settings->deviceName());
}

void ZrxSettingsForm::writeChanged(bool save) {
    // A plain write with nothing changed only reports that, but Save still starts writeJob(true).
    if (!m_settings->anyChanged() && !save) {
        statusLabel->setText(QStringLiteral("No setting was changed."));
        return;
    }
    run(m_settings->writeJob(save),
        (save ? "Storing the settings of " : "Writing to ") + m_settings->deviceName());
}

void ZrxSettingsForm::forceOutput() {
    // The job is built from the field's text before run. A std::invalid_argument raised while
    // building it shows its message and puts focus back in the field, and no job starts.
    try {
        run(m_settings->forceOutputJob(outputEdit->text().toStdString()),
            "Forcing the analog output of " + m_settings->deviceName());
    } catch (const std::invalid_argument& e) {
        statusLabel->setText(q(e.what()));
        outputEdit->setFocus();
    }
}

void ZrxSettingsForm::addKey() {
    // addKey returns an error message, or an empty string on success. On success the key list is
    // stored, the table is redrawn with the new row and every setting is reread so the row gets a
    // value; run ignores that read if a job is already running.
    const std::string error = m_settings->addKey(newKeyEdit->text().toStdString());
    if (!error.empty()) {
        statusLabel->setText(q(error));
        return;
    }
    newKeyEdit->clear();
    app::storeZrxKeys(m_settings->keys());
    showSettings();
    readAll();
}

void ZrxSettingsForm::refreshTemperatures() {
    // A null result means the device is gone. Otherwise the three readings print with one decimal
    // and the unit letter after each, so 23.456 shows as 23.5.
    const auto t = m_settings->temperatures();
    if (!t) {
        temperatureLabel->setText(QStringLiteral("The device is no longer connected."));
        return;
    }
    const QString unit = QString::fromLatin1(core::unitLetter());
    temperatureLabel->setText(QStringLiteral("1: %1 %4    2: %2 %4    3: %3 %4")
                                  .arg((*t)[0], 0, 'f', 1)
                                  .arg((*t)[1], 0, 'f', 1)
                                  .arg((*t)[2], 0, 'f', 1)
                                  .arg(unit));
}

bool showZrxSettings(QWidget* parent, const acquisition::ProbeRef& probe) {
    // Without a present device no window opens and the result is false. The result is true only
    // when exec returns Accepted, and done gives that only when the model reports saved().
    if (!app::InterfaceDevice(probe).present()) return false;
    ZrxSettingsForm form(std::make_unique<app::ZrxSettings>(probe, app::configuredZrxKeys()),
                         parent);
    return form.exec() == QDialog::Accepted;
}

} // namespace pyrolog::ui
