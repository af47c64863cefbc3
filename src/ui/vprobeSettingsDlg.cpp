/*
 * Two windows over the virtual probes. The settings window fills its widgets from
 * `settings.state()`, and its formula builder rewrites the whole formula text through the app
 * helpers. Its `accept()` copies the widgets into a copy of that state and hands it to `apply()`,
 * staying open when an error comes back. The list window shows the descriptions of an
 * `app::VProbeFileList`, where row r stands for section r+1, opens a settings window for a row and
 * reloads after every change. `editVirtualProbe` runs the settings window over a live probe, then
 * carries its description and colour into the display channel.
 */
#include "ui/vprobeSettingsDlg.h"

#include "graph/prbGraphVars.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pyrolog::ui {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The button face shows the colour through a style sheet; the stored value goes through
// `graph::toQColor` here and in the colour dialog, so both read it the same way.
void paintColor(QPushButton* b, uint32_t bgr) {
    b->setStyleSheet(QString("background-color: %1").arg(graph::toQColor(bgr).name()));
}

} // namespace

TVProbeSettingsForm2::TVProbeSettingsForm2(app::VProbeSettings& settings,
                                           const std::vector<std::string>& probeNames,
                                           const vprobe::TProbeValues* values, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_values(values) {
    setWindowTitle("Virtual Probe Settings");
    const auto& s = settings.state();
    // Only `accept()` copies `m_color` into the state, so picking a colour and then pressing
    // Cancel leaves the settings unchanged.
    m_color = s.color;

    descriptionEdit = new QLineEdit(qs(s.description));
    displayCheck = new QCheckBox("Display On Graph");
    displayCheck->setChecked(s.display);
    colorButton = new QPushButton("Colour...");
    paintColor(colorButton, m_color);
    connect(colorButton, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(graph::toQColor(m_color), this);
        // An invalid colour means the colour dialog was cancelled, and the earlier colour stays.
        if (!c.isValid()) return;
        m_color = graph::fromQColor(c);
        paintColor(colorButton, m_color);
    });
    i2tEdit = new QLineEdit(qs(s.i2tFileName));
    auto* browse = new QPushButton("...");
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, "I to T Table", i2tEdit->text());
        // An empty name means the file dialog was cancelled, so the old path stays in the edit.
        if (!f.isEmpty()) i2tEdit->setText(f);
    });
    averageCheck = new QCheckBox("Average");
    averageCheck->setChecked(s.average);
    depthSpin = new QSpinBox;
    depthSpin->setRange(app::kMinAvgDepth, app::kMaxAvgDepth);
    // A stored depth outside [`kMinAvgDepth`, `kMaxAvgDepth`] shows as the nearest limit, and OK
    // then stores that limit.
    depthSpin->setValue(std::clamp(s.depth, app::kMinAvgDepth, app::kMaxAvgDepth));

    auto* general = new QFormLayout;
    general->addRow("Description", descriptionEdit);
    general->addRow(displayCheck, colorButton);
    auto* i2tRow = new QHBoxLayout;
    i2tRow->addWidget(i2tEdit);
    i2tRow->addWidget(browse);
    general->addRow("I to T table", i2tRow);
    general->addRow(averageCheck, depthSpin);

    // The formula page and its builder.
    auto* formulaBox = new QGroupBox(app::kFormulaCaption);
    formulaEdit = new QLineEdit(qs(s.formula));
    // `textEdited` fires only for typing, not for `setText`, so builder changes set the flag
    // through `append()` instead.
    connect(formulaEdit, &QLineEdit::textEdited, this, [this] { m_formulaEdited = true; });
    auto* buttons = new QGridLayout;
    int col = 0;
    // One button per operator in row 0; the object name "op" plus its text lets tests find each
    // button.
    for (const auto& op : app::formulaButtons()) {
        auto* b = new QPushButton(qs(op));
        b->setObjectName(qs("op" + op));
        // `op` is captured by value, so each button keeps its own operator after the loop ends.
        connect(b, &QPushButton::clicked, this, [this, op] {
            append(app::appendToFormula(formulaEdit->text().toStdString(), op));
        });
        buttons->addWidget(b, 0, col++);
    }
    logBaseEdit = new QLineEdit("10");
    auto* logButton = new QPushButton("Log");
    connect(logButton, &QPushButton::clicked, this, [this] {
        // The base is trimmed before it is passed, so " 2 " and "2" give the same formula.
        append(app::appendLog(formulaEdit->text().toStdString(),
                              logBaseEdit->text().trimmed().toStdString()));
    });
    buttons->addWidget(logButton, 1, 0);
    buttons->addWidget(new QLabel("Base"), 1, 1);
    buttons->addWidget(logBaseEdit, 1, 2, 1, 2);
    probeCombo = new QComboBox;
    for (const auto& n : probeNames)
        probeCombo->addItem(qs(n));
    auto* probeButton = new QPushButton("Add Probe");
    connect(probeButton, &QPushButton::clicked, this, [this] {
        // With no probe names the combo has index -1, and nothing is appended.
        if (probeCombo->currentIndex() < 0) return;
        append(app::appendToFormula(formulaEdit->text().toStdString(),
                                    probeCombo->currentText().toStdString()));
    });
    buttons->addWidget(probeCombo, 1, 4, 1, 3);
    buttons->addWidget(probeButton, 1, 7, 1, 2);
    testButton = new QPushButton("Test");
    connect(testButton, &QPushButton::clicked, this, [this] { testClicked(); });
    parsedLabel = new QLabel;
    parsedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultLabel = new QLabel;
    resultLabel->setWordWrap(true);
    auto* formulaLayout = new QVBoxLayout(formulaBox);
    formulaLayout->addWidget(formulaEdit);
    formulaLayout->addLayout(buttons);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(testButton);
    testRow->addWidget(parsedLabel, 1);
    formulaLayout->addLayout(testRow);
    formulaLayout->addWidget(resultLabel);
    helpLabel = new QLabel(qs(app::kFormulaHelp));
    helpLabel->setWordWrap(true);
    helpLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    formulaLayout->addWidget(helpLabel);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(general);
    layout->addWidget(formulaBox);
    layout->addWidget(box);
}

// The helpers return the whole new formula, so it replaces the text, and the formula counts as
// edited just as typing would.
void TVProbeSettingsForm2::append(const std::string& text) {
    formulaEdit->setText(qs(text));
    m_formulaEdited = true;
}

void TVProbeSettingsForm2::testClicked() {
    // `m_values` may be null; the list window passes null because it has no live values. Both the
    // parsed form and the message come from `testFormula`.
    const auto r = app::testFormula(formulaEdit->text().toStdString(), m_values);
    parsedLabel->setText(qs(r.parsed));
    resultLabel->setText(qs(r.message));
}

void TVProbeSettingsForm2::accept() {
    // Starts from the current state, so any field this window does not show keeps its value.
    app::VProbeSettingsState s = m_settings.state();
    s.description = descriptionEdit->text().toStdString();
    s.display = displayCheck->isChecked();
    s.color = m_color;
    s.i2tFileName = i2tEdit->text().toStdString();
    s.average = averageCheck->isChecked();
    s.depth = depthSpin->value();
    s.formula = formulaEdit->text().toStdString();
    s.formulaEdited = m_formulaEdited;
    // `apply` returns an empty string on success; otherwise its message is shown, and the window
    // stays open with the user's input intact.
    const std::string error = m_settings.apply(s);
    if (!error.empty()) {
        QMessageBox::warning(this, windowTitle(), qs(error));
        return;
    }
    QDialog::accept();
}

VProbeListDlg::VProbeListDlg(std::string fileName, std::vector<std::string> probeNames,
                             QWidget* parent)
    : QDialog(parent), m_file(std::move(fileName)), m_probeNames(std::move(probeNames)) {
    setWindowTitle("Virtual Probes");
    list = new QListWidget;
    addButton = new QPushButton("Add...");
    editButton = new QPushButton("Edit...");
    deleteButton = new QPushButton("Delete");
    auto* close = new QPushButton("Close");
    connect(addButton, &QPushButton::clicked, this, [this] { addClicked(); });
    connect(editButton, &QPushButton::clicked, this, [this] { editClicked(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { deleteClicked(); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { editClicked(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* side = new QVBoxLayout;
    for (auto* b : {addButton, editButton, deleteButton})
        side->addWidget(b);
    side->addStretch();
    side->addWidget(close);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(side);
    auto* note = new QLabel(qs(app::kFormulaCaption));
    note->setWordWrap(true);
    // The side column holds add, edit, delete, stretch and close, so index 3 puts the note under
    // the three action buttons, above the stretch.
    side->insertWidget(3, note);
    // `editable()` gives the reason the file cannot be changed, empty when it can; the three
    // buttons follow it, and the reason becomes the list's tooltip.
    const std::string why = m_file.editable();
    for (auto* b : {addButton, editButton, deleteButton})
        b->setEnabled(why.empty());
    if (!why.empty()) list->setToolTip(qs(why));
    reload();
}

void VProbeListDlg::reload() {
    list->clear();
    for (const auto& d : m_file.descriptions())
        list->addItem(qs(d));
}

void VProbeListDlg::addClicked() {
    // The new probe is named after the count: with three probes listed it becomes "Virtual 4".
    // `add` returns its 1-based section, so row n-1 is selected and its settings window opens at
    // once.
    const uint32_t n = m_file.add("Virtual " + std::to_string(list->count() + 1));
    reload();
    list->setCurrentRow(int(n) - 1);
    editClicked();
}

void VProbeListDlg::editClicked() {
    const int row = list->currentRow();
    if (row < 0) return;
    // Row r is section r+1; no live probe is given, so the settings work on the file alone.
    app::VProbeSettings settings(m_file.fileName(), uint32_t(row + 1), nullptr);
    TVProbeSettingsForm2 form(settings, m_probeNames, nullptr, this);
    form.exec();
    reload();
    // `reload()` cleared the list and its selection, so the edited row is selected again.
    list->setCurrentRow(row);
}

void VProbeListDlg::deleteClicked() {
    const int row = list->currentRow();
    if (row < 0) return;
    if (QMessageBox::question(this, windowTitle(),
                              "Delete the virtual probe \"" + list->item(row)->text() + "\"?") !=
        QMessageBox::Yes)
        return;
    m_file.remove(uint32_t(row + 1));
    reload();
}

bool editVirtualProbe(QWidget* parent, const app::VirtualProbeChannels& probes,
                      graph::TRtGraphBuffer& channel, int index) {
    vprobe::TVProbe* vp = probes.probeOfChannel(index);
    // False when the channel has no virtual probe or the file cannot be edited; no window opens
    // then.
    if (!vp || !probes.editable()) return false;
    app::VProbeSettings settings(probes.fileName(), vp->section, vp);
    TVProbeSettingsForm2 form(settings, probes.formulaNames(), probes.values(), parent);
    if (form.exec() != QDialog::Accepted) return false;
    channel.probe_desc = vp->description;
    // The channel's six colours are rebuilt only when the base colour changed: the base colour at
    // 0, 3 and 5, `shade(c, 3, 4)` at 1 and 4, and `shade(c, 3, 5)` at 2.
    if (vp->color != channel.graphColors[0]) {
        const graph::Color c = vp->color;
        channel.graphColors = {c, graph::shade(c, 3, 4), graph::shade(c, 3, 5),
                               c, graph::shade(c, 3, 4), c};
    }
    return true;
}

void editVirtualProbeList(QWidget* parent, const app::VirtualProbeChannels& probes) {
    // Probes loaded without a file name use the default path from `app::virtualProbeFile()`.
    const std::string file =
        probes.fileName().empty() ? app::virtualProbeFile() : probes.fileName();
    VProbeListDlg dlg(file, probes.formulaNames(), parent);
    dlg.exec();
}

} // namespace pyrolog::ui
