#pragma once
// Mapping of the graph's logical coordinates (record positions; degrees or decades of amperes) to
// pixels and back, the ticks of the vertical axis, and the zoom history.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "graph/graphTypes.h"

namespace pyrolog::graph {

class TScaledGraph {
public:
    TScaledGraph();

    void setPhysSize(int w, int h);
    void setXExtents(double left, double right);
    void setYExtents(double bottom, double top);
    void setLogExtents(double left, double bottom, double right, double top);

    int xLogToPhys(double x) const;
    int yLogToPhys(double y) const;
    double xPhysToLog(int px) const;
    double yPhysToLog(int py) const;
    double logWidth() const { return xRight - xLeft + 1; }
    void calcTicks();

    double xScale = 1, yScale = 1;
    int32_t fwidth = 1, fheight = 1;
    double tickBottom = 0;
    double tickInterval = 1;
    int32_t numTicks = 0;
    double xLeft = 1, xRight = 2;
    double yBottom = 1, yTop = 2;
    bool logDisplay = false;
    double miny = 0, maxy = 0; // the graph settings' vertical limits, for the scroll bar

private:
    void calcScales();
};

// The level that stands for zero on the logarithmic axis, and the lowest level shown: currents
// down to 1E-17 A, or mirrored negative currents down to -1E-8 A when negative values are allowed.
inline constexpr double logZeroLevel = -17;
inline double logFloor(bool allowNegative) {
    return allowNegative ? -26 : -17;
}

// The position of a current v on the logarithmic axis.
double logValue(double v, bool allowNegative);

// Rows of drawn ticks for the grid: at most 200 are recorded. A major row carries a grid line
// in the grid colour; a minor one (the unlabelled subdivisions of a decade) a lighter one.
struct TTickInfo {
    std::array<int, 201> offsets{};
    std::array<bool, 201> major{};
    int count = 0;
    void add(int row, bool isMajor = true) {
        if (count >= 200) return;
        major[size_t(count)] = isMajor;
        offsets[size_t(count++)] = row;
    }
};

// One tick mark of the vertical axis: its row, its length in pixels and its label ("" = none).
struct AxisMark {
    int row = 0;
    int length = 5;
    std::string label;
};

// The marks of the linear (temperature) axis, whose title is "(DEG.C)" or "(DEG.F)". A label is
// written only where it clears the title: row - textHeight/2 > titleHeight.
std::vector<AxisMark> linearAxisMarks(const TScaledGraph& g, int textHeight, int titleHeight,
                                      TTickInfo* ticks = nullptr);
// A decade of the current axis marks its unlabelled steps (2 to 9) from this height on: its
// closest two (9 and 10) then lie 3 pixels apart; below it they would crowd into a comb.
inline constexpr double minMinorMarkDecadePixels = 64;
// The marks of the logarithmic (current) axis, titled "(AMPS)".
std::vector<AxisMark> logAxisMarks(const TScaledGraph& g, bool allowNegative, int textHeight,
                                   int titleHeight, TTickInfo* ticks = nullptr);
std::string axisTitle(bool logAxis, bool fahrenheit);
// The general float format of the labels ("20", "2.5", "1E-6").
std::string formatGeneral(double v);

// A saved view: what "Undo Zoom" restores.
struct ZoomState {
    int32_t pointsDisplayed = 0;
    int32_t leftPoint = 0;
    double timeExtent = 0;
    double dispLow = 0, dispHigh = 0;
    bool valid = false;
};

// One stack of at most 100 views per graph type.
class TZoomList {
public:
    void push(TGraphType graphType, const ZoomState& view);
    // Restores the newest view of that type into `view` (the vertical range always, the
    // horizontal view only when `horizontal`) and discards it; false when there is none.
    bool pop(TGraphType graphType, bool horizontal, ZoomState& view);
    int Count(TGraphType graphType) const;
    // Maps the vertical range of every stored view of that type (a change of display unit).
    void convertRanges(TGraphType graphType, const std::function<double(double)>& f);

    static constexpr size_t maxEntries = 100;

private:
    std::array<std::deque<ZoomState>, 5> stacks;
};

} // namespace pyrolog::graph
