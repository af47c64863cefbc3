#pragma once
// The probes' controls above the graph: one cell per display channel, its probe button (with the
// switch that shows the channel on the graph) over its read-out. The cells wrap into a grid as
// wide as the window allows, each as wide as its texts need; past a few rows the panel scrolls,
// so the graph keeps its room at any number of probes. Many probes get a compact form: the
// read-out beside the button, in the button's font.

#include <QScrollArea>
#include <functional>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QToolButton;

namespace pyrolog::ui {

class ChannelPanel : public QScrollArea {
public:
    // From this many channels on, each cell is one line.
    static constexpr int compactFrom = 13;

    explicit ChannelPanel(QWidget* parent = nullptr);

    // Makes `count` cells anew; a viewer's cells carry a box for its colour buttons.
    void rebuild(int count, bool viewer);
    int count() const { return int(m_cells.size()); }
    bool compact() const { return m_compact; }
    int columns() const { return m_columns; }

    QToolButton* button(int i) const { return m_cells.at(size_t(i)).button; }
    QLineEdit* readout(int i) const { return m_cells.at(size_t(i)).readout; }
    QCheckBox* shownSwitch(int i) const { return m_cells.at(size_t(i)).shown; }
    QWidget* colorBox(int i) const { return m_cells.at(size_t(i)).colors; }
    QWidget* cell(int i) const { return m_cells.at(size_t(i)).box; }
    QWidget* cells() const { return m_grid; }

    // Fits the cells to their texts again (after a probe button's caption changed).
    void refit() { arrange(true); }
    // Shows the channel's switch as on or off without telling anyone.
    void setShown(int i, bool shown);
    // The panel's height never passes this (the rest scrolls).
    void setHeightLimit(int pixels);

    std::function<void(int)> onButtonClicked;
    std::function<void(int, bool)> onShownToggled;
    std::function<void(int, QPoint)> onReadoutMenu;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Cell {
        QWidget* box = nullptr;
        QToolButton* button = nullptr;
        QCheckBox* shown = nullptr;
        QLineEdit* readout = nullptr;
        QWidget* colors = nullptr;
    };
    // Places the cells in as many columns as the width takes, and fits the panel's height.
    void arrange(bool force);
    int cellWidth() const;
    int contentHeight() const;

    QWidget* m_grid;
    QGridLayout* m_layout;
    std::vector<Cell> m_cells;
    bool m_compact = false;
    int m_columns = 0;
    int m_heightLimit = 200;
};

} // namespace pyrolog::ui
