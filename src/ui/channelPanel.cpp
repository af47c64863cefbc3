/*
 * Lays out one cell per channel in a grid inside a scroll area that never scrolls sideways. Each
 * cell has a show-on-graph check box, a probe button, a colour strip in viewer mode and a
 * read-only read-out. rebuild replaces all the cells. arrange picks how many equal-width columns
 * fit the current width and fixes the panel's height to the content or the height limit, whichever
 * is smaller. resizeEvent re-arranges when the width changes. User actions leave through the
 * onShownToggled, onButtonClicked and onReadoutMenu callbacks with the cell index, and each
 * callback is called only when it is set.
 */
#include "ui/channelPanel.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pyrolog::ui {

namespace {
// Used both as the grid layout's spacing and in the column and height arithmetic, so the two stay
// in step.
constexpr int spacing = 4;
// A probe button is never wider than this; a longer name is cut and shown in full in its hint.
constexpr int buttonMax = 180;
// The widest texts a read-out shows in full: a reading, and the time a lost probe was last heard.
const QString widestReading = QStringLiteral("-8888.8 \u00B0F");
const QString widestLost = QStringLiteral("Lost 88:88:88");
// A read-out's width for the widest of those (or `text`, when wider): the text, the box's frame
// and its text margins.
int readoutWidth(const QFont& font, const QString& text) {
    const QFontMetrics fm(font);
    return std::max({fm.horizontalAdvance(widestReading), fm.horizontalAdvance(widestLost),
                     fm.horizontalAdvance(text)}) +
           14;
}

} // namespace

ChannelPanel::ChannelPanel(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("channelPanel"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_grid = new QWidget(this);
    m_grid->setObjectName(QStringLiteral("channelCells"));
    m_layout = new QGridLayout(m_grid);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(m_grid);
}

void ChannelPanel::rebuild(int count, bool viewer) {
    for (const Cell& c : m_cells) {
        // A button may be the one being clicked: the cell goes once its signal has returned.
        c.box->hide();
        // New cells reuse the same object names, so clearing the old name keeps a lookup by name
        // from finding a cell that is only waiting for deletion.
        c.box->setObjectName(QString());
        c.box->deleteLater();
    }
    m_cells.clear();
    m_columns = 0;
    // From compactFrom cells on, each cell puts its read-out beside the top row instead of below
    // it, and the read-out keeps the normal font size.
    m_compact = count >= compactFrom;
    for (int i = 0; i < count; ++i) {
        Cell c;
        c.box = new QWidget(m_grid);
        c.box->setObjectName(QStringLiteral("channelCell%1").arg(i));
        c.shown = new QCheckBox(c.box);
        c.shown->setObjectName(QStringLiteral("shownSwitch%1").arg(i));
        c.shown->setChecked(true);
        c.shown->setFocusPolicy(Qt::NoFocus);
        c.shown->setToolTip(QStringLiteral("Display On Graph"));
        // The index is captured by value, so each cell reports its own position.
        connect(c.shown, &QCheckBox::toggled, this, [this, i](bool on) {
            if (onShownToggled) onShownToggled(i, on);
        });
        c.button = new QToolButton(c.box);
        c.button->setObjectName(QStringLiteral("probeButton%1").arg(i));
        c.button->setMaximumWidth(buttonMax);
        c.button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(c.button, &QToolButton::clicked, this, [this, i] {
            if (onButtonClicked) onButtonClicked(i);
        });
        if (viewer) {
            c.colors = new QWidget(c.box);
            auto* row = new QHBoxLayout(c.colors);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(1);
        }
        c.readout = new QLineEdit(c.box);
        c.readout->setObjectName(QStringLiteral("readout%1").arg(i));
        c.readout->setReadOnly(true);
        c.readout->setAlignment(Qt::AlignRight);
        QFont f = c.readout->font();
        // Read-outs in stacked cells are 3 points larger.
        if (!m_compact) f.setPointSize(f.pointSize() + 3);
        f.setBold(true);
        c.readout->setFont(f);
        // Sized for the widest reading or lost-probe text, so the read-out does not change width
        // as readings change.
        c.readout->setMinimumWidth(readoutWidth(f, QString()));
        c.readout->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(c.readout, &QWidget::customContextMenuRequested, this, [this, i](QPoint at) {
            // The cell is looked up when the menu is requested, and the point is mapped from that
            // read-out to global coordinates for the menu.
            if (onReadoutMenu) onReadoutMenu(i, m_cells[size_t(i)].readout->mapToGlobal(at));
        });

        auto* top = new QHBoxLayout();
        top->setContentsMargins(0, 0, 0, 0);
        top->setSpacing(2);
        top->addWidget(c.shown);
        top->addWidget(c.button, 1);
        if (c.colors) top->addWidget(c.colors);
        if (m_compact) {
            auto* line = new QHBoxLayout(c.box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(2);
            // The button row and the read-out share the line in a ratio of 3 to 2.
            line->addLayout(top, 3);
            line->addWidget(c.readout, 2);
        } else {
            auto* column = new QVBoxLayout(c.box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            column->addLayout(top);
            column->addWidget(c.readout);
        }
        m_cells.push_back(c);
    }
    // Forced, because the new cells are not in the layout yet.
    arrange(true);
}

void ChannelPanel::setShown(int i, bool shown) {
    if (i < 0 || i >= count()) return;
    // Blocks the toggled signal, so setting the state from code does not call onShownToggled back.
    const QSignalBlocker block(m_cells[size_t(i)].shown);
    m_cells[size_t(i)].shown->setChecked(shown);
}

void ChannelPanel::setHeightLimit(int pixels) {
    if (pixels == m_heightLimit) return;
    m_heightLimit = pixels;
    arrange(true);
}

// Widest cell over all channels, given to every cell. The top row is check box + 2 + button
// (capped at 180) + 2 + colours when present. Compact cells add 2 + read-out; stacked cells take
// the larger of the row and the read-out. The read-out's current text counts, so a long reading
// widens every cell.
int ChannelPanel::cellWidth() const {
    int widest = 0;
    for (const Cell& c : m_cells) {
        int top =
            c.shown->sizeHint().width() + 2 + std::min(c.button->sizeHint().width(), buttonMax);
        if (c.colors) top += 2 + c.colors->sizeHint().width();
        const int value = readoutWidth(c.readout->font(), c.readout->text());
        widest = std::max(widest, m_compact ? top + 2 + value : std::max(top, value));
    }
    return widest;
}

int ChannelPanel::contentHeight() const {
    if (m_cells.empty() || m_columns == 0) return 0;
    // Rounds up, and assumes every cell is as tall as the first; e.g. 7 cells in 3 columns make 3
    // rows, 3 × cell height + 2 × 4 pixels.
    const int rows = (count() + m_columns - 1) / m_columns;
    return rows * m_cells.front().box->sizeHint().height() + (rows - 1) * spacing;
}

void ChannelPanel::arrange(bool force) {
    if (m_cells.empty()) {
        setFixedHeight(0);
        return;
    }
    const int cell = cellWidth();
    auto columnsIn = [&](int width) {
        // Adding one spacing to the width covers the gap that the last column does not need; e.g.
        // width 400 and cell 120 give 404 / 124 = 3 columns. The result is held between 1 and the
        // cell count.
        return std::clamp((width + spacing) / (cell + spacing), 1, count());
    };
    int columns = columnsIn(width());
    // Stored first so that contentHeight counts rows for this column count.
    m_columns = columns;
    const int oneRow = m_cells.front().box->sizeHint().height();
    // The limit is never less than one row, so at least one full row is always visible.
    const int limit = std::max(m_heightLimit, oneRow);
    if (contentHeight() > limit) {
        // The scroll bar takes its width from the cells.
        columns = columnsIn(width() - verticalScrollBar()->sizeHint().width());
    }
    // Cells are placed again only when forced, when the column count changed or when the layout no
    // longer holds every cell; otherwise only the height is reset.
    if (force || columns != m_columns || m_layout->count() != count()) {
        for (const Cell& c : m_cells)
            m_layout->removeWidget(c.box);
        for (int i = 0; i < count(); ++i) {
            m_cells[size_t(i)].box->setFixedWidth(cell);
            m_layout->addWidget(m_cells[size_t(i)].box, i / columns, i % columns);
        }
    }
    m_columns = columns;
    setFixedHeight(std::min(contentHeight(), limit));
    updateGeometry();
}

// One cell wide, so the panel can shrink to a single column; the height is the one arrange fixed.
QSize ChannelPanel::sizeHint() const {
    return {m_cells.empty() ? 0 : cellWidth(), height()};
}

QSize ChannelPanel::minimumSizeHint() const {
    return sizeHint();
}

void ChannelPanel::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    // A change of height alone does not re-arrange, because arrange is what sets the height.
    if (e->size().width() != e->oldSize().width()) arrange(false);
}

} // namespace pyrolog::ui
