#pragma once
// The main window's graph without widgets: the page (leftPoint, pointsDisplayed), the value range,
// panning and rubber-band zoom, the zoom buttons and windows, "Undo Zoom", "Find Data", tracking,
// the scroll bars' models, the cursor read-out, and the painting of graph and legend strip into
// images that the graph widget copies to the screen.
//
// Use from the main window (main thread only, except readingAdded):
//   construction   GraphView view(channels, graphSettings);  the widget: new GraphWidget(view);
//                  every display channel is made with view.Scales as its mapping
//   per run        view.startRun(1000 / user rate) at Start (page, points and scroll reset);
//                  view.setTimeBase(ms per point) whenever the rate or the time span changes
//   readings       readingAdded(channel point count) from the reading callback, any thread
//   every 200 ms   view.tick(updateFlag, acquiring, graphing, minimised) moves the page along
//                  (tracking or ring drops), follows the values, repaints when asked and keeps
//                  the scroll bars' models; then the widget's refresh() shows the result
//   viewer         after filling the channel list from an opened recording:
//                  view.showRecording(points, msPerPoint)
//   painting       render() paints into graphImage() and legendImage() at the widget's sizes
//                  (setSizes); paintTo() paints onto any painter, at any size (tests, printing)

#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph/dispChannels.h"
#include "graph/graphKey.h"
#include "graph/graphParams.h"
#include "graph/hzInfo.h"
#include "graph/scaledGraph.h"

class QPainter;

namespace pyrolog::app {

// A scroll bar as the widget shows it: position from minimum to maximum, one page of pageStep.
struct ScrollModel {
    int minimum = 0, maximum = 0, position = 0, pageStep = 1, singleStep = 1;
    bool operator==(const ScrollModel&) const = default;
};

enum class VScrollAction { lineUp, lineDown, pageUp, pageDown };
enum class GridChoice { horizontal, vertical, both, none };
enum class DataDisplay { lines, markers, both };
enum class CursorShape { arrow, drag, sizeNS, sizeAll };
// What a mouse press asks of the widget besides the view's own changes.
enum class MouseResult { none, zoomHorizontalRequested };

// "Zoom Vertical...": the shown range, the axis range and the absolute limits.
struct VerticalZoom {
    double low = 0, high = 0;         // shown range (decades of amperes for current)
    double axisLow = 0, axisHigh = 0; // the graph settings' vertical limits
    double absLow = 0, absHigh = 0;
    bool log = false;
    QString unit; // "°C", "°F" or "A"
};
// "Zoom Horizontal...": the page in the graph time unit.
struct HorizontalZoom {
    double start = 0, end = 0;
    int unit = 2;       // 0 hours, 1 minutes, 2 seconds
    double minSpan = 0; // three points, in the unit
    bool autoUnits = true;
};

// The colour buttons of a viewed channel: one per drawn value.
struct ColorButton {
    params::TDataFields field;
    graph::Color color;
    bool hidden;
};

// Which items the probe menu of a channel offers.
struct ProbeMenu {
    bool probeSettings = false, virtualSettings = false, largeDisplay = false;
    bool displayOnGraph = true, displayOnGraphChecked = true;
    bool readingsDetail = false, zrxSettings = false, zrxEnabled = false;
};

class GraphView {
public:
    GraphView(graph::TChannelList& channels, graph::TGraphParams& settings);
    ~GraphView();
    GraphView(const GraphView&) = delete;
    GraphView& operator=(const GraphView&) = delete;

    // --- sizes and painting ---
    void setSizes(int graphWidth, int graphHeight, int legendWidth);
    // Paints graph and legend strip into the images; false when the time axis could not be
    // computed (the previous image stays).
    bool render();
    const QImage& graphImage() const { return blitBuffer; }
    const QImage& legendImage() const { return legendBuffer; }
    bool paintTo(QPainter& graph, QPainter& legend, int width, int height, int legendWidth);
    // Strip and graph side by side as one picture of width x height on one painter (image
    // export, printing, pyrolog-cli plot); the strip is as wide as the painter's font needs.
    // A title block heads it: pictureTitle (else when the run started) and the drawn channels'
    // colours, names and units.
    bool paintPicture(QPainter& p, int width, int height);
    // The recording's file a picture names; empty during a run.
    QString pictureTitle;
    // The window lists the channels beside the graph: the key is left off the plot.
    bool keyOnPlot = true;
    // The title a picture has now.
    QString titleText() const;
    // The key's rows: every shown channel with data, its colour, name and unit.
    std::vector<graph::KeyEntry> keyRows() const;

    // --- run and time base ---
    void startRun(double msPerPoint);
    void showRecording(int64_t points, double msPerPoint);
    void setTimeBase(double msPerPoint);
    // From the reading callback (any thread): the channel now holds `count` points.
    void readingAdded(int64_t count);
    // Whether a new reading should repaint: the page reaches the newest point or tracks it.
    bool pageShowsNewest() const;
    // The 200 ms tick's graph part; returns true when it repainted.
    bool tick(bool repaint, bool acquiring, bool graphing, bool minimised);

    // --- mouse ---
    MouseResult mousePress(int x, int y, bool left, bool shift, bool ctrl);
    // The lowest rows, whose left click opens "Zoom Horizontal...".
    bool inZoomStrip(int y) const;
    void mouseMove(int x, int y);
    void mouseRelease(int x, int y);
    bool rubberBand(int& x0, int& y0, int& x1, int& y1) const;
    CursorShape cursor() const { return cursorShape; }
    // Status panel 4: "time unit, value"; empty without channels.
    std::string cursorText(int x, int y) const;
    // The time at pixel column x, in the display time unit ("12.345 s").
    std::string timeText(int x) const;
    // The crosshair's box: every drawn value of the shown channels at the record under column x.
    // Names carry the value's own (" T1", " I2") where a channel draws several.
    std::vector<graph::ValueRow> valuesAt(int x);
    // The wheel: zoom the time (about column x) or the values (about row y) by `steps` notches,
    // in when positive. A new zoom entry is stored only with `newEntry` (one per wheel gesture).
    void wheelZoomTime(int x, int steps, bool newEntry);
    void wheelZoomValues(int y, int steps, bool newEntry);
    int PixelsForTime(uint32_t timeStamp) const;

    // --- scroll bars ---
    ScrollModel hScroll() const;
    ScrollModel vScroll() const;
    void hScrollTo(int position, bool dragging);
    void hScrollReleased() { scrolldown = false; }
    void vScrollAction(VScrollAction a);
    void vScrollTo(int position);

    // --- zoom ---
    void vPlus();
    void vMinus();
    void hPlus();
    void hMinus();
    bool undoZoom();
    bool canUndoZoom() const;
    VerticalZoom verticalZoom() const;
    void applyVerticalZoom(double low, double high);
    HorizontalZoom horizontalZoom() const;
    void applyHorizontalZoom(double start, double end, int unit, bool autoUnits);
    // "Find Data": false when no channel has values to show.
    bool findData();
    // The extremes over the newest n points of the shown channels (no-peak markers left out).
    bool dataExtremes(int64_t n, double& lo, double& hi);

    // --- tracking, type, grid, style ---
    void setTrackX(bool on);
    void setTrackY(bool on) { trackY = on; }
    bool trackingX() const { return trackX; }
    bool trackingY() const { return trackY; }
    void changeGraphType(graph::TGraphType type);
    graph::TGraphType graphType() const { return settings.FGraphType; }
    const graph::TGraphParams& graphSettings() const { return settings; }
    void setGrid(GridChoice g);
    void setDataDisplay(DataDisplay d);
    // Keeps dispLow/dispHigh inside the axis limits and at least the smallest span.
    void applyValueLimits();

    // --- probe buttons and colour buttons ---
    bool channelShown(int i) const;
    void setChannelShown(int i, bool shown);
    void toggleChannelShown(int i) { setChannelShown(i, !channelShown(i)); }
    ProbeMenu probeMenu(int i, bool viewer, bool acquiring) const;
    std::vector<ColorButton> colorButtons(int channel) const;
    // The chosen colour of one value and the colours that go with it.
    void setValueColor(int channel, params::TDataFields field, graph::Color color);
    void toggleLine(int channel, params::TDataFields field);

    // Told when "Undo Zoom" becomes possible or impossible, and when the tracking boxes change.
    std::function<void(bool)> onUndoEnabled;
    std::function<void()> onTrackingChanged;

    graph::TScaledGraph Scales;
    graph::TZoomList zoomList;
    graph::THzInfo HzInfo;
    std::atomic<int64_t> pointsPresent{0};
    int64_t pointsDisplayed = 3;
    int64_t leftPoint = 0;
    double left_ms = 0;
    int leftMargin = 0;
    bool acquiring = false;

private:
    graph::ZoomState currentZoomState() const;
    void storeZoom();
    void afterZoom();
    void prepareScales(int width, int height);
    double valueAt(int y, int height) const;
    double lowLimit() const;
    double highLimit() const;
    double smallestSpan() const;
    void trackVertical();
    void keepAmbientRange();
    // During a run "Track Data X" is ticked exactly when the page ends within 2 % of the newest
    // point.
    void followPageEnd();
    // The display unit changed: the stored views of the temperature types follow.
    void displayUnitChanged(bool toFahrenheit);
    void drawValueGrid(QPainter& g, int w, const graph::TTickInfo& ticks, const QColor& grid,
                       const QColor& bg) const;
    graph::TGraphType type() const { return settings.FGraphType; }
    bool paint(QPainter& g, QPainter& l, int width, int height, int legendWidth);
    void paintStrip(QPainter& l, int legendWidth, int height, graph::TTickInfo& ticks);
    bool paintPlot(QPainter& g, int width, int height, const graph::TTickInfo& ticks, bool key);

    graph::TChannelList& channels;
    graph::TGraphParams& settings;
    QImage blitBuffer, legendBuffer;
    std::vector<bool> shown;
    bool trackX = true, trackY = true;
    bool mdown = false, panning = false, zooming = false, zoomValuesOnly = false;
    bool scrolldown = false, user_hscroll = false;
    int pressX = 0, pressY = 0, curX = 0, curY = 0;
    CursorShape cursorShape = CursorShape::arrow;
    int graphW = 1, graphH = 1, legendW = 60;
    QDateTime runStarted;
};

// The time axis between two times in the display unit: the tick step, the first tick and, on a
// seconds axis, the number format. False for an empty span.
struct TimeTicks {
    double step = 1, first = 0;
    std::string fmt;
};
bool timeTicks(double left, double right, bool seconds, TimeTicks& out);

// "0.0#####E-00": at least one decimal, at most six, a two-digit exponent.
std::string formatCurrent(double amperes);

} // namespace pyrolog::app
