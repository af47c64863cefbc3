/*
 * Builds the modal "Analog Calibration" dialog over the probes that drive an analog output. The
 * app::AnalogCalibration for the probe chosen in the combo does all forcing, calibrating, watchdog
 * work and storing. Each button runs its action through step, which puts any thrown message on the
 * status line and then calls showState to redraw the labels and enable or disable the controls.
 * choose replaces the calibration object whenever the combo changes, releasing the old probe
 * first, and done releases a forced output before the dialog closes. showAnalogCalibration filters
 * the session's probes and runs the dialog with exec.
 */
#include "ui/analogCalibrationForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "acquisition/session.h"

namespace pyrolog::ui {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

// A probe with no snapshot still gets a combo row, with an empty name, so combo row i always
// matches m_probes[i].
AnalogCalibrationForm::AnalogCalibrationForm(std::vector<acquisition::ProbeRef> probes,
                                             app::TProbeOperationStatus& ops, QWidget* parent)
    : QDialog(parent), m_probes(std::move(probes)), m_ops(ops) {
    setWindowTitle(QStringLiteral("Analog Calibration"));
    probeBox = new QComboBox(this);
    for (const acquisition::ProbeRef& probe : m_probes) {
        const auto snapshot = probe.snapshot();
        probeBox->addItem(q(snapshot ? snapshot->displayName : std::string()));
    }
    outputLabel = new QLabel(this);
    forcedLabel = new QLabel(this);

    auto* force = new QGroupBox(QStringLiteral("Force Output"), this);
    forceLowButton = new QPushButton(QStringLiteral("Force &Minimum"), force);
    forceHighButton = new QPushButton(QStringLiteral("Force Ma&ximum"), force);
    forceEdit = new QLineEdit(force);
    forceButton = new QPushButton(QStringLiteral("&Force"), force);
    releaseButton = new QPushButton(QStringLiteral("&Release"), force);
    releaseButton->setToolTip(QStringLiteral("The output follows the temperature again"));
    auto* forceRow = new QHBoxLayout;
    forceRow->addWidget(forceLowButton);
    forceRow->addWidget(forceHighButton);
    forceRow->addWidget(forceEdit);
    forceRow->addWidget(forceButton);
    forceRow->addWidget(releaseButton);
    auto* forceLayout = new QVBoxLayout(force);
    forceLayout->addLayout(forceRow);
    forceLayout->addWidget(forcedLabel);

    auto* measured = new QGroupBox(QStringLiteral("Measured Output"), this);
    measuredLowEdit = new QLineEdit(measured);
    measuredHighEdit = new QLineEdit(measured);
    calibrateButton = new QPushButton(QStringLiteral("&Calibrate"), measured);
    calibrateButton->setToolTip(QStringLiteral("Correct the output table for the measured "
                                               "values (stored with Store in RAM or EEPROM)"));
    auto* measuredForm = new QFormLayout(measured);
    measuredForm->addRow(QStringLiteral("At the minimum:"), measuredLowEdit);
    measuredForm->addRow(QStringLiteral("At the maximum:"), measuredHighEdit);
    measuredForm->addRow(QString(), calibrateButton);

    auto* watchdog = new QGroupBox(QStringLiteral("Module Watchdog"), this);
    watchdogBox = new QCheckBox(QStringLiteral("Analog Watchdog"), watchdog);
    watchdogEdit = new QLineEdit(watchdog);
    calculateButton = new QPushButton(QStringLiteral("Calc&ulate"), watchdog);
    auto* watchdogRow = new QHBoxLayout(watchdog);
    watchdogRow->addWidget(watchdogBox);
    watchdogRow->addWidget(new QLabel(QStringLiteral("Analog Watchdog Timeout (s):"), watchdog));
    watchdogRow->addWidget(watchdogEdit);
    watchdogRow->addWidget(calculateButton);

    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    ramButton = new QPushButton(QStringLiteral("Store in RAM"), this);
    eepromButton = new QPushButton(QStringLiteral("Store in EEPROM"), this);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ramButton);
    buttons->addWidget(eepromButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    auto* probeRow = new QHBoxLayout;
    probeRow->addWidget(new QLabel(QStringLiteral("Probe:"), this));
    probeRow->addWidget(probeBox, 1);
    layout->addLayout(probeRow);
    layout->addWidget(outputLabel);
    layout->addWidget(force);
    layout->addWidget(measured);
    layout->addWidget(watchdog);
    layout->addWidget(statusLabel);
    layout->addLayout(buttons);

    // Connected only after the items were added, so the combo's first selection did not reach
    // choose; the explicit choose(0) below sets up the first probe instead.
    connect(probeBox, &QComboBox::currentIndexChanged, this, [this](int row) { choose(row); });
    connect(forceLowButton, &QPushButton::clicked, this, [this] { forceLow(); });
    connect(forceHighButton, &QPushButton::clicked, this, [this] { forceHigh(); });
    connect(forceButton, &QPushButton::clicked, this, [this] { forceEntered(); });
    connect(releaseButton, &QPushButton::clicked, this, [this] { release(); });
    connect(calibrateButton, &QPushButton::clicked, this, [this] { calibrate(); });
    connect(calculateButton, &QPushButton::clicked, this, [this] { calculateWatchdog(); });
    connect(ramButton, &QPushButton::clicked, this, [this] { store(false); });
    connect(eepromButton, &QPushButton::clicked, this, [this] { store(true); });
    // Close goes through done, as reject does, so the release of a forced output runs however the
    // dialog ends.
    connect(closeButton, &QPushButton::clicked, this, [this] { done(Rejected); });
    // With an empty probe list, no calibration is created and showState returns at once;
    // showAnalogCalibration never opens the dialog that way.
    choose(0);
}

AnalogCalibrationForm::~AnalogCalibrationForm() = default;

// The status line gets the exception's message. showState runs after success and failure alike, so
// the controls always match the calibration's current state. Only exceptions derived from
// std::exception are caught here.
template <class F> void AnalogCalibrationForm::step(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        statusLabel->setText(q(e.what()));
    }
    showState();
}

void AnalogCalibrationForm::choose(int row) {
    // The previous probe is released before the switch, and the release message goes to the status
    // line. An out-of-range row, such as -1 from an emptied combo, keeps the old calibration
    // object after releasing it.
    if (m_calibration) statusLabel->setText(q(m_calibration->release()));
    if (row < 0 || row >= int(m_probes.size())) return;
    // A new AnalogCalibration for each choice, so nothing carries over from the previous probe.
    // The measured entries are cleared and the watchdog fields are reloaded from the new probe's
    // edited settings.
    m_calibration = std::make_unique<app::AnalogCalibration>(m_probes[size_t(row)], m_ops);
    setWindowTitle(q(m_calibration->title()));
    measuredLowEdit->clear();
    measuredHighEdit->clear();
    watchdogBox->setChecked(m_calibration->edited().FAnalogWatchdogEnabled);
    watchdogEdit->setText(q(m_calibration->watchdogText()));
    showState();
}

void AnalogCalibrationForm::showState() {
    if (!m_calibration) return;
    app::AnalogCalibration& c = *m_calibration;
    const QString unit = q(c.unit());
    // %4 is the unit and is used twice; %5 is the change note. E.g. current output, ends 4 and 20,
    // unit "mA", unchanged: "Output: current, table from 4 mA to 20 mA".
    if (c.hasEndPoints())
        outputLabel->setText(
            QStringLiteral("Output: %1, table from %2 %4 to %3 %4%5")
                .arg(c.currentOutput() ? QStringLiteral("current") : QStringLiteral("voltage"))
                .arg(c.lowEnd(), 0, 'g', 6)
                .arg(c.highEnd(), 0, 'g', 6)
                .arg(unit)
                .arg(c.changed() ? QStringLiteral(" (changed, not stored)") : QString()));
    else
        outputLabel->setText(QStringLiteral("The output table has no end points: enter them in "
                                            "the probe settings first."));
    forcedLabel->setText(c.forcedValue()
                             ? QStringLiteral("Forced to %1 %2").arg(*c.forcedValue()).arg(unit)
                             : QStringLiteral("The output follows the temperature."));
    // Forcing and calibrating need an online probe and output table end points. Storing needs only
    // the probe online. Release depends only on a forced value existing, so it stays usable while
    // the probe is offline.
    const bool online = c.present();
    for (QPushButton* b : {forceLowButton, forceHighButton, forceButton, calibrateButton})
        b->setEnabled(online && c.hasEndPoints());
    releaseButton->setEnabled(c.forcedValue().has_value());
    ramButton->setEnabled(online);
    eepromButton->setEnabled(online);
    watchdogBox->setEnabled(c.watchdogSupported());
    watchdogEdit->setEnabled(c.watchdogSupported());
    calculateButton->setEnabled(c.watchdogSupported());
    // When the probe is offline, this overwrites any message a step has just written.
    if (!online) statusLabel->setText(QStringLiteral("The probe is not currently online."));
}

void AnalogCalibrationForm::forceLow() {
    step([this] { statusLabel->setText(q(m_calibration->forceLow())); });
}

void AnalogCalibrationForm::forceHigh() {
    step([this] { statusLabel->setText(q(m_calibration->forceHigh())); });
}

// The entered text is passed on unparsed; if force refuses it, the exception reaches step, which
// shows the message.
void AnalogCalibrationForm::forceEntered() {
    step(
        [this] { statusLabel->setText(q(m_calibration->force(forceEdit->text().toStdString()))); });
}

void AnalogCalibrationForm::release() {
    step([this] { statusLabel->setText(q(m_calibration->release())); });
}

// Both measured fields are passed as raw text. The success note is written only if calibrate
// returns without throwing.
void AnalogCalibrationForm::calibrate() {
    step([this] {
        m_calibration->calibrate(measuredLowEdit->text().toStdString(),
                                 measuredHighEdit->text().toStdString());
        statusLabel->setText(QStringLiteral("The output table was corrected. Store it, then "
                                            "force the end points again to check."));
    });
}

void AnalogCalibrationForm::calculateWatchdog() {
    step([this] { watchdogEdit->setText(q(m_calibration->safeWatchdogText())); });
}

// Does nothing and returns true when the probe has no watchdog support. Otherwise it passes the
// checkbox and the timeout text to the calibration. If the timeout is refused, it shows the
// message, focuses the field and returns false.
bool AnalogCalibrationForm::takeWatchdog() {
    if (!m_calibration->watchdogSupported()) return true;
    try {
        m_calibration->setWatchdog(watchdogBox->isChecked(), watchdogEdit->text().toStdString());
        return true;
    } catch (const std::exception& e) {
        statusLabel->setText(q(e.what()));
        watchdogEdit->setFocus();
        return false;
    }
}

// The watchdog entry is taken first so it goes out with the same store; a refused timeout ends the
// call before store is reached.
void AnalogCalibrationForm::store(bool eeprom) {
    if (!takeWatchdog()) return;
    step([this, eeprom] { statusLabel->setText(q(m_calibration->store(eeprom))); });
}

// The release message is dropped here because the window is closing.
void AnalogCalibrationForm::done(int r) {
    // The probe is never left with a forced output.
    if (m_calibration && m_calibration->forcedValue()) m_calibration->release();
    QDialog::done(r);
}

void showAnalogCalibration(QWidget* parent, const acquisition::Session& session,
                           app::TProbeOperationStatus& ops) {
    // Only the probes kept by analogOutputProbes are offered.
    std::vector<acquisition::ProbeRef> probes = app::analogOutputProbes(session.probeRefs());
    if (probes.empty()) {
        QMessageBox::information(parent, parent ? parent->windowTitle() : QString(),
                                 q(app::noAnalogProbeMessage));
        return;
    }
    // Lives on the stack. exec blocks until the dialog ends, which passes through done first.
    AnalogCalibrationForm form(std::move(probes), ops, parent);
    form.exec();
}

} // namespace pyrolog::ui
