/*
 * Edits the graph settings on three tabs. load() rebuilds a GraphSetupState from the parameters
 * and fills the fields. fieldsToState() reads them back over that state. accept() hands the result
 * to app::applyGraphSetup and either keeps it or points the user at the failing field. Two things
 * are handled while editing: the unit switch rewrites the temperature limits, and the buffer and
 * rate texts keep the duration label current.
 */
#include "ui/graphSetupForm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "core/globals.h"

namespace pyrolog::ui {

namespace {

// Tab indices that accept() shows on a failed check; the Display tab, added after these, is index
// 2.
constexpr int verticalPage = 0;
constexpr int recordingPage = 1;

// Colours are kept as 0x00BBGGRR, the order of the settings file.
QColor fromBgr(uint32_t c) {
    // For example, 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF; toBgr packs those back
    // into the same value.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
uint32_t toBgr(const QColor& c) {
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

void paintButton(QPushButton* b, uint32_t bgr) {
    // The colour lives in the button's "bgr" property, which buttonColour reads; the style sheet
    // only displays it, so both are set together here.
    b->setProperty("bgr", QVariant::fromValue(bgr));
    b->setStyleSheet(QString("background-color: %1").arg(fromBgr(bgr).name()));
}
uint32_t buttonColour(const QPushButton* b) {
    return b->property("bgr").value<uint32_t>();
}

// Text that isn't a number, an empty field included, becomes NaN and goes on into the state that
// accept() checks.
double number(const QLineEdit* e) {
    bool ok = false;
    const double v = e->text().trimmed().toDouble(&ok);
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}
QString numberText(double v) {
    // Six significant digits: 1234.5678 shows as 1234.57.
    return QString::number(v, 'g', 6);
}

} // namespace

TGraphSetupForm::TGraphSetupForm(graph::TGraphParams& gp, QWidget* parent)
    : QDialog(parent), m_gp(gp) {
    setWindowTitle("Graph Setup");
    pages = new QTabWidget(this);

    // Vertical limits and the unit.
    auto* vertical = new QWidget;
    auto* unitBox = new QGroupBox("Units", vertical);
    celsiusButton = new QRadioButton("Celsius", unitBox);
    fahrenheitButton = new QRadioButton("Fahrenheit", unitBox);
    auto* unitLayout = new QHBoxLayout(unitBox);
    unitLayout->addWidget(celsiusButton);
    unitLayout->addWidget(fahrenheitButton);
    lowTempEdit = new QLineEdit(vertical);
    highTempEdit = new QLineEdit(vertical);
    lowCurrentEdit = new QLineEdit(vertical);
    highCurrentEdit = new QLineEdit(vertical);
    allowNegativeCheck = new QCheckBox("Allow negative values", vertical);
    auto* vForm = new QFormLayout(vertical);
    vForm->addRow(unitBox);
    vForm->addRow("Low temperature:", lowTempEdit);
    vForm->addRow("High temperature:", highTempEdit);
    vForm->addRow("Low current (A):", lowCurrentEdit);
    vForm->addRow("High current (A):", highCurrentEdit);
    vForm->addRow(allowNegativeCheck);
    pages->insertTab(verticalPage, vertical, "Vertical");

    // Rate, ring size and the time axis.
    auto* recording = new QWidget;
    rateBox = new QComboBox(recording);
    // Editable, so a rate that isn't listed can be typed; the text, not the index, goes into the
    // state.
    rateBox->setEditable(true);
    for (const char* t : core::graphRateStrings)
        rateBox->addItem(t);
    bufferEdit = new QLineEdit(recording);
    durationLabel = new QLabel(recording);
    multipleRatesCheck = new QCheckBox("Allow multiple rates", recording);
    saveOnlyPeaksCheck = new QCheckBox("Save only peaks", recording);
    timeUnitsBox = new QComboBox(recording);
    timeUnitsBox->addItems({"Hours", "Minutes", "Seconds"});
    autoUnitsCheck = new QCheckBox("Automatic time units", recording);
    autoTrackCheck = new QCheckBox("Automatic tracking", recording);
    trackDataCheck = new QCheckBox("Track data horizontally", recording);
    trackVertCheck = new QCheckBox("Track data vertically", recording);
    trackAllCheck = new QCheckBox("Track all points", recording);
    auto* bufferRow = new QHBoxLayout;
    bufferRow->addWidget(bufferEdit);
    bufferRow->addWidget(durationLabel, 1);
    auto* rForm = new QFormLayout(recording);
    rForm->addRow("Log Rate (rd/s):", rateBox);
    rForm->addRow("Buffer size (MB):", bufferRow);
    rForm->addRow(multipleRatesCheck);
    rForm->addRow(saveOnlyPeaksCheck);
    rForm->addRow("Time units:", timeUnitsBox);
    rForm->addRow(autoUnitsCheck);
    rForm->addRow(autoTrackCheck);
    rForm->addRow(trackDataCheck);
    rForm->addRow(trackVertCheck);
    rForm->addRow(trackAllCheck);
    pages->insertTab(recordingPage, recording, "Horizontal");

    // Look.
    auto* look = new QWidget;
    hgridCheck = new QCheckBox("Horizontal grid", look);
    vgridCheck = new QCheckBox("Vertical grid", look);
    linesCheck = new QCheckBox("Lines", look);
    markersCheck = new QCheckBox("Markers", look);
    bgColorButton = new QPushButton(look);
    legColorButton = new QPushButton(look);
    gridColorButton = new QPushButton(look);
    auto* lForm = new QFormLayout(look);
    lForm->addRow(hgridCheck);
    lForm->addRow(vgridCheck);
    lForm->addRow(linesCheck);
    lForm->addRow(markersCheck);
    lForm->addRow("Background:", bgColorButton);
    lForm->addRow("Legend:", legColorButton);
    lForm->addRow("Grid:", gridColorButton);
    pages->addTab(look, "Display");

    // Each colour button opens the dialog at its own colour; a cancelled dialog gives an invalid
    // colour, and the button stays as it was.
    for (QPushButton* b : {bgColorButton, legColorButton, gridColorButton})
        connect(b, &QPushButton::clicked, this, [this, b] {
            const QColor c = QColorDialog::getColor(fromBgr(buttonColour(b)), this);
            if (c.isValid()) paintButton(b, toBgr(c));
        });
    // Only the Fahrenheit button is watched. Checking Celsius unchecks it and emits
    // toggled(false), so this one connection covers both directions.
    connect(fahrenheitButton, &QRadioButton::toggled, this, [this] { unitSwitched(); });
    connect(bufferEdit, &QLineEdit::textChanged, this, [this] { updateDuration(); });
    // The duration depends on both the buffer size and the rate, so a change to either refreshes
    // it.
    connect(rateBox, &QComboBox::currentTextChanged, this, [this] { updateDuration(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TGraphSetupForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(buttons);
    // Filling the fields last means the connections above are already live.
    load();
}

void TGraphSetupForm::load() {
    // Rebuilt from the parameters on every load, so edits that were never accepted are dropped.
    m_state = app::graphSetupFromParams(m_gp);
    stateToFields(m_state);
    // During acquisition the rate, buffer and multiple-rates fields can't be edited; fieldsToState
    // and accept read that enabled state back.
    const bool running = core::globals().acquiring;
    rateBox->setEnabled(!running);
    bufferEdit->setEnabled(!running);
    multipleRatesCheck->setEnabled(!running);
    saveOnlyPeaksCheck->setVisible(core::globals().advancedMode);
    pages->setCurrentIndex(verticalPage);
}

void TGraphSetupForm::stateToFields(const app::GraphSetupState& s) {
    // Keeps toggled from firing while the loaded unit is set, so the loaded limits aren't
    // converted by unitSwitched.
    const QSignalBlocker block(fahrenheitButton);
    (s.input.fahrenheit ? fahrenheitButton : celsiusButton)->setChecked(true);
    lowTempEdit->setText(numberText(s.input.lowTemp));
    highTempEdit->setText(numberText(s.input.highTemp));
    // Currents are written in exponent form with two decimals: 0.000123 shows as 1.23E-04.
    lowCurrentEdit->setText(QString::number(s.input.lowCurrent, 'E', 2));
    highCurrentEdit->setText(QString::number(s.input.highCurrent, 'E', 2));
    allowNegativeCheck->setChecked(s.input.allowNegative);
    rateBox->setCurrentText(QString::fromStdString(s.input.rateText));
    bufferEdit->setText(QString::fromStdString(s.input.bufferMBText));
    multipleRatesCheck->setChecked(s.allowMultipleRates);
    saveOnlyPeaksCheck->setChecked(s.saveOnlyPeaks);
    timeUnitsBox->setCurrentIndex(s.timeUnits);
    autoUnitsCheck->setChecked(s.xautoUnits);
    autoTrackCheck->setChecked(s.autoTrack);
    trackDataCheck->setChecked(s.trackData);
    trackVertCheck->setChecked(s.trackDataVert);
    trackAllCheck->setChecked(s.trackAllPoints);
    hgridCheck->setChecked(s.hgrid);
    vgridCheck->setChecked(s.vgrid);
    linesCheck->setChecked(s.lines);
    markersCheck->setChecked(s.markers);
    paintButton(bgColorButton, s.bgColor);
    paintButton(legColorButton, s.legColor);
    paintButton(gridColorButton, s.gridColor);
    updateDuration();
}

app::GraphSetupState TGraphSetupForm::fieldsToState() const {
    // Starts from the last loaded or accepted state, so values without a field here carry through.
    app::GraphSetupState s = m_state;
    s.input.fahrenheit = fahrenheitButton->isChecked();
    s.input.lowTemp = number(lowTempEdit);
    s.input.highTemp = number(highTempEdit);
    s.input.lowCurrent = number(lowCurrentEdit);
    s.input.highCurrent = number(highCurrentEdit);
    s.input.allowNegative = allowNegativeCheck->isChecked();
    s.input.rateText = rateBox->currentText().trimmed().toStdString();
    s.input.bufferEnabled = bufferEdit->isEnabled();
    s.input.bufferMBText = bufferEdit->text().trimmed().toStdString();
    s.allowMultipleRates = multipleRatesCheck->isChecked();
    s.saveOnlyPeaks = saveOnlyPeaksCheck->isChecked();
    s.timeUnits = timeUnitsBox->currentIndex();
    s.xautoUnits = autoUnitsCheck->isChecked();
    s.autoTrack = autoTrackCheck->isChecked();
    s.trackData = trackDataCheck->isChecked();
    s.trackDataVert = trackVertCheck->isChecked();
    s.trackAllPoints = trackAllCheck->isChecked();
    s.hgrid = hgridCheck->isChecked();
    s.vgrid = vgridCheck->isChecked();
    s.lines = linesCheck->isChecked();
    s.markers = markersCheck->isChecked();
    s.bgColor = buttonColour(bgColorButton);
    s.legColor = buttonColour(legColorButton);
    s.gridColor = buttonColour(gridColorButton);
    return s;
}

void TGraphSetupForm::unitSwitched() {
    // The toggle has already flipped the buttons, so fieldsToState reports the new unit while the
    // temperature texts are still in the old one. The flag is set back to the old unit before
    // switchSetupUnit is given the new one. Only the two temperature fields are rewritten.
    app::GraphSetupState s = fieldsToState();
    s.input.fahrenheit = !fahrenheitButton->isChecked();
    app::switchSetupUnit(s, fahrenheitButton->isChecked());
    lowTempEdit->setText(numberText(s.input.lowTemp));
    highTempEdit->setText(numberText(s.input.highTemp));
}

void TGraphSetupForm::updateDuration() {
    // The buffer and rate texts go in as typed, so a half-typed value also produces a label.
    durationLabel->setText(QString::fromStdString(
        graph::bufferDurationText(bufferEdit->text().trimmed().toStdString(),
                                  rateBox->currentText().trimmed().toStdString())));
}

QWidget* TGraphSetupForm::fieldOf(graph::SetupField f) const {
    switch (f) {
    case graph::sfLowTemp:
        return lowTempEdit;
    case graph::sfHighTemp:
        return highTempEdit;
    case graph::sfLowCurrent:
        return lowCurrentEdit;
    case graph::sfHighCurrent:
        return highCurrentEdit;
    case graph::sfRate:
        return rateBox;
    case graph::sfBuffer:
        return bufferEdit;
    case graph::sfNone:
        break;
    }
    // sfNone, or any other field not listed, has no widget, so accept() focuses nothing.
    return nullptr;
}

void TGraphSetupForm::accept() {
    const app::GraphSetupState s = fieldsToState();
    // Whether the rate field was editable is passed along, since load() disables it during a run.
    const graph::GraphSetupCheck c = app::applyGraphSetup(m_gp, s, rateBox->isEnabled());
    if (!c.ok) {
        // The four limit fields live on the Vertical tab; rate, buffer and any other field send
        // the user to the Horizontal tab.
        const bool onVertical = c.field == graph::sfLowTemp || c.field == graph::sfHighTemp ||
                                c.field == graph::sfLowCurrent || c.field == graph::sfHighCurrent;
        pages->setCurrentIndex(onVertical ? verticalPage : recordingPage);
        // A suggested rate replaces the typed one; the text change also refreshes the duration
        // label through currentTextChanged.
        if (!c.replacementRate.empty())
            rateBox->setCurrentText(QString::fromStdString(c.replacementRate));
        if (!c.message.empty())
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(c.message));
        if (QWidget* w = fieldOf(c.field)) w->setFocus();
        return;
    }
    // Only an accepted state is kept, so the next fieldsToState starts from it.
    m_state = s;
    QDialog::accept();
}

} // namespace pyrolog::ui
