/*
 * Builds and drives the "All Probes" dialog. It shows a read-only grid with one row per entry of
 * app::allProbesSettings() and one column per probe of an app::AllProbes, which holds the working
 * copies and does all copying, reverting and storing. Each button handler changes the AllProbes
 * and then calls refresh, which redraws every cell, sizes the grid to the screen and re-checks
 * presence. A 500 ms timer also calls checkPresent; once the probes are gone, that disables the
 * copy, revert and store buttons, shows a notice and stops the timer. showAllProbes asks
 * app::allProbesRefusal first and opens the dialog only when it returns an empty string.
 */
#include "ui/allProbesForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "acquisition/session.h"
#include "core/globals.h"

namespace pyrolog::ui {

namespace {

// Background given to every cell of a row for which AllProbes::differs is true.
const QColor differsColour(255, 244, 190);
constexpr const char* goneText = "The probes are no longer connected. Storing is disabled.";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// m_ops is held by reference, so the object passed in must outlive the dialog.
AllProbesForm::AllProbesForm(std::unique_ptr<app::AllProbes> probes,
                             app::TProbeOperationStatus& ops, QWidget* parent)
    : QDialog(parent), m_probes(std::move(probes)), m_ops(ops) {
    setWindowTitle("All Probes");
    const int cols = m_probes->columns();
    grid = new QTableWidget(app::AllProbes::rows(), cols, this);
    QStringList rows, headers;
    for (const app::ProbeSetting& s : app::allProbesSettings())
        rows << q(s.caption);
    for (int c = 0; c < cols; ++c)
        headers << q(m_probes->header(c));
    grid->setVerticalHeaderLabels(rows);
    grid->setHorizontalHeaderLabels(headers);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    grid->horizontalHeader()->setMinimumSectionSize(90);
    // Every cell gets an item up front, so refresh can write into grid->item(r, c) without
    // checking for null.
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < cols; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->setItem(r, c, item);
        }

    sourceCombo = new QComboBox(this);
    targetList = new QListWidget(this);
    // The combo and the list take the grid's column order, so combo index c and list row c both
    // mean probe column c; copyClicked and setTargets rely on this.
    for (int c = 0; c < cols; ++c) {
        sourceCombo->addItem(headers[c]);
        auto* item = new QListWidgetItem(headers[c], targetList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    targetList->setMaximumHeight(110);
    copyButton = new QPushButton("Copy Selected Settings", this);
    revertButton = new QPushButton("Revert", this);
    ramButton = new QPushButton("Store in RAM", this);
    eepromButton = new QPushButton("Store in EEPROM", this);
    auto* closeButton = new QPushButton("Close", this);
    statusLabel = new QLabel(this);

    auto* copyBox = new QGridLayout;
    copyBox->addWidget(new QLabel("Copy from:", this), 0, 0);
    copyBox->addWidget(sourceCombo, 0, 1);
    copyBox->addWidget(new QLabel("to:", this), 1, 0, Qt::AlignTop);
    copyBox->addWidget(targetList, 1, 1);
    copyBox->addWidget(copyButton, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(revertButton);
    buttons->addStretch(1);
    buttons->addWidget(ramButton);
    buttons->addWidget(eepromButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid, 1);
    layout->addLayout(copyBox);
    layout->addWidget(statusLabel);
    layout->addLayout(buttons);

    connect(copyButton, &QPushButton::clicked, this, [this] { copyClicked(); });
    // Revert changes only the working copies, so the grid must be redrawn to show it.
    connect(revertButton, &QPushButton::clicked, this, [this] {
        m_probes->revert();
        refresh();
    });
    connect(ramButton, &QPushButton::clicked, this, [this] { storeClicked(false); });
    connect(eepromButton, &QPushButton::clicked, this, [this] { storeClicked(true); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // A connection change takes the probes away under the window.
    m_presenceTimer = new QTimer(this);
    // Polls every half second until checkPresent stops it; nothing restarts it afterwards.
    m_presenceTimer->setInterval(500);
    connect(m_presenceTimer, &QTimer::timeout, this, [this] { checkPresent(); });
    m_presenceTimer->start();
    // First fill of the grid, which also sizes it and applies the presence state.
    refresh();
}

void AllProbesForm::refresh() {
    // Read on every redraw, so a change of the global unit shows at the next refresh.
    const bool fahrenheit = core::globals().useFahrenheit;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const bool differs = m_probes->differs(r);
        for (int c = 0; c < grid->columnCount(); ++c) {
            QTableWidgetItem* item = grid->item(r, c);
            item->setText(q(m_probes->cell(r, c, fahrenheit)));
            // An empty brush clears a highlight left by an earlier refresh once the row agrees
            // again.
            item->setBackground(differs ? QBrush(differsColour) : QBrush());
            QFont f = item->font();
            f.setBold(m_probes->changed(r, c));
            item->setFont(f);
        }
    }
    // Width is the row-caption column plus every column plus both frame edges plus 4 pixels of
    // slack. Height is built the same way from the header height and the total length of all rows.
    grid->resizeColumnsToContents();
    // The whole table in view, as far as the screen allows.
    int width = grid->verticalHeader()->sizeHint().width() + 2 * grid->frameWidth() + 4;
    for (int c = 0; c < grid->columnCount(); ++c)
        width += grid->columnWidth(c);
    const int height = grid->horizontalHeader()->sizeHint().height() +
                       grid->verticalHeader()->length() + 2 * grid->frameWidth() + 4;
    // Room left on the screen for the window's frame, the copy box and the buttons.
    QSize most(1100, 700);
    if (const QScreen* screen = this->screen())
        most = most.boundedTo(screen->availableGeometry().size() - QSize(80, 300));
    // At least 120 pixels of rows stay visible even on a very small screen; a table shorter than
    // the limit gets its full height and no scroll bar.
    const int shownHeight = std::min(height, std::max(most.height(), 120));
    // Rows that scroll take the scroll bar's width from the columns.
    if (shownHeight < height) width += grid->verticalScrollBar()->sizeHint().width();
    // The width is capped by the screen room but never below 200 pixels.
    grid->setMinimumSize(std::min(width, std::max(most.width(), 200)), shownHeight);
    // Re-applies the button state, since the redraw above does not touch the buttons.
    checkPresent();
}

// Checks exactly the listed columns and unchecks all others; values outside the list's range match
// nothing, and duplicates have no effect.
void AllProbesForm::setTargets(const std::vector<int>& columns) {
    for (int c = 0; c < targetList->count(); ++c)
        targetList->item(c)->setCheckState(
            std::find(columns.begin(), columns.end(), c) != columns.end() ? Qt::Checked
                                                                          : Qt::Unchecked);
}

void AllProbesForm::copyClicked() {
    std::vector<int> targets;
    for (int c = 0; c < targetList->count(); ++c)
        if (targetList->item(c)->checkState() == Qt::Checked) targets.push_back(c);
    if (targets.empty()) {
        QMessageBox::information(this, windowTitle(), "Tick the probes to copy the settings to.");
        return;
    }
    // The selection holds one index per selected cell; the set reduces them to distinct rows in
    // ascending order, e.g. rows 3 and 1 selected across four columns give {1, 3}.
    std::set<int> chosen;
    for (const QModelIndex& i : grid->selectionModel()->selectedIndexes())
        chosen.insert(i.row());
    std::vector<int> rows(chosen.begin(), chosen.end());
    // With nothing selected, every setting row is copied.
    if (rows.empty())
        for (int r = 0; r < grid->rowCount(); ++r)
            rows.push_back(r);
    m_probes->copyColumn(sourceCombo->currentIndex(), rows, targets);
    refresh();
}

void AllProbesForm::storeClicked(bool eeprom) {
    // If the probes are gone, only the disabled state and the notice are applied and nothing is
    // stored.
    if (!m_probes->probesPresent()) return checkPresent();
    if (!m_probes->anyPending()) {
        QMessageBox::information(this, windowTitle(), "There are no changes to store.");
        return;
    }
    // The store runs through m_ops. Each failure message becomes one line of a single warning, and
    // the grid is redrawn whether or not anything failed.
    const app::OperationResult result = m_probes->store(m_ops, eeprom);
    if (!result.failures.empty()) {
        QString text;
        for (const std::string& f : result.failures)
            text += q(f) + "\n";
        QMessageBox::warning(this, windowTitle(), text);
    }
    refresh();
}

void AllProbesForm::checkPresent() {
    const bool present = m_probes->probesPresent();
    // The Close button is left out, so the dialog can still be dismissed.
    for (QPushButton* b : {ramButton, eepromButton, copyButton, revertButton})
        b->setEnabled(present);
    if (!present) {
        statusLabel->setText(goneText);
        // Stopping here keeps the notice from being set again every half second.
        m_presenceTimer->stop();
    }
}

AllProbesForm* showAllProbes(QWidget* parent, const acquisition::Session& session,
                             app::TProbeOperationStatus& ops) {
    const std::vector<acquisition::ProbeRef> probes = session.probeRefs();
    const std::string refusal = app::allProbesRefusal(probes);
    if (!refusal.empty()) {
        // Without a parent the message box gets an empty title.
        QMessageBox::warning(parent, parent ? parent->windowTitle() : QString(), q(refusal));
        return nullptr;
    }
    auto* form = new AllProbesForm(std::make_unique<app::AllProbes>(probes), ops, parent);
    // The dialog is modeless and Qt deletes it on close, so the returned pointer is only valid
    // until the user closes the window.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

} // namespace pyrolog::ui
