#pragma once
// File/"Save Graph Image..." and File/"Print...": the graph as shown, with its value axis, time
// axis and key, into a PNG, SVG or PDF file or onto paper.

class QWidget;

namespace pyrolog::app {
class GraphView;
}

namespace pyrolog::ui {

// Asks for a file name (the last folder is kept in [Main] "GraphImageDir") and writes the picture
// at the size of the graph on screen; a failure is shown in a message box.
void saveGraphImage(app::GraphView& view, QWidget* parent, int width, int height);
// The print dialog, then the picture fitted to the printer's page.
void printGraph(app::GraphView& view, QWidget* parent);

} // namespace pyrolog::ui
