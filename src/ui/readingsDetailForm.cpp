/*
 * Modeless window showing one probe's readings detail in a one-column table whose row headers are
 * the fixed captions. While the window is shown, a timer calls refresh() every refreshMs. Each
 * refresh asks the ReadingsDetail to update, using the current unit setting, and copies its values
 * into the rows. Once the detail reports the probe gone, the timer stops and the status line turns
 * bold. showReadingsDetail() checks the probe first, then builds the form and lets it delete
 * itself when closed.
 */
#include "ui/readingsDetailForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/exUtils.h"
#include "core/globals.h"

namespace pyrolog::ui {

namespace {

constexpr int refreshMs = 200;

} // namespace

ReadingsDetailForm::ReadingsDetailForm(std::unique_ptr<app::ReadingsDetail> detail, QWidget* parent)
    : QDialog(parent), m_detail(std::move(detail)) {
    setWindowTitle(QString::fromStdString(m_detail->title()));
    setModal(false);
    const auto& captions = app::ReadingsDetail::captions();
    // One row per caption, one column; the header labels come from the captions and the horizontal
    // header is hidden.
    grid = new QTableWidget(int(captions.size()), 1, this);
    QStringList rows;
    for (const std::string& c : captions)
        rows << QString::fromStdString(c);
    grid->setVerticalHeaderLabels(rows);
    grid->horizontalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFocusPolicy(Qt::NoFocus);
    grid->setMinimumWidth(360);
    // Each cell is created once here, so refresh only has to change the text of existing items.
    for (int r = 0; r < grid->rowCount(); ++r) {
        auto* item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->setItem(r, 0, item);
    }
    // The vertical header length is the sum of all row heights, so the table opens tall enough to
    // show every row without scrolling; the 4 px leave room for the frame.
    grid->setMinimumHeight(grid->verticalHeader()->length() + 4);
    statusLabel = new QLabel(this);
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(refreshMs);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid, 1);
    layout->addWidget(statusLabel);
    connect(refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
}

void ReadingsDetailForm::showEvent(QShowEvent* e) {
    // Refreshing before the first tick fills the table at once instead of 200 ms later; the timer
    // is not started at all when the probe is already gone.
    refresh();
    if (!m_detail->gone()) refreshTimer->start();
    QDialog::showEvent(e);
}

void ReadingsDetailForm::done(int r) {
    // accept and reject both end here, so stopping the timer here means no tick runs after the
    // dialog has ended.
    refreshTimer->stop();
    QDialog::done(r);
}

void ReadingsDetailForm::refresh() {
    // The values are copied only when refresh reports success; a failed refresh leaves the old
    // values and only changes the status, in bold once the probe is gone.
    if (m_detail->refresh(core::globals().useFahrenheit)) {
        const auto& values = m_detail->values();
        for (size_t i = 0; i < values.size(); ++i)
            grid->item(int(i), 0)->setText(QString::fromStdString(values[i]));
    } else if (m_detail->gone()) {
        refreshTimer->stop();
        QFont f = statusLabel->font();
        f.setBold(true);
        statusLabel->setFont(f);
    }
    // The status text is taken on every tick, whichever branch ran.
    statusLabel->setText(QString::fromStdString(m_detail->status()));
}

ReadingsDetailForm* showReadingsDetail(QWidget* parent, const acquisition::ProbeRef& probe) {
    const QString caption = parent ? parent->windowTitle() : QString();
    const std::string refusal = app::readingsDetailRefusal(probe);
    // An empty refusal means the probe may be shown; anything else is shown to the user as the
    // reason.
    if (!refusal.empty()) {
        QMessageBox::warning(parent, caption, QString::fromStdString(refusal));
        return nullptr;
    }
    try {
        auto* form = new ReadingsDetailForm(
            std::make_unique<app::ReadingsDetail>(app::readingsDetailSource(probe)), parent);
        // The form owns the ReadingsDetail through m_detail, so both are freed on close; the
        // returned pointer is not valid after that.
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        return form;
    } catch (const std::exception& e) {
        core::logEvent(std::string("Readings detail: ") + e.what());
        QMessageBox::warning(parent, caption,
                             QString::fromStdString(app::monitorWindowErrorMessage));
        return nullptr;
    }
}

} // namespace pyrolog::ui
