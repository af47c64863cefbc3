/*
 * Builds the editing window for one probe's parameters and serves as the view of a
 * ProbeParamsEditor that it owns. Buttons forward to the editor, which calls back through refresh,
 * enteredText, showMessage, confirm and setStoreEnabled. The constructor builds one tab per
 * ParamPage with line edits, combo boxes, flag check boxes and table rows, and records them in
 * maps keyed by field, flag index and table. refresh copies the editor's edited values into those
 * widgets, and markChanges compares what is shown with the stored values to colour the changed
 * ones. A half-second timer asks the editor to recheck the probe.
 */
#include "ui/probeParamsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/paramTableDialog.h"

namespace pyrolog::ui {

using app::ParamField;
using app::ParamPage;
using app::ParamTable;

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A changed value is shown on a yellow ground until it is stored.
void markChanged(QWidget* w, bool changed) {
    // An empty style sheet gives the widget back its default look.
    w->setStyleSheet(changed ? QStringLiteral("background-color: #fff2a8;") : QString());
}

} // namespace

ProbeParamsWindow::ProbeParamsWindow(app::ProbeLookup probe, app::TProbeOperationStatus& operations,
                                     QWidget* parent)
    : QDialog(parent) {
    // The editor comes first because the title, tab visibility and every page built below read
    // from it.
    m_editor = std::make_unique<app::ProbeParamsEditor>(*this, operations, std::move(probe));
    setWindowTitle(q(m_editor->title()));
    pages = new QTabWidget(this);
    // Every tab stays in view: on a screen too narrow for their captions these are shortened
    // (in full as hints), never hidden behind scroll arrows.
    pages->setUsesScrollButtons(false);
    pages->setElideMode(Qt::ElideRight);
    // Every page has its tab (the tab index is the page); pages the probe lacks are hidden.
    for (int i = 0; i <= int(ParamPage::Tables); ++i) {
        // Page i goes on tab i, which is what lets showPage select a tab by int(page).
        const auto page = ParamPage(i);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(buildPage(page));
        pages->addTab(scroll, QString::fromLatin1(app::pageCaption(page)));
        // The hint repeats the caption so an elided tab still shows its full name on hover.
        pages->setTabToolTip(i, QString::fromLatin1(app::pageCaption(page)));
        // Visibility follows the stored record, not the edited one.
        pages->setTabVisible(i, app::pageShown(m_editor->stored(), page));
    }

    storeRamButton = new QPushButton(QStringLiteral("Store in &RAM"), this);
    storeEepromButton = new QPushButton(QStringLiteral("Store in &EEPROM"), this);
    auto* revert = new QPushButton(QStringLiteral("Re&vert"), this);
    defaultsButton = new QPushButton(QStringLiteral("Reset to &Factory Defaults..."), this);
    auto* load = new QPushButton(QStringLiteral("&Load..."), this);
    auto* save = new QPushButton(QStringLiteral("&Save..."), this);
    dumpButton = new QPushButton(QStringLiteral("&Dump EEPROM"), this);
    dump2Button = new QPushButton(QStringLiteral("Dump EEPROM &2"), this);
    // The second dump button is shown only when the editor reports a second EEPROM, but it is laid
    // out and enabled together with the others.
    dump2Button->setVisible(m_editor->hasSecondEeprom());
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(storeRamButton, &QPushButton::clicked, this, [this] { m_editor->storeInRam(); });
    connect(storeEepromButton, &QPushButton::clicked, this, [this] { m_editor->storeInEeprom(); });
    connect(revert, &QPushButton::clicked, this, [this] { m_editor->revert(); });
    connect(defaultsButton, &QPushButton::clicked, this, [this] { m_editor->resetToDefaults(); });
    connect(load, &QPushButton::clicked, this, [this] { loadFile(); });
    connect(save, &QPushButton::clicked, this, [this] { saveFile(); });
    connect(dumpButton, &QPushButton::clicked, this, [this] { m_editor->dumpEeprom(1); });
    connect(dump2Button, &QPushButton::clicked, this, [this] { m_editor->dumpEeprom(2); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {storeRamButton, storeEepromButton, revert, defaultsButton, load, save,
                           dumpButton, dump2Button})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(statusLabel);
    layout->addLayout(buttons);

    // At its first size every tab shows (no scroll arrows), as far as the screen allows.
    const QMargins margins = layout->contentsMargins();
    // Example: a tab bar wanting 900 px with margins of 11 px on each side gives a width of at
    // least 900+11+11+8 = 930. The added size has height 0, so the height comes from sizeHint
    // alone; the result is then clipped to the screen's available area.
    QSize first = sizeHint().expandedTo(
        QSize(pages->tabBar()->sizeHint().width() + margins.left() + margins.right() + 8, 0));
    if (const QScreen* s = screen()) first = first.boundedTo(s->availableGeometry().size());
    resize(first);

    // The buttons start enabled, so setStoreEnabled shows the gone message only if the probe is
    // already absent.
    refresh();
    setStoreEnabled(m_editor->probePresent());
    // The probe may go away while the window is open.
    connect(&m_presence, &QTimer::timeout, this, [this] { m_editor->probesChanged(); });
    // The timer is a member, so it stops when the window is destroyed.
    m_presence.start(500);
}

ProbeParamsWindow::~ProbeParamsWindow() = default;

// Builds one page as a form. The Identity page starts with its identity lines as selectable
// labels. Then come the fields and flags whose catalogue entry names this page, and on the Tables
// page one row per table. Rows that the stored record does not use are hidden rather than left
// out, so the maps hold a widget for every field placed on a built page.
QWidget* ProbeParamsWindow::buildPage(ParamPage page) {
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    if (page == ParamPage::Identity) {
        for (const auto& line : app::identityLines(m_editor->stored())) {
            auto* value = new QLabel(q(line.second));
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The labels are kept in line order so refresh can update them by index.
            m_identity.push_back(value);
            form->addRow(q(line.first) + ':', value);
        }
    }
    for (const app::ParamFieldInfo& info : app::paramFields()) {
        if (info.page != page) continue;
        QWidget* field = nullptr;
        // A field with a choice list becomes a combo box and any other field a line edit;
        // setFieldText, enteredText and refresh tell them apart with qobject_cast.
        if (const auto& choices = app::paramFieldChoices(info.field); !choices.empty()) {
            auto* combo = new QComboBox;
            for (const std::string& c : choices)
                combo->addItem(q(c));
            // These handlers do not check m_refreshing; markChanges only recolours, and refresh
            // calls it again at its end anyway.
            connect(combo, &QComboBox::currentTextChanged, this, [this] { markChanges(); });
            field = combo;
        } else {
            auto* edit = new QLineEdit;
            // textEdited fires only on typing, not on setText, so refresh does not trigger it.
            connect(edit, &QLineEdit::textEdited, this, [this] { markChanges(); });
            field = edit;
        }
        auto* label = new QLabel(QString::fromUtf8(info.caption) + ':');
        label->setBuddy(field);
        // The watchdog timeout row gets a Calculate button; when safeWatchdogText gives an empty
        // text, the field is left as it is.
        if (info.field == ParamField::WatchdogTimeout) {
            auto* row = new QHBoxLayout;
            auto* calculate = new QPushButton(QStringLiteral("Calculate"));
            connect(calculate, &QPushButton::clicked, this, [this] {
                if (const std::string t = m_editor->safeWatchdogText(); !t.empty())
                    setFieldText(ParamField::WatchdogTimeout, q(t));
            });
            row->addWidget(field, 1);
            row->addWidget(calculate);
            form->addRow(label, row);
        } else {
            form->addRow(label, field);
        }
        // A hidden row keeps its widget and value; only its display depends on the stored record.
        form->setRowVisible(label, app::paramFieldShown(m_editor->stored(), info.field));
        m_fields[info.field] = field;
        m_fieldLabels[info.field] = label;
    }
    const auto& flags = app::paramFlags();
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i].page != page) continue;
        auto* box = new QCheckBox(QString::fromUtf8(flags[i].caption));
        // The first flag placed sizes m_flags to the whole catalogue, so slot i is flag i whatever
        // page holds it. Slots for flags not built stay null, and refresh and markChanges skip
        // them.
        if (m_flags.size() <= i) m_flags.resize(flags.size(), nullptr);
        m_flags[i] = box;
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            // While refresh sets the boxes from the editor, toggled must not write the values back
            // through setFlag.
            if (m_refreshing) return;
            // A flag goes to the editor at once, while field texts stay in their widgets until
            // read through enteredText.
            m_editor->setFlag(i, on);
            markChanges();
        });
        form->addRow(box);
        form->setRowVisible(box, app::flagShown(m_editor->stored(), i));
    }
    if (page == ParamPage::Tables) {
        for (ParamTable t : app::kParamTables) {
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* plot = new TablePlot;
            auto* count = new QLabel;
            auto* edit = new QPushButton(QStringLiteral("Edit..."));
            // t is captured by value, so each Edit button opens its own table.
            connect(edit, &QPushButton::clicked, this, [this, t] { editTable(t); });
            h->addWidget(plot, 1);
            h->addWidget(count);
            h->addWidget(edit);
            m_plots[t] = plot;
            m_tableLabels[t] = count;
            form->addRow(QString::fromLatin1(app::tableCaption(t)) + ':', row);
            form->setRowVisible(row, app::tableShown(m_editor->stored(), t));
        }
    }
    return w;
}

void ProbeParamsWindow::setFieldText(ParamField f, const QString& text) {
    // at() throws std::out_of_range for a field that has no widget.
    QWidget* w = m_fields.at(f);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->setCurrentText(text);
    markChanges();
}

std::string ProbeParamsWindow::enteredText(ParamField f) const {
    QWidget* w = m_fields.at(f);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
    // A widget that is neither a line edit nor a combo box gives an empty text.
    return {};
}

void ProbeParamsWindow::refresh() {
    // m_refreshing holds off the flag boxes' toggled handlers, so setting them here does not call
    // setFlag.
    m_refreshing = true;
    for (auto& [f, w] : m_fields) {
        const QString text = q(app::paramFieldText(m_editor->edited(), f));
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // A value from the probe outside the list is shown as it is, and kept unless changed.
            if (combo->findText(text) < 0) combo->addItem(text);
            combo->setCurrentText(text);
        }
    }
    const auto& p = m_editor->edited();
    for (size_t i = 0; i < m_flags.size(); ++i)
        if (m_flags[i]) m_flags[i]->setChecked(m_editor->flag(i));
    // The analog end points are named after the output kind.
    m_fieldLabels[ParamField::AnalogMin]->setText(p.FanalogCurrent ? "Minimum Current (mA):"
                                                                   : "Minimum Volts:");
    m_fieldLabels[ParamField::AnalogMax]->setText(p.FanalogCurrent ? "Maximum Current (mA):"
                                                                   : "Maximum Volts:");
    const auto lines = app::identityLines(m_editor->stored());
    // Only as many labels as both lists hold are updated; identity lines beyond those built at
    // construction are not shown.
    for (size_t i = 0; i < m_identity.size() && i < lines.size(); ++i)
        m_identity[i]->setText(q(lines[i].second));
    m_refreshing = false;
    // Colours are recomputed once every value is in place.
    markChanges();
}

void ProbeParamsWindow::markChanges() {
    const auto& stored = m_editor->stored();
    for (auto& [f, w] : m_fields)
        markChanged(w, enteredText(f) != app::paramFieldText(stored, f));
    for (size_t i = 0; i < m_flags.size(); ++i)
        if (m_flags[i]) markChanged(m_flags[i], m_editor->flagChanged(i));
    // Each call also redraws every table plot and its row count, for example 1 row, 0 rows or 5
    // rows.
    for (auto& [t, plot] : m_plots) {
        const params::TLookupTable& table = m_editor->table(t);
        plot->setRows(table.rows());
        m_tableLabels[t]->setText(table.Count() == 1
                                      ? QStringLiteral("1 row")
                                      : QStringLiteral("%1 rows").arg(table.Count()));
        markChanged(m_tableLabels[t], m_editor->tableChanged(t));
    }
}

void ProbeParamsWindow::editTable(ParamTable t) {
    const QString title = q(app::tableTitle(m_editor->edited(), t));
    ParamTableDialog dlg(title, m_editor->tableKind(t), m_editor->table(t), this);
    // Cancel leaves the table and any typed texts untouched.
    if (dlg.exec() != QDialog::Accepted) return;
    // Texts typed but not yet taken stay, except in the fields the table itself shows.
    std::map<ParamField, QString> typed;
    // Texts that differ from the edited record are collected before the rows go to the editor,
    // then written back through setFieldText, which also recolours them.
    for (const auto& [f, w] : m_fields)
        if (enteredText(f) != app::paramFieldText(m_editor->edited(), f))
            typed[f] = q(enteredText(f));
    m_editor->setTableRows(t, dlg.rows());
    // For either analog table, the analog minimum and maximum count as shown by the table and are
    // not put back.
    const bool analog = t == ParamTable::AnalogVoltage || t == ParamTable::AnalogCurrent;
    for (const auto& [f, text] : typed) {
        const bool shownByTable =
            (t == ParamTable::Emissivity && f == ParamField::Emissivity) ||
            (t == ParamTable::Depth && f == ParamField::AverageDepth) ||
            (t == ParamTable::Emissivity2 && f == ParamField::Emissivity2) ||
            (t == ParamTable::Depth2 && f == ParamField::AverageDepth2) ||
            (analog && (f == ParamField::AnalogMin || f == ParamField::AnalogMax));
        // Example: after editing the Depth table with both Emissivity and AverageDepth typed, only
        // the Emissivity text is restored.
        if (!shownByTable) setFieldText(f, text);
    }
}

void ProbeParamsWindow::showPage(ParamPage page) {
    // The tab index equals the page value, as laid out in the constructor.
    pages->setCurrentIndex(int(page));
}

void ProbeParamsWindow::showMessage(const std::string& text) {
    // The text also stays in the status line after the box is dismissed.
    statusLabel->setText(q(text));
    QMessageBox::information(this, windowTitle(), q(text));
}

bool ProbeParamsWindow::confirm(const std::string& text) {
    return QMessageBox::question(this, windowTitle(), q(text),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void ProbeParamsWindow::setStoreEnabled(bool enabled) {
    // The status line changes only on a transition. When the probe leaves (was true, now false)
    // the gone message appears, and when it returns the line is cleared. Repeated calls with the
    // same state leave other messages there alone.
    const bool was = storeRamButton->isEnabled();
    storeRamButton->setEnabled(enabled);
    storeEepromButton->setEnabled(enabled);
    dumpButton->setEnabled(enabled);
    dump2Button->setEnabled(enabled);
    if (!enabled && was) statusLabel->setText(q(app::probeGoneMessage));
    if (enabled && !was) statusLabel->clear();
}

void ProbeParamsWindow::loadFile() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load Parameters"), QString(),
                                     QStringLiteral("Parameter files (*.ini)"));
    // A cancelled file dialog gives an empty path, and nothing is loaded.
    if (!path.isEmpty()) m_editor->loadFile(path.toStdString());
}

void ProbeParamsWindow::saveFile() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Parameters"), QString(),
                                     QStringLiteral("Parameter files (*.ini)"));
    // As with loading, an empty path from a cancelled dialog saves nothing.
    if (!path.isEmpty()) m_editor->saveFile(path.toStdString());
}

} // namespace pyrolog::ui
