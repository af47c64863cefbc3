/*
 * Shows a modeless grid of probe statistics, six rows by one column per ProbeStats column, filled
 * from ProbeStats::refresh on a 500 ms timer. Opening and closing come in pairs. The first
 * showEvent calls FormShow and starts the timer, and done stops it and calls FormClose. m_open
 * keeps each side from running twice, and the destructor calls FormClose if the window is
 * destroyed while still open.
 */
#include "ui/probeStatsForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/globals.h"

namespace pyrolog::ui {

namespace {

// Often enough to follow a probe, rarely enough for the noise figures' walk over the buffers.
constexpr int refreshMs = 500;

} // namespace

TProbeStatsForm::TProbeStatsForm(std::unique_ptr<app::ProbeStats> stats, QWidget* parent)
    : QDialog(parent), m_stats(std::move(stats)) {
    setWindowTitle("Probe Statistics");
    setModal(false);
    const auto& cols = m_stats->columns();
    // The six rows must match statsRowCaptions and the six entries that refresh reads from each
    // column.
    grid = new QTableWidget(6, int(cols.size()), this);
    QStringList rows, headers;
    for (const char* caption : data::statsRowCaptions)
        rows << caption;
    for (const app::TColInfo& c : cols)
        headers << QString::fromStdString(c.header);
    grid->setVerticalHeaderLabels(rows);
    grid->setHorizontalHeaderLabels(headers);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The window opens at the size of its table (up to what the screen allows).
    grid->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    grid->horizontalHeader()->setMinimumSectionSize(90);
    grid->resizeColumnsToContents();
    // Items are created once here, so refresh only sets their texts; grid->item returns null for a
    // cell without one.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < int(cols.size()); ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->setItem(r, c, item);
        }

    sampleEdit = new QLineEdit(this);
    // Typing is limited to whole numbers up to 100000; setSampleSize still gets the text and
    // reports any problem.
    sampleEdit->setValidator(new QIntValidator(0, 100000, sampleEdit));
    setButton = new QPushButton("Set", this);
    clearButton = new QPushButton("Clear Averages", this);
    inSampleCheck = new QCheckBox("Show min && max only within sample size", this);
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(refreshMs);

    auto* controls = new QHBoxLayout;
    controls->addWidget(sampleEdit);
    controls->addWidget(setButton);
    controls->addWidget(clearButton);
    controls->addWidget(inSampleCheck);
    controls->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid, 1);
    layout->addLayout(controls);

    connect(setButton, &QPushButton::clicked, this, [this] { setClicked(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { m_stats->clearAverages(); });
    connect(inSampleCheck, &QCheckBox::toggled, this,
            [this](bool on) { m_stats->setInSample(on); });
    connect(refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
}

TProbeStatsForm::~TProbeStatsForm() {
    // Averaging must not stay on for probe threads that outlive the window.
    if (m_open) m_stats->FormClose();
}

void TProbeStatsForm::showEvent(QShowEvent* e) {
    // The guard keeps a repeated showEvent, such as a restore from minimized, from calling
    // FormShow again while open.
    if (!m_open) {
        m_open = true;
        m_stats->FormShow(inSampleCheck->isChecked());
        // The box shows the sample size as ProbeStats holds it after FormShow.
        sampleEdit->setText(QString::number(m_stats->sampleSize()));
        refreshTimer->start();
    }
    QDialog::showEvent(e);
}

void TProbeStatsForm::done(int r) {
    if (m_open) {
        m_open = false;
        refreshTimer->stop();
        m_stats->FormClose();
    }
    QDialog::done(r);
}

void TProbeStatsForm::setClicked() {
    const std::string message = m_stats->setSampleSize(sampleEdit->text().trimmed().toStdString());
    // An empty message means the size was taken; otherwise a warning appears and focus goes back
    // to the box.
    if (message.empty()) return;
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(message));
    sampleEdit->setFocus();
}

void TProbeStatsForm::refresh() {
    // The Fahrenheit setting is read at each tick, so a change shows at the next refresh; cells is
    // indexed by column, then row.
    const auto cells = m_stats->refresh(core::globals().useFahrenheit);
    for (size_t c = 0; c < cells.size(); ++c)
        for (size_t r = 0; r < 6; ++r)
            grid->item(int(r), int(c))->setText(QString::fromStdString(cells[c][r]));
}

} // namespace pyrolog::ui
