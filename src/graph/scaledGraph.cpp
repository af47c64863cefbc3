/*
 * Maps logical graph coordinates to pixels through scale factors that are recomputed each time the
 * size or the extents change, and derives round tick steps for the linear axis and decade marks
 * for the logarithmic one. Each setter stores its values and then calls calcScales; the vertical
 * setters also call calcTicks, so the tick fields always follow the current range, and the mark
 * builders only read those fields. The file also formats axis labels and keeps, per graph type, a
 * bounded stack of saved views for undoing zooms.
 */
#include "graph/scaledGraph.h"

#include <cmath>
#include <cstdio>

namespace pyrolog::graph {

TScaledGraph::TScaledGraph() {
    calcScales();
}

// A span of zero is replaced by 1 so the scale never divides by zero; for example, a width of 800
// over extents 0..400 gives xScale 2.
void TScaledGraph::calcScales() {
    const double xs = xRight - xLeft;
    const double ys = yTop - yBottom;
    xScale = fwidth / (xs == 0 ? 1 : xs);
    yScale = fheight / (ys == 0 ? 1 : ys);
}

void TScaledGraph::setPhysSize(int w, int h) {
    fwidth = w;
    fheight = h;
    calcScales();
}

void TScaledGraph::setXExtents(double left, double right) {
    xLeft = left;
    xRight = right;
    calcScales();
}

void TScaledGraph::setYExtents(double bottom, double top) {
    yBottom = bottom;
    yTop = top;
    calcScales();
    calcTicks();
}

void TScaledGraph::setLogExtents(double left, double bottom, double right, double top) {
    xLeft = left;
    xRight = right;
    yBottom = bottom;
    yTop = top;
    calcScales();
    calcTicks();
}

int TScaledGraph::xLogToPhys(double x) const {
    return int(std::trunc((x - xLeft) * xScale));
}

int TScaledGraph::yLogToPhys(double y) const {
    // Rows grow downward, so yBottom lands on the last row, fheight-1, and higher values move up.
    // For example, with height 400 and extents 0..100, yScale is 4 and y=25 gives 399-100 = row
    // 299.
    return fheight - 1 - int(std::trunc((y - yBottom) * yScale));
}

// This is the inverse of xLogToPhys, without truncation, so it returns the left edge of the
// column.
double TScaledGraph::xPhysToLog(int px) const {
    return px / xScale + xLeft;
}

double TScaledGraph::yPhysToLog(int py) const {
    return (fheight - 1 - py) / yScale + yBottom;
}

// Picks a step of 1, 2 or 5 times a power of ten that gives about five intervals. For extents
// 0..100: L = log10(20) = 1.301, e = 1, f = 0.301, which reaches log10(2), so the step is 20,
// tickBottom is 0 and numTicks is (100-0)/20+1 = 6. The logarithmic axis places its own marks
// instead.
void TScaledGraph::calcTicks() {
    if (logDisplay) return;
    double span = yTop - yBottom;
    if (span == 0) span = 1;
    span = std::fabs(span);
    // Logarithms and quotients of round numbers come out a hair off (log10(2500 / 5) - 2 lies
    // just below log10(5), -0.7 / 0.1 just above -7): compare them with a small tolerance so
    // that round spans and extents get their round steps and their end ticks.
    constexpr double tol = 1e-9;
    const double L = std::log10(span / 5);
    const double e = std::floor(L + tol);
    double step = std::pow(10.0, e);
    const double f = L - e;
    if (f >= std::log10(5.0) - tol)
        step = 5 * std::pow(10.0, e);
    else if (f >= std::log10(2.0) - tol)
        step = 2 * std::pow(10.0, e);
    tickInterval = step;
    // tickBottom is the first multiple of the step at or above yBottom, and numTicks counts the
    // multiples from there through yTop.
    tickBottom = std::ceil(yBottom / step - tol) * step;
    numTicks =
        int32_t(std::nearbyint((std::floor(yTop / step + tol) * step - tickBottom) / step + 1));
}

// Zero, values within 1E-17 of zero, NaN, and negatives when they are not allowed all map to the
// zero level -17. Allowed negatives are mirrored below it, so larger magnitudes lie lower. For
// example, -1E-8 gives a = -8 and 8-34-0 = -26, and -2E-16 gives -18-log10(2) = -18.301.
double logValue(double v, bool allowNegative) {
    if (std::fabs(v) <= 1.0e-17 || (v < 0 && !allowNegative) || std::isnan(v)) return logZeroLevel;
    if (v > 0) return std::log10(v);
    const double a = std::floor(std::log10(-v));
    return -a - 34 - std::log10(-v * std::pow(10.0, -a));
}

std::string formatGeneral(double v) {
    char buf[64];
    // Fifteen significant digits absorb sums such as 0.1+0.2, which prints as "0.3".
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s = buf;
    // "1E-06" -> "1E-6", "1E+07" -> "1E7": the exponent without padding or plus sign.
    const auto e = s.find('E');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        int ex = std::atoi(s.c_str() + e + 1);
        s = mant + "E" + std::to_string(ex);
    }
    return s;
}

std::string axisTitle(bool logAxis, bool fahrenheit) {
    if (logAxis) return "(AMPS)";
    return std::string("(DEG.") + (fahrenheit ? "F" : "C") + ")";
}

std::vector<AxisMark> linearAxisMarks(const TScaledGraph& g, int textHeight, int titleHeight,
                                      TTickInfo* ticks) {
    std::vector<AxisMark> marks;
    // Only ticks strictly inside the plot rows are kept. Every kept tick is recorded for the grid,
    // but only those below the title get a label.
    for (int k = 0; k < g.numTicks; ++k) {
        const double v = g.tickBottom + k * g.tickInterval;
        const int py = g.yLogToPhys(v);
        if (py <= 0 || py >= g.fheight) continue;
        AxisMark m{py, 5, ""};
        if (ticks) ticks->add(py);
        if (py - textHeight / 2 > titleHeight) m.label = formatGeneral(v);
        marks.push_back(m);
    }
    return marks;
}

std::vector<AxisMark> logAxisMarks(const TScaledGraph& g, bool allowNegative, int textHeight,
                                   int titleHeight, TTickInfo* ticks) {
    std::vector<AxisMark> marks;
    const double span = g.yTop - g.yBottom;
    // The axis is fine when less than 1.1 decades are shown; minor steps appear when one decade
    // spans at least 64 pixels.
    const bool fine = span < 1.1;
    const bool minor = g.yScale >= minMinorMarkDecadePixels;
    auto place = [&](double level, int length, bool labelled, const std::string& text) {
        const int py = g.yLogToPhys(level);
        if (py <= 0 || py >= g.fheight) return;
        AxisMark m{py, length, ""};
        if (ticks) ticks->add(py, labelled);
        if (labelled && py - textHeight / 2 > titleHeight) m.label = text;
        marks.push_back(m);
    };
    // From the decade the bottom lies in, so that its upper steps are marked too.
    for (double q = std::floor(g.yBottom); q <= std::ceil(g.yTop); ++q) {
        // When negatives are shown, the zero level gets a single mark labelled "0" in place of the
        // steps of a decade.
        if (allowNegative && q == logZeroLevel) {
            place(q, 10, true, "0");
            continue;
        }
        for (int r = 1; r <= 9; ++r) {
            const bool labelled = r == 1 || fine;
            if (!labelled && !minor) continue;
            if (q > logZeroLevel || !allowNegative) {
                // For q = -6 and r = 2, the level is -6+0.301 and the label is "2E-6".
                place(q + std::log10(double(r)), r == 1 ? 10 : 8, labelled,
                      std::to_string(r) + "E" + formatGeneral(q));
            } else {
                // Mirrored negative currents: level c stands for -1E(-c - 34), and -r times that
                // lies r's logarithm further down.
                const double exponent = -q - 34;
                place(q - std::log10(double(r)), r == 1 ? 10 : 8, labelled,
                      "-" + std::to_string(r) + "E" + formatGeneral(exponent));
            }
        }
        if (fine && (q > logZeroLevel || !allowNegative)) {
            // Less than 1.1 decades: steps of a tenth of the decade between the labelled ones.
            const double unit = 0.1 * std::pow(10.0, q);
            const double lo = std::pow(10.0, std::max(g.yBottom, q - 1 + 1e-12));
            const double hi = std::pow(10.0, std::min(g.yTop, q));
            const auto n = long(std::nearbyint((hi - lo) / unit));
            if (n > 0 && n <= 200) {
                for (double v = std::ceil(lo / unit) * unit; v < hi; v += unit) {
                    const double mant = v / std::pow(10.0, q - 1);
                    if (std::fabs(mant - std::round(mant)) < 1e-9) continue; // r ticks above
                    place(std::log10(v), 6, n <= 15, formatGeneral(v));
                }
            }
        }
    }
    return marks;
}

void TZoomList::push(TGraphType graphType, const ZoomState& view) {
    auto& s = stacks[size_t(graphType)];
    // When 100 views are stored, the oldest is dropped, so the stack never grows past maxEntries.
    if (s.size() >= maxEntries) s.pop_front();
    s.push_back(view);
}

bool TZoomList::pop(TGraphType graphType, bool horizontal, ZoomState& view) {
    auto& s = stacks[size_t(graphType)];
    if (s.empty()) return false;
    const ZoomState e = s.back();
    s.pop_back();
    // An entry that is not valid is still popped and the call still reports true, but it leaves
    // `view` unchanged.
    if (e.valid) {
        view.dispLow = e.dispLow;
        view.dispHigh = e.dispHigh;
        if (horizontal) {
            view.pointsDisplayed = e.pointsDisplayed;
            view.leftPoint = e.leftPoint;
            view.timeExtent = e.timeExtent;
        }
    }
    return true;
}

void TZoomList::convertRanges(TGraphType graphType, const std::function<double(double)>& f) {
    for (ZoomState& z : stacks[size_t(graphType)]) {
        // Only the vertical range is mapped, because the horizontal fields do not depend on the
        // display unit.
        z.dispLow = f(z.dispLow);
        z.dispHigh = f(z.dispHigh);
    }
}

int TZoomList::Count(TGraphType graphType) const {
    return int(stacks[size_t(graphType)].size());
}

} // namespace pyrolog::graph
