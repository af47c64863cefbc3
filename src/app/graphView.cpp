/*
 * Keeps the view of a TChannelList's traces. The page starts at leftPoint, spans pointsDisplayed
 * records and is timed by HzInfo. The value window lies in the settings' dispLow and dispHigh,
 * inside the axis FVerticalLow to FVerticalHigh. Painting, the mouse, the scroll bars, the zoom
 * buttons and tracking all edit that shared state, and each change ends in prepareScales so Scales
 * matches it. pointsPresent is atomic and only grows through readingAdded. Each zoom first pushes
 * the current view onto zoomList under the current graph type, which undoZoom and changeGraphType
 * pop again.
 */
#include "app/graphView.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/globals.h"
#include "graph/graphKey.h"

namespace pyrolog::app {

using graph::TGraphType;
using namespace graph;

namespace {

// Milliseconds per time unit: 0 hours, 1 minutes, any other value seconds.
double unitDivisor(int unit) {
    return unit == 0 ? 3600000.0 : unit == 1 ? 60000.0 : 1000.0;
}

int64_t roundEven(double v) {
    // Example: 2.5 gives 2 and 3.5 gives 4.
    return int64_t(std::nearbyint(v)); // the default rounding mode: ties to even
}

// fmt must take one double and then one string. The result is cut to 127 characters.
std::string printf1(const char* fmt, double a, const std::string& b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b.c_str());
    return buf;
}

// A left press in this many pixels at the bottom of the graph asks for the horizontal zoom window.
constexpr int zoomStripHeight = 19;
// The vertical scroll bar runs over 0 to this many steps, whatever the axis span.
constexpr int vbarMax = 10000;

} // namespace

std::string formatCurrent(double amperes) {
    // Zero, infinities and NaN all print as "0.0E00 A".
    if (amperes == 0 || !std::isfinite(amperes)) return "0.0E00 A";
    const bool neg = amperes < 0;
    double m = std::fabs(amperes);
    // Example: 0.00012345 gives e = -4 and m = 1.2345, printed "1.234500" and trimmed to
    // "1.2345E-04 A".
    int e = int(std::floor(std::log10(m)));
    m /= std::pow(10.0, e);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", m);
    if (buf[0] == '1' && buf[1] == '0') { // 9.9999996 rounded up to 10
        ++e;
        std::snprintf(buf, sizeof buf, "%.6f", m / 10);
    }
    std::string mant = buf;
    // Trailing zeros go, but at least three characters stay, so 1 prints as "1.0".
    while (mant.size() > 3 && mant.back() == '0')
        mant.pop_back();
    char exp[16];
    // The exponent has at least two digits and a sign only when negative.
    std::snprintf(exp, sizeof exp, "E%s%02d", e < 0 ? "-" : "", std::abs(e));
    return std::string(neg ? "-" : "") + mant + exp + " A";
}

bool timeTicks(double left, double right, bool seconds, TTimeTicks& out) {
    const double span = right - left;
    if (!(span > 0) || !std::isfinite(span)) return false;
    // The first step is a power of ten near a tenth of the span. Example: a 30 s span gives
    // log10(3) = 0.48, so e = 0 and step = 1.
    const int64_t e = roundEven(std::log10(span / 10));
    double step = std::pow(10.0, double(e));
    // With 30 whole steps, over 10, the step becomes 5. The span/step ratio here ranges from about
    // 3.2 to 31.6, so the final tick count stays small.
    if (std::trunc(span / step) > 10) step *= 5;
    // trunc rounds toward zero, so the first tick is the first multiple of step at or after left.
    // Example: left 12.3 with step 5 gives 10, moved to 15.
    double first = step * std::trunc(left / step);
    if (first < left) first += step;
    out.step = step;
    out.first = first;
    // Outside seconds, out.fmt keeps whatever the caller put in it.
    if (seconds) {
        const std::string digits = "0.00000";
        // ceil(|log10 step|) + 2 characters, from the exponent so that 0.1 never becomes 0.0999.
        const size_t n = step >= 1 ? 1 : size_t(-e + 2);
        out.fmt = digits.substr(0, std::min(n, digits.size()));
    }
    return true;
}

TGraphView::TGraphView(TChannelList& channels, TGraphParams& settings)
    : channels(channels), settings(settings) {
    trackX = settings.trackDataHorz;
    trackY = settings.trackDataVert;
    // FuserRate is taken as points per second. A rate of 10 gives 100 ms per point. A zero or
    // negative rate counts as 1.
    setTimeBase(1000.0 / (settings.FuserRate > 0 ? settings.FuserRate : 1));
}

// ---- sizes, time base ----

void TGraphView::setSizes(int graphWidth, int graphHeight, int legendWidth) {
    // Every size is at least 1, since valueAt, hScroll and PixelsForTime divide by these sizes.
    graphW = std::max(graphWidth, 1);
    graphH = std::max(graphHeight, 1);
    legendW = std::max(legendWidth, 1);
    prepareScales(graphW, graphH);
}

void TGraphView::prepareScales(int width, int height) {
    Scales.setPhysSize(width, height);
    // The current graph is drawn on a logarithmic y axis. The x axis is in record indices from 0
    // to pointsDisplayed.
    Scales.logDisplay = type() == gtCurrent;
    Scales.miny = settings.FVerticalLow;
    Scales.maxy = settings.FVerticalHigh;
    Scales.setXExtents(0, double(pointsDisplayed));
    if (Scales.logDisplay)
        Scales.setLogExtents(0, settings.dispLow, double(pointsDisplayed), settings.dispHigh);
    else
        Scales.setYExtents(settings.dispLow, settings.dispHigh);
}

void TGraphView::setTimeBase(double msPerPoint) {
    if (!(msPerPoint > 0)) msPerPoint = 1000;
    HzInfo.delta = float(msPerPoint);
    // Example: a 60000 ms extent at 100 ms per point gives 600 points and a 60000 ms page.
    pointsDisplayed = roundEven(double(settings.FTimeMs) / msPerPoint);
    // At least 3 points are always shown. The time extent is rewritten to match. Example: 2000 ms
    // at 1000 ms per point becomes 3 points and 3 s.
    if (pointsDisplayed < 3) {
        pointsDisplayed = 3;
        settings.SettimeExtent(3 * msPerPoint / unitDivisor(settings.FTimeUnits));
    }
    HzInfo.msPerPage = roundEven(double(HzInfo.delta) * double(pointsDisplayed));
    int unit = settings.FTimeUnits;
    if (settings.xautoUnits) {
        const double m = settings.xautoMultiplier;
        const auto page = double(HzInfo.msPerPage);
        // Auto units choose seconds below m minutes of page, minutes below m hours, and hours
        // above that. Example: with m = 1, a 120000 ms page shows minutes.
        unit = page < m * 60000 ? 2 : page < m * 3600000 ? 1 : 0;
    }
    HzInfo.divisor = unitDivisor(unit);
    HzInfo.units = unit == 0 ? "H" : unit == 1 ? "M" : "s";
    // Seconds labels get one decimal and minutes or hours two. timeTicks may replace this later.
    HzInfo.fmt = unit == 2 ? ",0.0" : ",0.00";
    prepareScales(graphW, graphH);
}

void TGraphView::startRun(double msPerPoint) {
    leftPoint = 0;
    pointsPresent = 0;
    HzInfo.startTime = 0;
    acquiring = true;
    setTimeBase(msPerPoint);
    trackX = settings.FAutoTrack;
    // Service mode keeps the vertical tracking choice across a new run.
    if (!core::globals().serviceMode) trackY = settings.FAutoTrack;
    if (onTrackingChanged) onTrackingChanged();
}

void TGraphView::showRecording(int64_t points, double msPerPoint) {
    acquiring = false;
    leftPoint = 0;
    pointsPresent = points;
    setTimeBase(msPerPoint);
    // A recording starts with every channel shown.
    shown.assign(size_t(channels.Count()), true);
}

void TGraphView::readingAdded(int64_t count) {
    // Keeps the largest count seen. On failure compare_exchange_weak reloads cur, so a smaller or
    // equal count ends the loop without a write.
    int64_t cur = pointsPresent.load();
    while (cur < count && !pointsPresent.compare_exchange_weak(cur, count)) {
    }
}

bool TGraphView::pageShowsNewest() const {
    return trackX || leftPoint + pointsDisplayed >= pointsPresent.load();
}

bool TGraphView::tick(bool repaint, bool running, bool graphing, bool minimised) {
    // The run state is recorded even when no repaint is asked for.
    acquiring = running;
    if (!repaint) return false;
    const int64_t present = pointsPresent.load();
    // The page moves only when there is more than a page of data and no mouse or scroll-bar drag
    // is in progress.
    if (acquiring && present > pointsDisplayed && !scrolldown && !mdown) {
        if (trackX) {
            // max keeps tracking from ever moving the page backwards.
            leftPoint = std::max(leftPoint, present - pointsDisplayed);
        } else {
            // Without tracking, the first online channel adjusts leftPoint for dropped records, so
            // the page stays on the same data.
            for (int i = 0; i < channels.Count(); ++i)
                if (channels.Get(i)->ProbeOnline()) {
                    leftPoint = channels.Get(i)->AdjustIndexForDropped(leftPoint);
                    break;
                }
        }
    }
    if (trackY && graphing) trackVertical();
    // Nothing is painted while minimised or during a rubber-band zoom. True means a new image was
    // rendered.
    if (minimised || zooming) return false;
    render();
    return true;
}

// ---- painting ----

bool TGraphView::render() {
    // The off-screen images are reallocated only when their size changes.
    if (blitBuffer.size() != QSize(graphW, graphH))
        blitBuffer = QImage(graphW, graphH, QImage::Format_RGB32);
    if (legendBuffer.size() != QSize(legendW, graphH))
        legendBuffer = QImage(legendW, graphH, QImage::Format_RGB32);
    QPainter g(&blitBuffer), l(&legendBuffer);
    return paint(g, l, graphW, graphH, legendW);
}

bool TGraphView::paintTo(QPainter& g, QPainter& l, int width, int height, int legendWidth) {
    const bool ok = paint(g, l, width, height, legendWidth);
    // Painting at another size, for example to a printer, changes Scales, so they are set back to
    // the widget's size.
    prepareScales(graphW, graphH);
    return ok;
}

bool TGraphView::paintPicture(QPainter& p, int width, int height) {
    // The legend strip takes its width from the painter's font. The plot gets the rest, at least 1
    // pixel.
    const int lw = legendStripWidth(QFontMetrics(p.font()));
    const int w = std::max(width - lw, 1);
    if (HzInfo.msPerPage <= 0 || HzInfo.divisor <= 0) return false;
    prepareScales(w, height);
    p.save();
    p.setClipRect(0, 0, lw, height);
    TTickInfo ticks;
    paintStrip(p, lw, height, ticks);
    p.restore();
    p.save();
    p.translate(lw, 0);
    p.setClipRect(0, 0, w, height);
    const bool ok = paintPlot(p, w, height, ticks);
    p.restore();
    prepareScales(graphW, graphH);
    return ok;
}

bool TGraphView::paint(QPainter& g, QPainter& l, int w, int h, int lw) {
    // An empty time span leaves the previous image as it was.
    if (HzInfo.msPerPage <= 0 || HzInfo.divisor <= 0) return false;
    prepareScales(w, h);
    TTickInfo ticks;
    // The strip is painted first because it fills ticks, whose offsets paintPlot uses for the
    // horizontal grid.
    paintStrip(l, lw, h, ticks);
    return paintPlot(g, w, h, ticks);
}

void TGraphView::paintStrip(QPainter& l, int lw, int h, TTickInfo& ticks) {
    l.fillRect(0, 0, lw, h, toQColor(settings.bgColor));
    if (channels.Count() == 0) return;
    l.setPen(toQColor(settings.legColor));
    // Only the first channel draws the legend, with its scale for the whole graph.
    channels.Get(0)->legend(10, lw - 21, ticks, TDrawSettings::from(settings, HzInfo.delta), l);
}

bool TGraphView::paintPlot(QPainter& g, int w, int h, const TTickInfo& ticks) {
    const QColor bg = toQColor(settings.bgColor), leg = toQColor(settings.legColor),
                 grid = toQColor(settings.gridColor);
    g.fillRect(0, 0, w, h, bg);
    if (channels.Count() == 0) return true;
    // New channels join as shown, and existing flags are kept.
    if (shown.size() != size_t(channels.Count())) shown.resize(size_t(channels.Count()), true);

    const TDrawSettings ds = TDrawSettings::from(settings, HzInfo.delta);
    if (settings.hgrid) {
        g.setPen(QPen(grid, 0));
        for (int i = 0; i < ticks.count; ++i)
            g.drawLine(0, ticks.offsets[size_t(i)], w, ticks.offsets[size_t(i)]);
    }

    // The page's left edge in time.
    const int64_t present = pointsPresent.load();
    left_ms = 0;
    if (present > 0) {
        TRtGraphBuffer* ref = nullptr;
        for (int i = 0; i < channels.Count() && !ref; ++i)
            if (channels.Get(i)->ProbeOnline()) ref = channels.Get(i);
        for (int i = 0; i < channels.Count() && !ref; ++i)
            if (channels.Get(i)->hasData()) ref = channels.Get(i);
        // Time comes from the first online channel, or else the first with data. Example:
        // leftPoint 50 at 100 ms per point, with a first timestamp of 2000, gives 7000 ms.
        if (ref) left_ms = double(leftPoint) * HzInfo.delta + ref->getTimestamp(0);
    } else {
        HzInfo.startTime = 0;
    }

    // Time ticks in the display unit: grid lines under the traces, labels over them.
    const double left = left_ms / HzInfo.divisor;
    const double right = (left_ms + double(HzInfo.msPerPage)) / HzInfo.divisor;
    TTimeTicks tt;
    tt.fmt = HzInfo.fmt;
    // With no usable time span, neither labels nor traces are drawn and the call reports false.
    if (!timeTicks(left, right, HzInfo.units == "s", tt)) return false;
    // The format chosen here is kept in HzInfo for later labels.
    HzInfo.fmt = tt.fmt;
    QFont font = g.font();
    font.setPointSize(12);
    font.setBold(true);
    const QFontMetrics fm(font);
    const int labelTop = h - fm.height();
    std::vector<std::pair<int, QString>> labels;
    // The 1e-9 step tolerance keeps a tick exactly at the right edge from being lost to rounding.
    // guard caps the loop at 1000 ticks.
    for (int guard = 0; tt.first <= right + tt.step * 1e-9 && guard < 1000;
         ++guard, tt.first += tt.step) {
        // Example: a 10 s tick with left_ms 7000 on a 60000 ms page 600 pixels wide lands at x =
        // 30. x is never below 1, and ticks at or past w are dropped.
        const int x = std::max<int>(1, int(roundEven((tt.first * HzInfo.divisor - left_ms) /
                                                     double(HzInfo.msPerPage) * w)));
        if (x >= w) continue;
        labels.emplace_back(
            x, QString::fromStdString(formatTimeLabel(tt.first, HzInfo.fmt) + " " + HzInfo.units));
        if (settings.vgrid) {
            g.setPen(QPen(grid, 0));
            g.drawLine(x, 0, x, labelTop - 1);
        }
    }

    // Virtual channels first, so the probes' own lines lie on top.
    for (int i = 0; i < channels.Count(); ++i) {
        TRtGraphBuffer* c = channels.Get(i);
        // The wrap anchors are saved for every shown, active channel with data before any channel
        // draws.
        if (shown[size_t(i)] && c->active && c->hasData()) c->Buffer().SaveWrapAnchor();
    }
    for (bool virtualPass : {true, false})
        for (int i = 0; i < channels.Count(); ++i) {
            TRtGraphBuffer* c = channels.Get(i);
            if (!shown[size_t(i)] || c->isVirtual() != virtualPass) continue;
            try {
                c->draw(leftPoint, leftMargin, false, ds, g);
            } catch (const ERestartDrawing&) {
            }
        }

    g.save();
    g.setFont(font);
    // Labels are drawn after the traces, on a background box, and any label that would cross the
    // right edge is left out.
    for (const auto& [x, text] : labels) {
        const int width = fm.horizontalAdvance(text);
        if (x + width > w) continue;
        g.fillRect(x, labelTop, width, fm.height(), bg);
        g.setPen(leg);
        g.drawText(x, h - fm.descent() - 1, text);
    }
    g.restore();
    // The key is confined to the area above the time labels.
    drawKey(g, keyEntries(channels, shown, type(), ds.fahrenheit), QRect(0, 0, w, labelTop), bg,
            leg);
    return true;
}

int TGraphView::PixelsForTime(uint32_t timeStamp) const {
    const int64_t l = roundEven(left_ms);
    const int64_t d = int64_t(timeStamp) - l;
    // -1 means the time is before or after the page. Example: 15000 ms past the left edge on a
    // 60000 ms page 600 wide gives 150.
    if (d < 0 || d > HzInfo.msPerPage || HzInfo.msPerPage <= 0) return -1;
    return int(int64_t(graphW) * d / HzInfo.msPerPage);
}

// ---- values and limits ----

double TGraphView::lowLimit() const {
    // Current limits are log10 amperes, with the top at -2, that is 10 mA. Temperature limits are
    // -50 and 8000 passed through toDisplayTemp.
    if (type() == gtCurrent) return logFloor(core::globals().allowNegative);
    return core::toDisplayTemp(-50);
}
double TGraphView::highLimit() const {
    if (type() == gtCurrent) return -2;
    return core::toDisplayTemp(8000);
}
double TGraphView::smallestSpan() const {
    return type() == gtCurrent ? 0.0005 : 0.1;
}

void TGraphView::applyValueLimits() {
    const double lo = lowLimit(), hi = highLimit();
    // The window is clamped into the limits and put in order, then widened evenly to the smallest
    // span. Example: 100.00 to 100.04 against 0.1 grows by 0.03 each side, to 99.97 and 100.07.
    double a = std::clamp(settings.dispLow, lo, hi), b = std::clamp(settings.dispHigh, lo, hi);
    if (b < a) std::swap(a, b);
    if (b - a < smallestSpan()) {
        const double grow = (smallestSpan() - (b - a)) / 2;
        a -= grow;
        b += grow;
    }
    settings.dispLow = a;
    settings.dispHigh = b;
    // The axis only ever widens here to hold the window.
    if (b > settings.FVerticalHigh) settings.SetverticalHigh(b);
    if (a < settings.FVerticalLow) settings.SetverticalLow(a);
    if (type() == gtAmbient) keepAmbientRange();
    prepareScales(graphW, graphH);
}

void TGraphView::keepAmbientRange() {
    const double lo = core::toDisplayTemp(0), hi = core::toDisplayTemp(90);
    settings.dispLow = std::clamp(settings.dispLow, lo, hi);
    settings.dispHigh = std::clamp(settings.dispHigh, lo, hi);
    // A window that collapses within the 0 to 90 range resets to that full range.
    if (settings.dispHigh <= settings.dispLow) {
        settings.dispLow = lo;
        settings.dispHigh = hi;
    }
}

double TGraphView::valueAt(int y, int height) const {
    // y = 0 gives dispHigh and y = height gives dispLow, linearly between them.
    return double(height - y) * (settings.dispHigh - settings.dispLow) / height + settings.dispLow;
}

std::string TGraphView::cursorText(int x, int y) const {
    const double v = valueAt(y, graphH);
    std::string value;
    if (type() == gtCurrent) {
        // Levels below the zero level stand for negative currents, mirrored.
        const double amps = v < logZeroLevel ? -std::pow(10.0, -34 - v) : std::pow(10.0, v);
        value = formatCurrent(amps);
    } else {
        value = printf1("%.3f %s", v, core::unitLetter());
    }
    const double t =
        (left_ms - 0.5 + double(x) / graphW * double(HzInfo.msPerPage)) / HzInfo.divisor;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.3f %s, %s", t, HzInfo.units.c_str(), value.c_str());
    return buf;
}

// ---- mouse ----

TMouseResult TGraphView::mousePress(int x, int y, bool left, bool shift, bool ctrl) {
    // The zoom strip answers even with no data, before the empty-data test.
    if (left && y >= graphH - zoomStripHeight) return TMouseResult::zoomHorizontalRequested;
    if (pointsPresent.load() == 0) return TMouseResult::none;
    mdown = true;
    pressX = curX = x;
    pressY = curY = y;
    // Shift zooms values only. Ctrl zooms time and values. A right press or a plain left press
    // pans.
    if (left && (shift || ctrl)) {
        zooming = true;
        zoomValuesOnly = shift;
        cursorShape = shift ? TCursorShape::sizeNS : TCursorShape::sizeAll;
    } else {
        panning = true;
        cursorShape = TCursorShape::drag;
    }
    return TMouseResult::none;
}

void TGraphView::mouseMove(int x, int y) {
    if (!mdown) return;
    curX = x;
    curY = y;
    if (!panning) return;
    prepareScales(graphW, graphH);
    // Dragging right gives a negative dx, which moves the page back in time. pressX and pressY are
    // reset after each move, so every move applies only its own delta.
    const int64_t dx = roundEven(Scales.xPhysToLog(pressX) - Scales.xPhysToLog(x));
    const int64_t present = pointsPresent.load();
    // leftPoint stays between 0 and the last record.
    leftPoint = std::clamp<int64_t>(leftPoint + dx, 0, std::max<int64_t>(present - 1, 0));
    pressX = x;
    const double dv = valueAt(y, graphH) - valueAt(pressY, graphH);
    const double span = settings.dispHigh - settings.dispLow;
    double lo = settings.dispLow - dv;
    // The pan keeps the span and holds the window's bottom between the lower limit and the upper
    // limit minus the span.
    lo = std::clamp(lo, lowLimit(), std::max(lowLimit(), highLimit() - span));
    settings.dispLow = lo;
    settings.dispHigh = lo + span;
    pressY = y;
    prepareScales(graphW, graphH);
}

void TGraphView::mouseRelease(int x, int y) {
    if (zooming) {
        // The view is stored before it changes, so undo returns to the view before the rubber
        // band.
        storeZoom();
        x = std::clamp(x, 0, graphW - 1);
        y = std::clamp(y, 0, graphH - 1);
        prepareScales(graphW, graphH);
        const int x0 = std::min(pressX, x), x1 = std::max(pressX, x);
        const int yTop = std::min(pressY, y), yBottom = std::max(pressY, y);
        if (!zoomValuesOnly) {
            const double l = Scales.xPhysToLog(x0), r = Scales.xPhysToLog(x1);
            // The band's width in records becomes the page, at least 3, and its left edge moves
            // leftPoint by that many records.
            pointsDisplayed = std::max<int64_t>(roundEven(r - l), 3);
            const double ms = double(roundEven(double(pointsDisplayed) * HzInfo.delta));
            settings.SettimeExtent(ms / unitDivisor(settings.FTimeUnits));
            leftPoint = std::min<int64_t>(leftPoint + roundEven(l),
                                          std::max<int64_t>(pointsPresent.load() - 1, 0));
            setTimeBase(HzInfo.delta);
        }
        // The band's bottom pixel becomes the low value. The values pass through float before
        // applyValueLimits tidies them.
        const float low = float(valueAt(yBottom, graphH)), high = float(valueAt(yTop, graphH));
        settings.dispLow = low;
        settings.dispHigh = high;
        applyValueLimits();
    }
    mdown = panning = zooming = false;
    cursorShape = TCursorShape::arrow;
    (void)y;
}

bool TGraphView::rubberBand(int& x0, int& y0, int& x1, int& y1) const {
    if (!zooming) return false;
    x0 = std::min(pressX, curX);
    x1 = std::max(pressX, curX);
    y0 = std::min(pressY, curY);
    y1 = std::max(pressY, curY);
    // A values-only band always spans the full width.
    if (zoomValuesOnly) {
        x0 = 0;
        x1 = graphW - 1;
    }
    return true;
}

// ---- scroll bars ----

TScrollModel TGraphView::hScroll() const {
    TScrollModel m;
    const int64_t present = pointsPresent.load();
    const bool allFit = present <= pointsDisplayed;
    m.pageStep = int(std::max<int64_t>(pointsDisplayed, 1));
    const double pxPerPoint = double(graphW) / double(std::max<int64_t>(pointsDisplayed, 1));
    // A point at least 20 pixels wide scrolls one point per step, otherwise about 20 pixels'
    // worth. Example: 600 points on 300 pixels gives 40.
    m.singleStep =
        pxPerPoint >= 20
            ? 1
            : int(std::max<int64_t>(1, roundEven(double(pointsDisplayed) / graphW * 20)));
    m.maximum = allFit ? 0 : int(std::min<int64_t>(present - pointsDisplayed, INT32_MAX));
    // While a run is being tracked, the thumb is pinned at the end.
    if (acquiring && trackX)
        m.position = m.maximum;
    else
        m.position = int(std::clamp<int64_t>(leftPoint, 0, m.maximum));
    return m;
}

void TGraphView::hScrollTo(int position, bool dragging) {
    user_hscroll = true;
    scrolldown = dragging;
    const int64_t present = pointsPresent.load();
    leftPoint = std::clamp<int64_t>(position, 0, present);
    if (acquiring) {
        // During a run, dropping within 2% of the newest data turns tracking on and scrolling away
        // turns it off. Example: 10000 present, 1000 shown, leftPoint 8850 leaves 150 ≤ 200, so
        // tracking is on.
        const bool atEnd =
            double(present - (leftPoint + pointsDisplayed)) <= 0.02 * double(present);
        if (atEnd != trackX) {
            trackX = atEnd;
            if (onTrackingChanged) onTrackingChanged();
        }
    }
}

TScrollModel TGraphView::vScroll() const {
    TScrollModel m;
    const double axis = settings.FVerticalHigh - settings.FVerticalLow;
    if (!(axis > 0)) return m;
    const double span = settings.dispHigh - settings.dispLow;
    // Example: axis 0 to 1000, view 200 to 400 gives a page of 2000 and a position of 10000 - 2000
    // - 2000 = 6000. The page is at least 10. The bar is inverted because high values are at its
    // top.
    const int page = int(std::max<int64_t>(roundEven(span / axis * vbarMax), 10));
    m.pageStep = std::min(page, vbarMax);
    m.singleStep = std::max(m.pageStep / 10, 1);
    m.maximum = vbarMax - m.pageStep;
    m.position =
        std::clamp<int>(int(vbarMax - m.pageStep -
                            roundEven((settings.dispLow - settings.FVerticalLow) / axis * vbarMax)),
                        0, m.maximum);
    return m;
}

void TGraphView::vScrollAction(TVScrollAction a) {
    const double span = settings.dispHigh - settings.dispLow;
    double shift = 0;
    switch (a) {
    case TVScrollAction::lineUp:
        // A line step is a tenth of the span and a page step the whole span.
        shift = span / 10;
        break;
    case TVScrollAction::lineDown:
        shift = -span / 10;
        break;
    case TVScrollAction::pageUp:
        shift = span;
        break;
    case TVScrollAction::pageDown:
        shift = -span;
        break;
    }
    // The window keeps its span and stays inside the axis. A span wider than the axis pins the
    // bottom at the axis low.
    double lo = std::clamp(settings.dispLow + shift, settings.FVerticalLow,
                           std::max(settings.FVerticalLow, settings.FVerticalHigh - span));
    settings.dispLow = lo;
    settings.dispHigh = lo + span;
    prepareScales(graphW, graphH);
}

void TGraphView::vScrollTo(int position) {
    const double axis = settings.FVerticalHigh - settings.FVerticalLow;
    if (!(axis > 0)) return;
    const TScrollModel m = vScroll();
    const double span = settings.dispHigh - settings.dispLow;
    // Inverts vScroll: position 6000 in that example gives 0 + (10000 - 2000 - 6000) / 10000 ×
    // 1000 = 200.
    double lo = settings.FVerticalLow + double(vbarMax - m.pageStep - position) / vbarMax * axis;
    lo = std::min(lo, settings.FVerticalHigh - span);
    settings.dispLow = lo;
    settings.dispHigh = lo + span;
    prepareScales(graphW, graphH);
}

// ---- zoom ----

void TGraphView::storeZoom() {
    TZoomState z;
    z.pointsDisplayed = int32_t(pointsDisplayed);
    // leftPoint is capped to fit the 32-bit field. Each graph type has its own zoom stack.
    z.leftPoint = int32_t(std::min<int64_t>(leftPoint, INT32_MAX));
    z.timeExtent = settings.FTimeExtent;
    z.dispLow = settings.dispLow;
    z.dispHigh = settings.dispHigh;
    z.valid = true;
    zoomList.push(type(), z);
    if (onUndoEnabled) onUndoEnabled(true);
}

void TGraphView::afterZoom() {
    applyValueLimits();
    setTimeBase(HzInfo.delta);
}

void TGraphView::vPlus() {
    const double span = settings.dispHigh - settings.dispLow;
    const double minSpan = type() == gtCurrent ? 0.0005 : 0.01;
    // Halving is refused when the result would fall below the minimum span. Example: 100 to 200
    // becomes 125 to 175.
    if (span / 2 < minSpan) return;
    storeZoom();
    settings.dispLow += span / 4;
    settings.dispHigh -= span / 4;
    afterZoom();
}

void TGraphView::vMinus() {
    const double span = settings.dispHigh - settings.dispLow;
    storeZoom();
    // Example: 100 to 200 becomes 50 to 250, then applyValueLimits clamps it.
    settings.dispLow -= span / 2;
    settings.dispHigh += span / 2;
    afterZoom();
}

void TGraphView::hPlus() {
    // Six points are needed so that half a page still keeps the 3-point minimum.
    if (pointsDisplayed < 6) return;
    storeZoom();
    settings.SettimeExtent(settings.FTimeExtent / 2);
    afterZoom();
}

void TGraphView::hMinus() {
    // A page above 0x3FFFFFFE ms is not doubled. Twice that limit still lies below INT32_MAX.
    if (HzInfo.msPerPage > 0x3FFFFFFE) return;
    storeZoom();
    settings.SettimeExtent(settings.FTimeExtent * 2);
    afterZoom();
    // After widening, leftPoint is pulled back so the page does not run past the newest data.
    leftPoint = std::clamp<int64_t>(leftPoint, 0,
                                    std::max<int64_t>(pointsPresent.load() - pointsDisplayed, 0));
}

bool TGraphView::canUndoZoom() const {
    return zoomList.Count(type()) > 0;
}

bool TGraphView::undoZoom() {
    TZoomState z;
    z.pointsDisplayed = int32_t(pointsDisplayed);
    z.leftPoint = int32_t(std::min<int64_t>(leftPoint, INT32_MAX));
    z.timeExtent = settings.FTimeExtent;
    z.dispLow = settings.dispLow;
    z.dispHigh = settings.dispHigh;
    // z carries the current view into pop. The stored fields and the time base are restored only
    // when something was popped.
    const bool popped = zoomList.pop(type(), true, z);
    if (popped) {
        settings.dispLow = z.dispLow;
        settings.dispHigh = z.dispHigh;
        leftPoint = z.leftPoint;
        settings.SettimeExtent(z.timeExtent);
        setTimeBase(HzInfo.delta);
    }
    // The undo button goes off once this type's stack is empty.
    if (!canUndoZoom() && onUndoEnabled) onUndoEnabled(false);
    return popped;
}

TVerticalZoom TGraphView::verticalZoom() const {
    TVerticalZoom v;
    v.low = settings.dispLow;
    v.high = settings.dispHigh;
    v.axisLow = settings.FVerticalLow;
    v.axisHigh = settings.FVerticalHigh;
    v.log = type() == gtCurrent;
    if (type() == gtAmbient) {
        v.absLow = core::toDisplayTemp(-20);
        v.absHigh = core::toDisplayTemp(90);
    } else if (v.log) {
        v.absLow = logFloor(core::globals().allowNegative);
        v.absHigh = -2;
    } else {
        v.absLow = core::toDisplayTemp(-50);
        v.absHigh = core::toDisplayTemp(8000);
    }
    return v;
}

void TGraphView::applyVerticalZoom(double low, double high) {
    storeZoom();
    settings.dispLow = std::min(low, high);
    settings.dispHigh = std::max(low, high);
    applyValueLimits();
}

THorizontalZoom TGraphView::horizontalZoom() const {
    THorizontalZoom h;
    h.unit = settings.FTimeUnits;
    const double d = unitDivisor(h.unit);
    // Start and end are measured from the first record (leftPoint × delta), not from the recorded
    // timestamps. Example: leftPoint 300 at 100 ms in seconds gives 30 s. The minimum span is
    // three points.
    h.start = double(leftPoint) * HzInfo.delta / d;
    h.end = h.start + double(HzInfo.msPerPage) / d;
    h.minSpan = 3 * HzInfo.delta / d;
    h.autoUnits = settings.xautoUnits;
    return h;
}

void TGraphView::applyHorizontalZoom(double start, double end, int unit, bool autoUnits) {
    // A unit outside 0 to 2, or an end not after start, changes nothing, and no zoom is stored.
    if (unit < 0 || unit > 2 || !(end > start)) return;
    storeZoom();
    settings.SettimeUnits(unit);
    settings.SettimeExtent(end - start);
    settings.xautoUnits = autoUnits;
    // Example: start 30 in seconds at 100 ms per point gives leftPoint 300, clamped to the records
    // present.
    leftPoint = std::clamp<int64_t>(roundEven(start * unitDivisor(unit) / HzInfo.delta), 0,
                                    std::max<int64_t>(pointsPresent.load() - 1, 0));
    setTimeBase(HzInfo.delta);
}

bool TGraphView::dataExtremes(int64_t n, double& lo, double& hi) {
    // Scans the newest n records of every shown, active channel with data. It returns false when
    // no finite value other than noPeakMarker was found.
    lo = INFINITY;
    hi = -INFINITY;
    const TDrawSettings ds = TDrawSettings::from(settings, HzInfo.delta);
    const bool peakType = type() == gtPeakTemp;
    auto take = [&](double v) {
        if (std::isfinite(v) && v != double(core::noPeakMarker)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    for (int i = 0; i < channels.Count(); ++i) {
        TRtGraphBuffer* c = channels.Get(i);
        if (!channelShown(i) || !c->active || !c->hasData()) continue;
        const bool peaks = c->Buffer().has_peaks, variance = c->Buffer().has_variance;
        // A peak graph skips channels that have neither peaks nor variance.
        if (peakType && !peaks && !variance) continue;
        const int64_t count = c->getCount();
        if (count <= 0) continue;
        const int64_t first = std::max<int64_t>(count - n, 0);
        // The stride keeps the scan to about 5000 samples per channel. Example: n = 20000 reads
        // every 4th record.
        const int64_t step = std::max<int64_t>(n / 5000, 1);
        if (peakType && peaks && !variance) {
            c->PrefetchPeaks(first, count - 1, step, HzInfo.delta);
            float p = 0;
            int64_t pos = first;
            for (uint32_t k = 0; c->GetPeak(k, p, pos); ++k, pos += step) {
                if (pos >= first) take(p);
                // The k bound stops the peak loop even if GetPeak keeps answering.
                if (k > uint32_t(count)) break;
            }
            continue;
        }
        const TGraphType t = c->effectiveType(type());
        std::vector<core::TDataPointV3> block(4096);
        c->Buffer().SaveWrapAnchor();
        int64_t idx = first;
        do {
            core::TDataPointV3 r{};
            bool xo = false;
            if (c->getValue(idx, xo, true, r)) {
                if (!(t == gtPeakTemp && r.CurrentValue2 == core::noPeakMarker)) {
                    std::array<double, 3> v{};
                    // fillValues gives up to three values per record for the channel's effective
                    // graph type. All of them widen the range.
                    const int k = c->fillValues(r, t, ds, v);
                    for (int j = 0; j < k; ++j)
                        take(v[size_t(j)]);
                }
            }
            idx += step;
        } while (idx < count); // the newest record counts too
    }
    return lo <= hi;
}

bool TGraphView::findData() {
    // Fits 90% of a page of the newest data, adding 10% of its range on each side. Example: 100 to
    // 200 becomes 90 to 210.
    const int64_t n = std::min<int64_t>(int64_t(double(pointsDisplayed) * 0.9), pointsPresent);
    double lo = 0, hi = 0;
    if (n <= 0 || !dataExtremes(n, lo, hi)) return false;
    storeZoom();
    const double margin = (hi - lo) * 0.1;
    settings.dispLow = lo - margin;
    settings.dispHigh = hi + margin;
    applyValueLimits();
    leftPoint = std::max<int64_t>(pointsPresent.load() - pointsDisplayed, 0);
    // Outside service mode, finding data also turns both kinds of tracking on.
    if (!core::globals().serviceMode) {
        trackX = trackY = true;
        if (onTrackingChanged) onTrackingChanged();
    }
    return true;
}

// ---- tracking ----

void TGraphView::setTrackX(bool on) {
    trackX = on;
    // Turning tracking on jumps straight to the newest page.
    if (on) leftPoint = std::max<int64_t>(pointsPresent.load() - pointsDisplayed, 0);
}

void TGraphView::trackVertical() {
    const int64_t present = pointsPresent.load();
    if (present <= 0 || channels.Count() == 0) return;
    int64_t n = 1;
    // Only the newest record is checked unless trackAllPoints is on. Then at most a page, and
    // 10000 records shared across the channels, are checked. Example: 4 channels gives 2500.
    if (settings.trackAllPoints)
        n = std::max<int64_t>(
            1, std::min({pointsDisplayed, present, int64_t(10000 / channels.Count())}));
    double lo = 0, hi = 0;
    if (!dataExtremes(n, lo, hi)) return;
    const double span = settings.dispHigh - settings.dispLow;
    const double margin = span * 0.1;
    // The window moves only when the data comes within 10% of the span of an edge. Example: view 0
    // to 100 with data 50 to 95 and a high axis gives top 105 and bottom 5, the same span.
    if (hi + margin > settings.dispHigh) {
        double top = std::min(hi + margin, settings.FVerticalHigh);
        double bottom = std::min(top - span, lo - margin);
        settings.dispLow = bottom;
        settings.dispHigh = bottom + span > top ? bottom + span : top;
    } else if (lo - margin < settings.dispLow) {
        // Going down, the bottom stops at the axis low and the top grows to still cover the
        // highest value.
        double bottom = std::max(lo - margin, settings.FVerticalLow);
        double top = std::max(bottom + span, hi + margin);
        settings.dispLow = bottom;
        settings.dispHigh = top;
    }
    prepareScales(graphW, graphH);
}

// ---- type, grid, style ----

void TGraphView::changeGraphType(TGraphType t) {
    if (t == type()) return;
    // The view is stored under the old type, since storeZoom reads type() before SetgraphType. The
    // new type's last stored view, if any, replaces the settings' window.
    storeZoom();
    settings.SetgraphType(t);
    TZoomState z;
    z.dispLow = settings.dispLow;
    z.dispHigh = settings.dispHigh;
    if (zoomList.pop(t, false, z)) {
        settings.dispLow = z.dispLow;
        settings.dispHigh = z.dispHigh;
    }
    if (t == gtAmbient) keepAmbientRange();
    for (int i = 0; i < channels.Count(); ++i) {
        TRtGraphBuffer* c = channels.Get(i);
        // Every channel takes the new type, the peaks-only setting and the fields it needs.
        c->changeType(t, t == gtCurrent);
        c->Buffer().SetSaveOnlyPeaks(settings.saveOnlyPeaks);
        c->ActivateNeededGraphFields(c->Buffer().validDataFields());
    }
    setTimeBase(HzInfo.delta);
    if (onUndoEnabled) onUndoEnabled(canUndoZoom());
}

void TGraphView::setGrid(TGridChoice g) {
    // Horizontal and vertical toggle one grid. Both and none set the two grids together.
    switch (g) {
    case TGridChoice::both:
        settings.hgrid = settings.vgrid = true;
        break;
    case TGridChoice::horizontal:
        settings.hgrid = !settings.hgrid;
        break;
    case TGridChoice::vertical:
        settings.vgrid = !settings.vgrid;
        break;
    case TGridChoice::none:
        settings.hgrid = settings.vgrid = false;
        break;
    }
}

void TGraphView::setDataDisplay(TDataDisplay d) {
    // lines gives lines only, markers gives markers only, and any other choice gives both.
    settings.FLines = d != TDataDisplay::markers;
    settings.FMarkers = d != TDataDisplay::lines;
}

// ---- probe and colour buttons ----

bool TGraphView::channelShown(int i) const {
    // An index outside the flags counts as shown.
    return i < 0 || size_t(i) >= shown.size() || shown[size_t(i)];
}

void TGraphView::setChannelShown(int i, bool on) {
    if (i < 0) return;
    if (shown.size() < size_t(channels.Count())) shown.resize(size_t(channels.Count()), true);
    if (size_t(i) < shown.size()) shown[size_t(i)] = on;
}

TProbeMenu TGraphView::probeMenu(int i, bool viewer, bool running) const {
    TProbeMenu m;
    m.displayOnGraphChecked = channelShown(i);
    // The viewer, or an index outside the list, gets only the display-on-graph check.
    if (viewer || i < 0 || i >= channels.Count()) return m;
    const TRtGraphBuffer* c = channels.Get(i);
    m.virtualSettings = c->virtualChannel;
    m.probeSettings = !c->virtualChannel;
    m.largeDisplay = true;
    const bool advanced = core::globals().advancedMode;
    if (c->prb && c->prb->Params1) {
        const auto& p = *c->prb->Params1;
        m.readingsDetail = advanced && (p.FdwlMode || p.FAllowCrossover || p.FSwlXo);
        m.zrxSettings = c->prb->is_zrx;
        // ZRX settings can be entered only in advanced mode and outside a run.
        m.zrxEnabled = m.zrxSettings && advanced && !running;
    }
    return m;
}

std::vector<TColorButton> TGraphView::colorButtons(int channel) const {
    std::vector<TColorButton> out;
    if (channel < 0 || channel >= channels.Count()) return out;
    const TRtGraphBuffer* c = channels.Get(channel);
    const auto f = c->graphFields();
    auto add = [&](params::TDataFields d, TLineColor lc) {
        // A button appears only for a field the channel graphs. It carries that field's colour and
        // whether its line is hidden.
        if (f.contains(d)) out.push_back({d, c->graphColors[lc], c->hiddenLines.contains(d)});
    };
    if (type() == gtCurrent) {
        add(params::dtCurrent, lcCurrent);
        add(params::dtCurrent2, lcCurrent2);
    } else if (type() == gtTemp) {
        add(params::dtTemp, lcTemp);
        add(params::dtTemp1, lcTemp1);
        add(params::dtTemp2, lcTemp2);
    } else {
        // Other graph types show a single temperature button that is never marked hidden.
        out.push_back({params::dtTemp, c->graphColors[lcTemp], false});
    }
    return out;
}

void TGraphView::setValueColor(int channel, params::TDataFields field, TColor color) {
    if (channel < 0 || channel >= channels.Count()) return;
    auto& col = channels.Get(channel)->graphColors;
    // Each field writes its colour into paired temperature and current slots. Fields not listed go
    // to lcSpare.
    switch (field) {
    case params::dtTemp:
    case params::dtCurrent:
        col[lcTemp] = col[lcCurrent] = color;
        break;
    case params::dtTemp1:
        col[lcTemp1] = col[lcCurrent] = color;
        break;
    case params::dtTemp2:
    case params::dtCurrent2:
        col[lcTemp2] = col[lcCurrent2] = color;
        break;
    default:
        col[lcSpare] = color;
        break;
    }
}

void TGraphView::toggleLine(int channel, params::TDataFields field) {
    if (channel < 0 || channel >= channels.Count()) return;
    auto& h = channels.Get(channel)->hiddenLines;
    // Each call flips the field between hidden and shown.
    if (h.contains(field))
        h.exclude(field);
    else
        h.include(field);
}

} // namespace pyrolog::app
