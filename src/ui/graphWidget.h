#pragma once
// The graph area of the main window: legend strip, graph, both scroll bars and the graph's
// pop-up menu. All behaviour lives in app::GraphView; this widget forwards input to it and shows
// the images it paints.

#include <QElapsedTimer>
#include <QWidget>

#include "graph/graphView.h"

class QAction;
class QListWidget;
class QActionGroup;
class QMenu;
class QPainter;
class QScrollBar;
class QWheelEvent;

namespace pyrolog::ui {

class GraphWidget : public QWidget {
    Q_OBJECT
public:
    explicit GraphWidget(app::GraphView& view, QWidget* parent = nullptr);

    // After the view changed (the 200 ms tick, a zoom): mirror the scroll bars, show the images.
    void refresh();
    // Repaints the view's images and shows them.
    void redraw();
    // The 200 ms tick's cursor step: the read-out (and the crosshair) of a pointer resting on the
    // graph follow the data moving under it; empty when the pointer is elsewhere.
    void updateCursorReadout();

    QAction* findDataAction() const { return m_find; }
    QAction* undoZoomAction() const { return m_undo; }
    QAction* zoomVerticalAction() const { return m_zoomV; }
    QAction* zoomHorizontalAction() const { return m_zoomH; }
    QMenu* popupMenu() const { return m_menu; }
    QScrollBar* horizontalBar() const { return m_hscr; }
    QScrollBar* verticalBar() const { return m_vbar; }
    QWidget* graphBox() const { return m_graph; }
    QWidget* legendBox() const { return m_legend; }
    // The key beside the plot: a row per drawn channel (its colour, name and unit), scrolling
    // when there are more than its height shows.
    QListWidget* keyList() const { return m_key; }

Q_SIGNALS:
    // Status panel 4: the cursor read-out, empty when the pointer leaves the graph.
    void cursorTextChanged(const QString& text);
    // The graph type was chosen from "Vertical Units".
    void graphTypeChanged(int type);

public:
    // Opens "Zoom Vertical..." / "Zoom Horizontal..." and applies what the user chose.
    void zoomVertical();
    void zoomHorizontal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void syncMenuChecks();
    graph::TGraphType currentType() const;
    void wheel(QWheelEvent* event);
    void paintCrosshair(QPainter& p);
    void updateKey();

    app::GraphView& m_view;
    QWidget *m_graph, *m_legend;
    QListWidget* m_key;
    std::vector<graph::KeyEntry> m_keyRows;
    QScrollBar *m_hscr, *m_vbar;
    QMenu* m_menu;
    QAction *m_find, *m_undo, *m_zoomV, *m_zoomH;
    QActionGroup* m_types;
    bool m_syncing = false;
    // Where the pointer rests on the graph, while it is there.
    bool m_pointerInside = false;
    QPoint m_pointer;
    // Wheel notches closer together than this form one gesture: one Undo Zoom entry.
    QElapsedTimer m_lastWheel;
    bool m_lastWheelTime = false;
};

} // namespace pyrolog::ui
