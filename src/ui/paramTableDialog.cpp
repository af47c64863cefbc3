/*
 * Shows a table's rows as text in a two-column grid, with a TablePlot below it. Each cell edit,
 * and each Delete Row, reads the grid again. Rows whose two cells both parse as numbers are sorted
 * by X and passed to the plot; the others are left out of the picture but stay in the grid. OK
 * runs the strict parseTableRows over every text, and only when that succeeds does m_rows take the
 * result, which rows() returns. Until then, and after Cancel, m_rows keeps the table's own rows.
 */
#include "ui/paramTableDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace pyrolog::ui {

TablePlot::TablePlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 80);
}

void TablePlot::setRows(std::vector<params::TLookupEntry> rows) {
    m_rows = std::move(rows);
    update();
}

void TablePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().mid().color());
    p.drawRect(area);
    if (m_rows.empty()) {
        p.setPen(palette().text().color());
        p.drawText(area, Qt::AlignCenter, QStringLiteral("(no rows)"));
        return;
    }
    // The plot's ranges are the smallest and largest X and Y over all rows.
    auto [xlo, xhi] = std::minmax_element(m_rows.begin(), m_rows.end(),
                                          [](auto& a, auto& b) { return a.X < b.X; });
    auto [ylo, yhi] = std::minmax_element(m_rows.begin(), m_rows.end(),
                                          [](auto& a, auto& b) { return a.Y < b.Y; });
    // A span of zero becomes 1 so the division below stays defined. For example, rows (0,10),
    // (5,20) and (10,20) give x0 = 0, dx = 10, y0 = 10 and dy = 10, so (5,20) lands halfway across
    // at the top edge.
    const double x0 = xlo->X, dx = xhi->X > x0 ? xhi->X - x0 : 1;
    const double y0 = ylo->Y, dy = yhi->Y > y0 ? yhi->Y - y0 : 1;
    auto at = [&](const params::TLookupEntry& e) {
        // A single row sits in the middle horizontally, and rows that all share one Y lie at
        // mid-height.
        const double fx = m_rows.size() == 1 ? 0.5 : (e.X - x0) / dx;
        const double fy = yhi->Y > y0 ? (e.Y - y0) / dy : 0.5;
        return QPointF(area.left() + fx * area.width(), area.bottom() - fy * area.height());
    };
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().highlight().color(), 1.5));
    QPolygonF line;
    // Points join in the order given. updatePlot sorts by X first, so after an edit the line runs
    // left to right.
    for (const auto& e : m_rows)
        line << at(e);
    p.drawPolyline(line);
    for (const QPointF& pt : line)
        p.drawEllipse(pt, 2.5, 2.5);
}

ParamTableDialog::ParamTableDialog(const QString& title, app::TableKind kind,
                                   const params::TLookupTable& table, QWidget* parent)
    : QDialog(parent), m_kind(kind), m_rows(table.rows()) {
    setWindowTitle(title);
    const app::TableColumns cols = app::tableColumns(kind);
    grid = new QTableWidget(0, 2, this);
    grid->setHorizontalHeaderLabels({QString::fromUtf8(cols.x), QString::fromUtf8(cols.y)});
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The grid is filled before itemChanged is connected, and the plot starts from the table's
    // rows.
    for (const auto& r : app::tableRowTexts(table)) {
        const int row = grid->rowCount();
        grid->insertRow(row);
        grid->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(r.x)));
        grid->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(r.y)));
    }
    plot = new TablePlot(this);
    plot->setRows(m_rows);
    connect(grid, &QTableWidget::itemChanged, this, [this] { updatePlot(); });

    auto* add = new QPushButton(QStringLiteral("&Add Row"), this);
    auto* del = new QPushButton(QStringLiteral("&Delete Row"), this);
    connect(add, &QPushButton::clicked, this, [this] { addRow(); });
    connect(del, &QPushButton::clicked, this, [this] { deleteRow(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ParamTableDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* rowButtons = new QHBoxLayout;
    rowButtons->addWidget(add);
    rowButtons->addWidget(del);
    rowButtons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid, 2);
    layout->addLayout(rowButtons);
    layout->addWidget(plot, 1);
    layout->addWidget(buttons);
    resize(420, 460);
}

void ParamTableDialog::addRow() {
    // The new row goes just below the current row, or at the end when no row is current. Its empty
    // cells do not parse, so the plot ignores the row until both are filled.
    const int row = grid->currentRow() >= 0 ? grid->currentRow() + 1 : grid->rowCount();
    grid->insertRow(row);
    grid->setItem(row, 0, new QTableWidgetItem);
    grid->setItem(row, 1, new QTableWidgetItem);
    grid->setCurrentCell(row, 0);
}

void ParamTableDialog::deleteRow() {
    // With no current row nothing is deleted, but the plot is still redrawn from the grid.
    if (grid->currentRow() >= 0) grid->removeRow(grid->currentRow());
    updatePlot();
}

std::vector<app::TableRowText> ParamTableDialog::texts() const {
    std::vector<app::TableRowText> out;
    for (int r = 0; r < grid->rowCount(); ++r) {
        auto cell = [&](int c) {
            const QTableWidgetItem* item = grid->item(r, c);
            // A cell with no item reads as empty text, which then fails to parse.
            return item ? item->text().toStdString() : std::string();
        };
        out.push_back({cell(0), cell(1)});
    }
    return out;
}

void ParamTableDialog::updatePlot() {
    std::vector<params::TLookupEntry> shown;
    for (const auto& t : texts()) {
        params::TLookupEntry e;
        if (app::parseNumber(t.x, e.X) && app::parseNumber(t.y, e.Y)) shown.push_back(e);
    }
    std::sort(shown.begin(), shown.end(), [](auto& a, auto& b) { return a.X < b.X; });
    plot->setRows(std::move(shown));
}

void ParamTableDialog::accept() {
    try {
        m_rows = app::parseTableRows(m_kind, texts());
    } catch (const std::runtime_error& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return;
    }
    QDialog::accept();
}

} // namespace pyrolog::ui
