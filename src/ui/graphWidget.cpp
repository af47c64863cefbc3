/*
 * Shows an app::GraphView on screen and passes user input to it. The view holds the graph state
 * and renders the plot and value-strip images; two plain boxes show those images through
 * eventFilter. Mouse, wheel, scroll-bar and menu input go to the view first. refresh() then syncs
 * the bars, the key, the undo action and the pointer read-out, and redraw() hands over the current
 * sizes and renders again. Most handlers call the view, then refresh, then redraw, in that order.
 */
#include "ui/graphWidget.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "graph/graphKey.h"
#include "ui/zoomDialogs.h"

namespace pyrolog::ui {

using app::CursorShape;

namespace {

// A plain box whose painting and input the graph widget handles through its event filter.
class PaintBox : public QWidget {
public:
    using QWidget::QWidget;
};

// Wheel steps closer together than this, and of the same kind (time or values), count as one
// gesture; the view is told when a new gesture starts.
constexpr qint64 wheelGestureMs = 600;

// Maps the view's cursor kinds to Qt's; any other kind shows the arrow.
Qt::CursorShape qtCursor(CursorShape c) {
    switch (c) {
    case CursorShape::drag:
        return Qt::ClosedHandCursor;
    case CursorShape::sizeNS:
        return Qt::SizeVerCursor;
    case CursorShape::sizeAll:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}
} // namespace

GraphWidget::GraphWidget(app::GraphView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    m_graph = new PaintBox(this);
    m_legend = new PaintBox(this);
    // Wide enough for the axis title and labels in the strip's font.
    m_legend->setFixedWidth(graph::legendStripWidth(m_legend->fontMetrics()));
    m_graph->setMouseTracking(true);
    // Each paint draws the view's full image over the box, so Qt doesn't clear the box first.
    m_graph->setAttribute(Qt::WA_OpaquePaintEvent);
    m_legend->setAttribute(Qt::WA_OpaquePaintEvent);
    // The key lies beside the plot, never over the data.
    m_view.keyOnPlot = false;
    m_key = new QListWidget(this);
    m_key->setObjectName(QStringLiteral("graphKey"));
    m_key->setSelectionMode(QAbstractItemView::NoSelection);
    m_key->setFocusPolicy(Qt::NoFocus);
    m_key->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_key->setTextElideMode(Qt::ElideRight);
    m_key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_key->hide();
    m_hscr = new QScrollBar(Qt::Horizontal, this);
    m_vbar = new QScrollBar(Qt::Vertical, this);
    // The bars never take the keyboard focus.
    m_hscr->setFocusPolicy(Qt::NoFocus);
    m_vbar->setFocusPolicy(Qt::NoFocus);
    // The value strip is left of the plot and the vertical bar right of it. The time bar sits
    // beneath the plot, and the key takes the far right across both rows.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(m_legend, 0, 0);
    grid->addWidget(m_graph, 0, 1);
    grid->addWidget(m_vbar, 0, 2);
    grid->addWidget(m_hscr, 1, 1);
    grid->addWidget(m_key, 0, 3, 2, 1);
    m_graph->installEventFilter(this);
    m_legend->installEventFilter(this);

    connect(m_hscr, &QScrollBar::valueChanged, this, [this](int v) {
        // refresh() sets the bars with m_syncing on; skipping here keeps those settings from
        // coming back to the view as a scroll.
        if (m_syncing) return;
        // Passes whether the slider is being held; its release is reported separately below.
        m_view.hScrollTo(v, m_hscr->isSliderDown());
        redraw();
    });
    connect(m_hscr, &QScrollBar::sliderReleased, this, [this] { m_view.hScrollReleased(); });
    connect(m_vbar, &QScrollBar::actionTriggered, this, [this](int action) {
        using A = app::VScrollAction;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            m_view.vScrollAction(A::lineUp);
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            m_view.vScrollAction(A::lineDown);
            break;
        case QAbstractSlider::SliderPageStepSub:
            m_view.vScrollAction(A::pageUp);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            m_view.vScrollAction(A::pageDown);
            break;
        case QAbstractSlider::SliderMove:
            m_view.vScrollTo(m_vbar->sliderPosition());
            break;
        default:
            return;
        }
        // The view decides the position; keep the bar from applying its own.
        QMetaObject::invokeMethod(
            this,
            [this] {
                refresh();
                redraw();
            },
            Qt::QueuedConnection);
    });
    // The menu must exist first, because the undo callback and the next line use m_undo.
    buildMenu();
    m_view.onUndoEnabled = [this](bool on) { m_undo->setEnabled(on); };
    m_undo->setEnabled(m_view.canUndoZoom());
}

void GraphWidget::buildMenu() {
    m_menu = new QMenu(this);
    // Ctrl+F and a double click on the plot both trigger this action.
    m_find = m_menu->addAction(QStringLiteral("Find Data"), this, [this] {
        m_view.findData();
        refresh();
        redraw();
    });
    m_find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_zoomV =
        m_menu->addAction(QStringLiteral("Zoom Vertical..."), this, [this] { zoomVertical(); });
    m_zoomH =
        m_menu->addAction(QStringLiteral("Zoom Horizontal..."), this, [this] { zoomHorizontal(); });
    m_undo = m_menu->addAction(QStringLiteral("Undo Zoom"), this, [this] {
        m_view.undoZoom();
        refresh();
        redraw();
    });
    m_undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));

    QMenu* units = m_menu->addMenu(QStringLiteral("Vertical Units"));
    m_types = new QActionGroup(this);
    // Each action stores its graph type as data, which syncMenuChecks compares with the view's
    // type.
    const std::pair<const char*, graph::TGraphType> types[] = {
        {"Temperature", graph::gtTemp},
        {"Current", graph::gtCurrent},
        {"Electronics Temperature", graph::gtAmbient},
        {"Peak/Valley Temperature", graph::gtPeakTemp}};
    for (auto [text, t] : types) {
        QAction* a = units->addAction(QString::fromUtf8(text));
        a->setCheckable(true);
        a->setData(int(t));
        m_types->addAction(a);
        // The bars and key are refreshed and the picture rendered before graphTypeChanged passes
        // on the new type's number.
        connect(a, &QAction::triggered, this, [this, t = t] {
            m_view.changeGraphType(t);
            refresh();
            redraw();
            Q_EMIT graphTypeChanged(int(t));
        });
    }

    QMenu* gridMenu = m_menu->addMenu(QStringLiteral("Grid Lines"));
    const std::pair<const char*, app::GridChoice> grids[] = {
        {"Horizontal", app::GridChoice::horizontal},
        {"Vertical", app::GridChoice::vertical},
        {"Both", app::GridChoice::both},
        {"None", app::GridChoice::none}};
    for (auto [text, g] : grids)
        gridMenu->addAction(QString::fromUtf8(text), this, [this, g = g] {
            m_view.setGrid(g);
            redraw();
        });

    QMenu* display = m_menu->addMenu(QStringLiteral("Data Display"));
    const std::pair<const char*, app::DataDisplay> styles[] = {
        {"Lines", app::DataDisplay::lines},
        {"Markers", app::DataDisplay::markers},
        {"Both", app::DataDisplay::both}};
    for (auto [text, d] : styles)
        display->addAction(QString::fromUtf8(text), this, [this, d = d] {
            m_view.setDataDisplay(d);
            redraw();
        });
    // Checks are set from the view each time the menu opens, so a type changed elsewhere still
    // shows correctly.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { syncMenuChecks(); });
}

void GraphWidget::syncMenuChecks() {
    for (QAction* a : m_types->actions())
        a->setChecked(a->data().toInt() == int(currentType()));
}

graph::TGraphType GraphWidget::currentType() const {
    return m_view.graphType();
}

void GraphWidget::zoomVertical() {
    VerticalZoomDialog d(m_view.verticalZoom(), this);
    if (d.exec() != QDialog::Accepted) return;
    m_view.applyVerticalZoom(d.low(), d.high());
    refresh();
    redraw();
}

void GraphWidget::zoomHorizontal() {
    HorizontalZoomDialog d(m_view.horizontalZoom(), this);
    if (d.exec() != QDialog::Accepted) return;
    m_view.applyHorizontalZoom(d.start(), d.end(), d.unit(), d.autoUnits());
    refresh();
    redraw();
}

// Syncs the widgets to the view without rendering: bar ranges and positions, undo state and key.
// It then schedules a repaint of the current images and resends the read-out.
void GraphWidget::refresh() {
    m_syncing = true;
    auto apply = [](QScrollBar* bar, const app::ScrollModel& m) {
        bar->setRange(m.minimum, m.maximum);
        bar->setPageStep(m.pageStep);
        bar->setSingleStep(m.singleStep);
        // A held slider keeps its place, so a drag in progress isn't pulled back.
        if (!bar->isSliderDown()) bar->setValue(m.position);
    };
    apply(m_hscr, m_view.hScroll());
    apply(m_vbar, m_view.vScroll());
    m_syncing = false;
    m_undo->setEnabled(m_view.canUndoZoom());
    updateKey();
    m_graph->update();
    m_legend->update();
    updateCursorReadout();
}

void GraphWidget::updateCursorReadout() {
    // Outside the plot an empty text clears the read-out.
    Q_EMIT cursorTextChanged(
        m_pointerInside ? QString::fromStdString(m_view.cursorText(m_pointer.x(), m_pointer.y()))
                        : QString());
    if (m_pointerInside) m_graph->update();
}

void GraphWidget::paintCrosshair(QPainter& p) {
    // No crosshair while the view shows another cursor (a drag or resize) or where no values lie
    // at the pointer's x.
    if (!m_pointerInside || m_view.cursor() != CursorShape::arrow) return;
    const std::vector<graph::ValueRow> rows = m_view.valuesAt(m_pointer.x());
    if (rows.empty()) return;
    const graph::TGraphParams& s = m_view.graphSettings();
    const QColor text = graph::toQColor(s.legColor);
    QColor line = text;
    // The lines use the legend colour at alpha 110 of 255, so the data shows through; pen width 0
    // draws a one-pixel line.
    line.setAlpha(110);
    p.setPen(QPen(line, 0, Qt::DashLine));
    p.drawLine(m_pointer.x(), 0, m_pointer.x(), m_graph->height());
    p.drawLine(0, m_pointer.y(), m_graph->width(), m_pointer.y());
    graph::drawValueBox(p, m_pointer, QString::fromStdString(m_view.timeText(m_pointer.x())), rows,
                        m_graph->rect(), graph::toQColor(s.bgColor), text);
}

void GraphWidget::wheel(QWheelEvent* we) {
    // The plain wheel zooms the time, Ctrl the values, both about the pointer; Shift moves the
    // values.
    const QPoint d = we->angleDelta();
    // One notch is 120: a delta of 240 gives 2 steps and -120 gives -1. Deltas under 120 round to
    // 0 and are ignored. The horizontal delta is used only when the vertical one is 0.
    const int steps = (d.y() != 0 ? d.y() : d.x()) / 120;
    if (steps == 0) return;
    const QPoint pos = we->position().toPoint();
    const bool time = !(we->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
    // A new gesture starts on the first wheel event, after a gap over 600 ms, or on a switch
    // between time and value wheeling.
    const bool newGesture =
        !m_lastWheel.isValid() || m_lastWheel.elapsed() > wheelGestureMs || time != m_lastWheelTime;
    m_lastWheel.start();
    m_lastWheelTime = time;
    if (time) {
        m_view.wheelZoomTime(pos.x(), steps, newGesture);
    } else if (we->modifiers() & Qt::ShiftModifier) {
        // Shift scrolls one line per step: up for positive steps, down for negative ones.
        for (int i = 0; i < std::abs(steps); ++i)
            m_view.vScrollAction(steps > 0 ? app::VScrollAction::lineUp
                                           : app::VScrollAction::lineDown);
    } else {
        m_view.wheelZoomValues(pos.y(), steps, newGesture);
    }
    refresh();
    redraw();
}

void GraphWidget::updateKey() {
    std::vector<graph::KeyEntry> rows = m_view.keyRows();
    // The key is rebuilt only when a row's colour, name or unit changes, so a redraw with the same
    // channels leaves the list as it is.
    const bool same =
        rows.size() == m_keyRows.size() &&
        std::equal(rows.begin(), rows.end(), m_keyRows.begin(),
                   [](const graph::KeyEntry& a, const graph::KeyEntry& b) {
                       return a.color == b.color && a.name == b.name && a.unit == b.unit;
                   });
    if (same) return;
    m_keyRows = std::move(rows);
    m_key->clear();
    int widest = 0;
    const QFontMetrics fm(m_key->font());
    for (const graph::KeyEntry& r : m_keyRows) {
        QPixmap swatch(18, 6);
        swatch.fill(r.color);
        const QString text = r.name + QStringLiteral("  ") + r.unit;
        auto* item = new QListWidgetItem(QIcon(swatch), text, m_key);
        item->setToolTip(text);
        widest = std::max(widest, fm.horizontalAdvance(text));
    }
    m_key->setIconSize(QSize(18, 6));
    // As wide as the longest name needs, up to a limit (longer ones are cut, in full as hints).
    const int chrome =
        18 + 16 + 2 * m_key->frameWidth() + m_key->verticalScrollBar()->sizeHint().width();
    m_key->setFixedWidth(std::min(widest + chrome, 240));
    m_key->setVisible(!m_keyRows.empty());
}

void GraphWidget::redraw() {
    updateKey();
    // Sizes reach the view before rendering, so a resize is drawn at the new size; the updates
    // then paint the new images.
    m_view.setSizes(m_graph->width(), m_graph->height(), m_legend->width());
    m_view.render();
    m_graph->update();
    m_legend->update();
}

bool GraphWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_graph) {
        switch (event->type()) {
        case QEvent::Paint: {
            QPainter p(m_graph);
            p.drawImage(0, 0, m_view.graphImage());
            int x0, y0, x1, y1;
            if (m_view.rubberBand(x0, y0, x1, y1)) {
                // XOR with white keeps the dotted band visible on any background colour.
                p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                p.setPen(QPen(Qt::white, 0, Qt::DotLine));
                p.drawRect(QRect(QPoint(x0, y0), QPoint(x1, y1)));
            }
            paintCrosshair(p);
            return true;
        }
        case QEvent::Resize:
            // Returning false lets the box handle its resize as well.
            redraw();
            return false;
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            // The right button is left alone here and is handled by the ContextMenu case below.
            if (me->button() == Qt::RightButton) return false;
            const auto mods = me->modifiers();
            const QPoint pos = me->position().toPoint();
            // The left button and the Shift and Ctrl state go to the view. If the press asks for
            // horizontal zoom, the dialog opens and the cursor isn't changed.
            if (m_view.mousePress(pos.x(), pos.y(), me->button() == Qt::LeftButton,
                                  mods & Qt::ShiftModifier, mods & Qt::ControlModifier) ==
                app::MouseResult::zoomHorizontalRequested) {
                zoomHorizontal();
                return true;
            }
            m_graph->setCursor(qtCursor(m_view.cursor()));
            return true;
        }
        case QEvent::MouseButtonDblClick: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            // A double click is "Find Data" (its first click already pressed and released),
            // except on the strip that opens "Zoom Horizontal...".
            if (!m_view.inZoomStrip(me->position().toPoint().y())) m_find->trigger();
            return true;
        }
        case QEvent::MouseMove: {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            // The cursor shape before the move tells whether a drag or resize is going on.
            const bool wasDown = m_view.cursor() != CursorShape::arrow;
            m_pointerInside = true;
            m_pointer = pos;
            m_view.mouseMove(pos.x(), pos.y());
            if (wasDown) {
                // Only a drag re-renders while it moves; every held state refreshes the bars and
                // the read-out.
                if (m_view.cursor() == CursorShape::drag) redraw();
                refresh(); // also the read-out
            } else {
                updateCursorReadout();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            m_view.mouseRelease(pos.x(), pos.y());
            // After any release the cursor returns to the arrow, and the view's new state is
            // synced and rendered.
            m_graph->setCursor(Qt::ArrowCursor);
            refresh();
            redraw();
            return true;
        }
        case QEvent::Leave:
            // Clears the crosshair and the read-out; false lets the box see the leave too.
            m_pointerInside = false;
            m_graph->update();
            Q_EMIT cursorTextChanged(QString());
            return false;
        case QEvent::Wheel:
            wheel(static_cast<QWheelEvent*>(event));
            return true;
        case QEvent::ContextMenu:
            m_menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        default:
            return false;
        }
    }
    if (watched == m_legend) {
        if (event->type() == QEvent::Paint) {
            QPainter p(m_legend);
            p.drawImage(0, 0, m_view.legendImage());
            return true;
        }
        // A left click on the value strip opens Zoom Vertical...; other events on it go on to the
        // base filter.
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            zoomVertical();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pyrolog::ui
