/*
 * Draws the channel buffers onto a pixel graph using the shared TGraphParams, and turns mouse,
 * scroll-bar and menu actions into changes of what is shown. setTimeBase turns milliseconds per
 * point and the time extent into points per page. prepareScales copies the settings' display range
 * into Scales. Mouse, scroll and tracking handlers move leftPoint or settings.dispLow/dispHigh and
 * then rerun prepareScales. pointsPresent is atomic and only rises through readingAdded, while
 * tick moves the page and renders. The constructor hooks settings.onDisplayUnitChanged and the
 * destructor clears it, so the settings must outlive the view.
 */
#include "graph/graphView.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/globals.h"
#include "graph/graphKey.h"
#include "graph/graphViewDetail.h"

namespace pyrolog::app {

using graph::TGraphType;
using namespace graph;
using namespace graphviewdetail;

// Scientific text for a current, e.g. 1.5e-9: floor(log10) = -9, mantissa 1.5 printed "1.500000",
// trailing zeros cut down to no fewer than 3 characters gives "1.5", so the result is "1.5E-09 A".
// Zero or non-finite input gives "0.0E00 A".
std::string formatCurrent(double amperes) {
    if (amperes == 0 || !std::isfinite(amperes)) return "0.0E00 A";
    const bool neg = amperes < 0;
    double m = std::fabs(amperes);
    int e = int(std::floor(std::log10(m)));
    m /= std::pow(10.0, e);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", m);
    // A mantissa like 9.9999996 prints as "10.000000"; the exponent is raised and the mantissa
    // reprinted divided by ten, giving "1.000000".
    if (buf[0] == '1' && buf[1] == '0') { // 9.9999996 rounded up to 10
        ++e;
        std::snprintf(buf, sizeof buf, "%.6f", m / 10);
    }
    std::string mant = buf;
    while (mant.size() > 3 && mant.back() == '0')
        mant.pop_back();
    char exp[16];
    std::snprintf(exp, sizeof exp, "E%s%02d", e < 0 ? "-" : "", std::abs(e));
    return std::string(neg ? "-" : "") + mant + exp + " A";
}

// Aims at about ten ticks per span. For span 37: log10(3.7) rounds to 1, so step is 10 and the
// first tick is at 0. For span 250: step 10 would give 25 ticks (more than 10), so step becomes
// 50. A left edge of 15 with step 10 truncates to 10, which lies before the edge, so the first
// tick is 20.
bool timeTicks(double left, double right, bool seconds, TimeTicks& out) {
    const double span = right - left;
    if (!(span > 0) || !std::isfinite(span)) return false;
    const int64_t e = roundEven(std::log10(span / 10));
    double step = std::pow(10.0, double(e));
    if (std::trunc(span / step) > 10) step *= 5;
    double first = step * std::trunc(left / step);
    if (first < left) first += step;
    out.step = step;
    out.first = first;
    if (seconds) {
        const std::string digits = "0.00000";
        // ceil(|log10 step|) + 2 characters, from the exponent so that 0.1 never becomes 0.0999.
        const size_t n = step >= 1 ? 1 : size_t(-e + 2);
        out.fmt = digits.substr(0, std::min(n, digits.size()));
    }
    return true;
}

GraphView::GraphView(TChannelList& channels, TGraphParams& settings)
    : channels(channels), settings(settings) {
    trackX = settings.trackDataHorz;
    trackY = settings.trackDataVert;
    // FuserRate is turned into milliseconds per point as 1000 / rate; a rate of zero or below is
    // treated as 1, i.e. 1000 ms.
    setTimeBase(1000.0 / (settings.FuserRate > 0 ? settings.FuserRate : 1));
    // Replaces any handler already in the single onDisplayUnitChanged slot.
    settings.onDisplayUnitChanged = [this](bool toFahrenheit) { displayUnitChanged(toFahrenheit); };
}

GraphView::~GraphView() {
    settings.onDisplayUnitChanged = nullptr;
}

void GraphView::displayUnitChanged(bool toFahrenheit) {
    // The settings converted the shown range; the views kept for Undo Zoom and for switching
    // back to a temperature type hold temperatures too.
    const auto conv = [toFahrenheit](double v) {
        // Celsius to Fahrenheit or back, e.g. 100 becomes 212 and 212 becomes 100.
        return toFahrenheit ? v * 9.0 / 5.0 + 32.0 : (v - 32.0) * 5.0 / 9.0;
    };
    for (TGraphType t : {gtTemp, gtAmbient, gtPeakTemp})
        zoomList.convertRanges(t, conv);
    prepareScales(graphW, graphH);
}

// ---- sizes, time base ----

void GraphView::setSizes(int graphWidth, int graphHeight, int legendWidth) {
    // Sizes are kept at least 1 because valueAt, timeText and hScroll divide by them.
    graphW = std::max(graphWidth, 1);
    graphH = std::max(graphHeight, 1);
    legendW = std::max(legendWidth, 1);
    prepareScales(graphW, graphH);
}

void GraphView::prepareScales(int width, int height) {
    Scales.setPhysSize(width, height);
    // For the current type the y values are log10 levels of amperes (see levelToAmps), so a log
    // scale is used; x runs over record positions 0..pointsDisplayed from leftPoint.
    Scales.logDisplay = type() == gtCurrent;
    Scales.miny = settings.FVerticalLow;
    Scales.maxy = settings.FVerticalHigh;
    Scales.setXExtents(0, double(pointsDisplayed));
    if (Scales.logDisplay)
        Scales.setLogExtents(0, settings.dispLow, double(pointsDisplayed), settings.dispHigh);
    else
        Scales.setYExtents(settings.dispLow, settings.dispHigh);
}

void GraphView::setTimeBase(double msPerPoint) {
    if (!(msPerPoint > 0)) msPerPoint = 1000;
    HzInfo.delta = float(msPerPoint);
    // Example: FTimeMs 10000 at 100 ms per point gives 100 points. At 5000 ms per point it would
    // give 2, so the page is raised to 3 points and the time extent to 15000 ms in the configured
    // unit.
    pointsDisplayed = roundEven(double(settings.FTimeMs) / msPerPoint);
    if (pointsDisplayed < 3) {
        pointsDisplayed = 3;
        settings.SettimeExtent(3 * msPerPoint / unitDivisor(settings.FTimeUnits));
    }
    HzInfo.msPerPage = roundEven(double(HzInfo.delta) * double(pointsDisplayed));
    int unit = settings.FTimeUnits;
    if (settings.xautoUnits) {
        const double m = settings.xautoMultiplier;
        const auto page = double(HzInfo.msPerPage);
        // With multiplier 5, pages shorter than 300000 ms (5 minutes) are labelled in seconds and
        // pages shorter than 18000000 ms (5 hours) in minutes; longer pages are labelled in hours.
        unit = page < m * 60000 ? 2 : page < m * 3600000 ? 1 : 0;
    }
    HzInfo.divisor = unitDivisor(unit);
    HzInfo.units = unit == 0 ? "H" : unit == 1 ? "M" : "s";
    HzInfo.fmt = unit == 2 ? ",0.0" : ",0.00";
    prepareScales(graphW, graphH);
}

void GraphView::startRun(double msPerPoint) {
    leftPoint = 0;
    pointsPresent = 0;
    HzInfo.startTime = 0;
    acquiring = true;
    runStarted = QDateTime::currentDateTime();
    setTimeBase(msPerPoint);
    trackX = settings.FAutoTrack;
    // In service mode a new run keeps the current vertical tracking choice.
    if (!core::globals().serviceMode) trackY = settings.FAutoTrack;
    if (onTrackingChanged) onTrackingChanged();
}

void GraphView::showRecording(int64_t points, double msPerPoint) {
    acquiring = false;
    leftPoint = 0;
    pointsPresent = points;
    setTimeBase(msPerPoint);
    // Every channel of a loaded recording starts visible.
    shown.assign(size_t(channels.Count()), true);
}

void GraphView::readingAdded(int64_t count) {
    int64_t cur = pointsPresent.load();
    // Only raises the count: a smaller or equal count leaves it, and a failed exchange reloads cur
    // and retries until the stored value is at least count.
    while (cur < count && !pointsPresent.compare_exchange_weak(cur, count)) {
    }
}

bool GraphView::pageShowsNewest() const {
    return trackX || leftPoint + pointsDisplayed >= pointsPresent.load();
}

// Returns whether it rendered. The page is not moved while the mouse or the scroll bar is held;
// with trackX on, leftPoint only moves forward to show the newest page.
bool GraphView::tick(bool repaint, bool running, bool graphing, bool minimised) {
    acquiring = running;
    if (!repaint) return false;
    const int64_t present = pointsPresent.load();
    if (acquiring && present > pointsDisplayed && !scrolldown && !mdown) {
        if (trackX) {
            leftPoint = std::max(leftPoint, present - pointsDisplayed);
        } else {
            for (int i = 0; i < channels.Count(); ++i)
                if (channels.Get(i)->ProbeOnline()) {
                    // Without horizontal tracking, leftPoint goes through the first online
                    // channel's AdjustIndexForDropped, so the view stays on the same data.
                    leftPoint = channels.Get(i)->AdjustIndexForDropped(leftPoint);
                    break;
                }
        }
    }
    // Vertical tracking still runs when minimised, so the range is current when the window is
    // restored; rendering is skipped while minimised or while a rubber-band zoom is open.
    if (trackY && graphing) trackVertical();
    if (minimised || zooming) return false;
    render();
    return true;
}

// ---- values and limits ----

double GraphView::lowLimit() const {
    if (type() == gtCurrent) return logFloor(core::globals().allowNegative);
    // Temperature limits are -50 and 8000 in Celsius, converted to the display unit.
    return core::toDisplayTemp(-50);
}
double GraphView::highLimit() const {
    if (type() == gtCurrent) return -2;
    return core::toDisplayTemp(8000);
}
double GraphView::smallestSpan() const {
    // Narrowest range: 0.0005 of a decade for current, 0.1 degree for temperature.
    return type() == gtCurrent ? 0.0005 : 0.1;
}

void GraphView::applyValueLimits() {
    const double lo = lowLimit(), hi = highLimit();
    double a = std::clamp(settings.dispLow, lo, hi), b = std::clamp(settings.dispHigh, lo, hi);
    if (b < a) std::swap(a, b);
    // A range that is too narrow grows equally on both sides, e.g. 100..100.05 becomes
    // 99.975..100.075.
    if (b - a < smallestSpan()) {
        const double grow = (smallestSpan() - (b - a)) / 2;
        a -= grow;
        b += grow;
    }
    settings.dispLow = a;
    settings.dispHigh = b;
    // The whole vertical axis widens to take in a display range that goes past it.
    if (b > settings.FVerticalHigh) settings.SetverticalHigh(b);
    if (a < settings.FVerticalLow) settings.SetverticalLow(a);
    if (type() == gtAmbient) keepAmbientRange();
    prepareScales(graphW, graphH);
}

void GraphView::keepAmbientRange() {
    const double lo = core::toDisplayTemp(0), hi = core::toDisplayTemp(90);
    settings.dispLow = std::clamp(settings.dispLow, lo, hi);
    settings.dispHigh = std::clamp(settings.dispHigh, lo, hi);
    // If clamping collapses the range, e.g. both ends above 90 °C end at 90, the whole 0..90
    // electronics range is shown.
    if (settings.dispHigh <= settings.dispLow) {
        settings.dispLow = lo;
        settings.dispHigh = hi;
    }
}

double GraphView::valueAt(int y, int height) const {
    // Linear inverse of the y axis: y = height gives dispLow and y = 0 gives dispHigh. With height
    // 400 and range 0..2500, y = 100 gives 1875.
    return double(height - y) * (settings.dispHigh - settings.dispLow) / height + settings.dispLow;
}

namespace {
// A level of the current axis in amperes: levels below the zero level stand for negative
// currents, mirrored.
double levelToAmps(double level) {
    // Levels at or above logZeroLevel give 10^level, e.g. -5 gives 1e-5 A. Levels below it give
    // -10^(-34 - level), mirrored about -17, so the further below -17 the level lies, the larger
    // the negative current.
    return level < logZeroLevel ? -std::pow(10.0, -34 - level) : std::pow(10.0, level);
}

LineColor lineOf(params::TDataFields f) {
    switch (f) {
    case params::dtTemp1:
        return lcTemp1;
    case params::dtTemp2:
        return lcTemp2;
    case params::dtCurrent:
        return lcCurrent;
    case params::dtCurrent2:
        return lcCurrent2;
    default:
        // Fields without a slot of their own, dtTemp included, use the main temperature colour.
        return lcTemp;
    }
}

QString fieldSuffix(params::TDataFields f) {
    switch (f) {
    case params::dtTemp1:
        return QStringLiteral(" T1");
    case params::dtTemp2:
        return QStringLiteral(" T2");
    case params::dtCurrent2:
        return QStringLiteral(" I2");
    default:
        // The suffix is added only when a channel shows more than one value.
        return {};
    }
}
} // namespace

std::string GraphView::timeText(int x) const {
    const double t =
        (left_ms - 0.5 + double(x) / graphW * double(HzInfo.msPerPage)) / HzInfo.divisor;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f %s", t, HzInfo.units.c_str());
    return buf;
}

std::string GraphView::cursorText(int x, int y) const {
    if (channels.Count() == 0) return {};
    const double v = valueAt(y, graphH);
    // In current graphs the cursor's level is shown as amperes; otherwise as degrees in the
    // display unit.
    const std::string value = type() == gtCurrent ? formatCurrent(levelToAmps(v))
                                                  : printf1("%.3f %s", v, core::unitLetter());
    return timeText(x) + ", " + value;
}

std::vector<ValueRow> GraphView::valuesAt(int x) {
    std::vector<ValueRow> rows;
    if (pointsPresent.load() <= 0 || graphW <= 0) return rows;
    // The record drawn nearest to the column: position p lies at pixel trunc(p * xScale).
    const int64_t index = leftPoint + roundEven(double(x) * double(pointsDisplayed) / graphW);
    const DrawSettings ds = DrawSettings::from(settings, HzInfo.delta);
    const QString unit = QString::fromUtf8(ds.fahrenheit ? "\u00B0F" : "\u00B0C");
    const std::vector<std::string> names = channels.names();
    for (int i = 0; i < channels.Count(); ++i) {
        TRtGraphBuffer* c = channels.Get(i);
        // Channels that are hidden, inactive, empty, or shorter than the index give no row.
        if (!channelShown(i) || !c->active || !c->hasData() || index >= c->getCount()) continue;
        core::TDataPointV3 r{};
        bool crossover = false;
        if (!c->getValue(index, crossover, true, r)) continue;
        const TGraphType t = c->effectiveType(type());
        // Peak records that hold no peak are skipped.
        if (t == gtPeakTemp && r.CurrentValue2 == core::noPeakMarker) continue;
        std::array<double, 3> v{};
        std::array<params::TDataFields, 3> fields{};
        const int n = c->fillValues(r, t, ds, v, &fields);
        for (int k = 0; k < n; ++k) {
            const double value = v[size_t(k)];
            if (!std::isfinite(value)) continue;
            ValueRow row;
            row.color = toQColor(c->graphColors[lineOf(fields[size_t(k)])]);
            row.name = QString::fromStdString(names[size_t(i)]) +
                       (n > 1 ? fieldSuffix(fields[size_t(k)]) : QString());
            row.value = t == gtCurrent ? QString::fromStdString(formatCurrent(levelToAmps(value)))
                                       : QString::number(value, 'f', 2) + QLatin1Char(' ') + unit;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// ---- mouse ----

bool GraphView::inZoomStrip(int y) const {
    // The bottom zoomStripHeight pixels form the strip that asks for a horizontal zoom.
    return y >= graphH - zoomStripHeight;
}

MouseResult GraphView::mousePress(int x, int y, bool left, bool shift, bool ctrl) {
    // A left click in the strip only asks for a zoom and starts no drag; with no data nothing else
    // happens.
    if (left && inZoomStrip(y)) return MouseResult::zoomHorizontalRequested;
    if (pointsPresent.load() == 0) return MouseResult::none;
    mdown = true;
    pressX = curX = x;
    pressY = curY = y;
    // Shift with the left button zooms values only, Ctrl zooms both axes, and any other press,
    // right button included, pans.
    if (left && (shift || ctrl)) {
        zooming = true;
        zoomValuesOnly = shift;
        cursorShape = shift ? CursorShape::sizeNS : CursorShape::sizeAll;
    } else {
        panning = true;
        cursorShape = CursorShape::drag;
    }
    return MouseResult::none;
}

void GraphView::mouseMove(int x, int y) {
    if (!mdown) return;
    curX = x;
    curY = y;
    if (!panning) return;
    // The scales are refreshed before converting pixels, so xPhysToLog uses the current size and
    // page.
    prepareScales(graphW, graphH);
    // Dragging right gives a negative dx and moves the page back to earlier records; leftPoint
    // stays within 0..present-1.
    const int64_t dx = roundEven(Scales.xPhysToLog(pressX) - Scales.xPhysToLog(x));
    const int64_t present = pointsPresent.load();
    leftPoint = std::clamp<int64_t>(leftPoint + dx, 0, std::max<int64_t>(present - 1, 0));
    pressX = x;
    // Dragging down lowers valueAt, so dv is negative and the range rises; the data follows the
    // cursor while the span stays fixed and within the value limits.
    const double dv = valueAt(y, graphH) - valueAt(pressY, graphH);
    const double span = settings.dispHigh - settings.dispLow;
    double lo = settings.dispLow - dv;
    lo = std::clamp(lo, lowLimit(), std::max(lowLimit(), highLimit() - span));
    settings.dispLow = lo;
    settings.dispHigh = lo + span;
    // The press point moves with each step, so every move applies only its own increment.
    pressY = y;
    prepareScales(graphW, graphH);
}

void GraphView::mouseRelease(int x, int y) {
    if (zooming) {
        // The view before zooming is stored first, so Undo Zoom can return to it.
        storeZoom();
        x = std::clamp(x, 0, graphW - 1);
        y = std::clamp(y, 0, graphH - 1);
        prepareScales(graphW, graphH);
        const int x0 = std::min(pressX, x), x1 = std::max(pressX, x);
        const int yTop = std::min(pressY, y), yBottom = std::max(pressY, y);
        if (!zoomValuesOnly) {
            const double l = Scales.xPhysToLog(x0), r = Scales.xPhysToLog(x1);
            // The band's width in records becomes the new page, at least 3, and the time extent is
            // set to that many points' milliseconds; leftPoint moves to the band's left edge.
            pointsDisplayed = std::max<int64_t>(roundEven(r - l), 3);
            const double ms = double(roundEven(double(pointsDisplayed) * HzInfo.delta));
            settings.SettimeExtent(ms / unitDivisor(settings.FTimeUnits));
            leftPoint = std::min<int64_t>(leftPoint + roundEven(l),
                                          std::max<int64_t>(pointsPresent.load() - 1, 0));
            setTimeBase(HzInfo.delta);
        }
        // The band's bottom pixel gives the low value and its top pixel the high value;
        // applyValueLimits then enforces the limits and the narrowest span.
        const float low = float(valueAt(yBottom, graphH)), high = float(valueAt(yTop, graphH));
        settings.dispLow = low;
        settings.dispHigh = high;
        applyValueLimits();
    }
    mdown = panning = zooming = false;
    cursorShape = CursorShape::arrow;
    (void)y;
}

bool GraphView::rubberBand(int& x0, int& y0, int& x1, int& y1) const {
    if (!zooming) return false;
    x0 = std::min(pressX, curX);
    x1 = std::max(pressX, curX);
    y0 = std::min(pressY, curY);
    y1 = std::max(pressY, curY);
    // A values-only band covers the full width.
    if (zoomValuesOnly) {
        x0 = 0;
        x1 = graphW - 1;
    }
    return true;
}

// ---- scroll bars ----

ScrollModel GraphView::hScroll() const {
    ScrollModel m;
    const int64_t present = pointsPresent.load();
    const bool allFit = present <= pointsDisplayed;
    m.pageStep = int(std::max<int64_t>(pointsDisplayed, 1));
    // Arrows step about 20 pixels: with graphW 500 and 1000 points (0.5 px per point) one step is
    // 40 points; at 20 px per point or more it is 1 point.
    const double pxPerPoint = double(graphW) / double(std::max<int64_t>(pointsDisplayed, 1));
    m.singleStep =
        pxPerPoint >= 20
            ? 1
            : int(std::max<int64_t>(1, roundEven(double(pointsDisplayed) / graphW * 20)));
    m.maximum = allFit ? 0 : int(std::min<int64_t>(present - pointsDisplayed, INT32_MAX));
    // While acquiring with horizontal tracking on, the thumb stays at the end.
    if (acquiring && trackX)
        m.position = m.maximum;
    else
        m.position = int(std::clamp<int64_t>(leftPoint, 0, m.maximum));
    return m;
}

void GraphView::hScrollTo(int position, bool dragging) {
    user_hscroll = true;
    scrolldown = dragging;
    const int64_t present = pointsPresent.load();
    // leftPoint is clamped to 0..present.
    leftPoint = std::clamp<int64_t>(position, 0, present);
    followPageEnd();
}

void GraphView::followPageEnd() {
    if (!acquiring) return;
    const int64_t present = pointsPresent.load();
    // The page counts as at the end when it stops within 2 % of the record count from the newest
    // record, e.g. at record 9800 or later out of 10000.
    const bool atEnd = double(present - (leftPoint + pointsDisplayed)) <= 0.02 * double(present);
    // onTrackingChanged is called only when the tracking state actually changes.
    if (atEnd != trackX) {
        trackX = atEnd;
        if (onTrackingChanged) onTrackingChanged();
    }
}

ScrollModel GraphView::vScroll() const {
    ScrollModel m;
    const double axis = settings.FVerticalHigh - settings.FVerticalLow;
    // When the axis has no positive height, a default model is returned.
    if (!(axis > 0)) return m;
    const double span = settings.dispHigh - settings.dispLow;
    // The page is the shown share of the axis on a 0..vbarMax scale, at least 10. The position is
    // inverted so that 0 is the top of the axis: showing 500..1000 of 0..2500 gives a page of 0.2
    // * vbarMax.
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

void GraphView::vScrollAction(VScrollAction a) {
    const double span = settings.dispHigh - settings.dispLow;
    double shift = 0;
    switch (a) {
    case VScrollAction::lineUp:
        shift = span / 10;
        break;
    case VScrollAction::lineDown:
        shift = -span / 10;
        break;
    case VScrollAction::pageUp:
        shift = span;
        break;
    case VScrollAction::pageDown:
        shift = -span;
        break;
    }
    // The span is kept and the range is held inside the axis. Example: axis 0..2500, showing
    // 2000..2400, page up to 2400 is clamped to 2100, giving 2100..2500.
    double lo = std::clamp(settings.dispLow + shift, settings.FVerticalLow,
                           std::max(settings.FVerticalLow, settings.FVerticalHigh - span));
    settings.dispLow = lo;
    settings.dispHigh = lo + span;
    prepareScales(graphW, graphH);
}

void GraphView::vScrollTo(int position) {
    const double axis = settings.FVerticalHigh - settings.FVerticalLow;
    if (!(axis > 0)) return;
    const ScrollModel m = vScroll();
    const double span = settings.dispHigh - settings.dispLow;
    // Reverses vScroll's position formula; only the upper end is clamped here.
    double lo = settings.FVerticalLow + double(vbarMax - m.pageStep - position) / vbarMax * axis;
    lo = std::min(lo, settings.FVerticalHigh - span);
    settings.dispLow = lo;
    settings.dispHigh = lo + span;
    prepareScales(graphW, graphH);
}

// ---- tracking ----

void GraphView::setTrackX(bool on) {
    trackX = on;
    // Turning tracking on jumps straight to the last page.
    if (on) leftPoint = std::max<int64_t>(pointsPresent.load() - pointsDisplayed, 0);
}

void GraphView::trackVertical() {
    const int64_t present = pointsPresent.load();
    if (present <= 0 || channels.Count() == 0) return;
    int64_t n = 1;
    // Looks at the newest point only, or with trackAllPoints up to a page of points, capped at
    // 10000 points split across the channels.
    if (settings.trackAllPoints)
        n = std::max<int64_t>(
            1, std::min({pointsDisplayed, present, int64_t(10000 / channels.Count())}));
    double lo = 0, hi = 0;
    if (!dataExtremes(n, lo, hi)) return;
    const double span = settings.dispHigh - settings.dispLow;
    const double margin = span * 0.1;
    // The range moves only when data comes within the 10 % margin. Example: showing 0..1000, data
    // 500..1050: top = 1150, bottom = min(150, 400) = 150, giving 150..1150. If the low end then
    // needs to go further down, the span grows.
    if (hi + margin > settings.dispHigh) {
        double top = std::min(hi + margin, settings.FVerticalHigh);
        double bottom = std::min(top - span, lo - margin);
        settings.dispLow = bottom;
        settings.dispHigh = bottom + span > top ? bottom + span : top;
    } else if (lo - margin < settings.dispLow) {
        double bottom = std::max(lo - margin, settings.FVerticalLow);
        double top = std::max(bottom + span, hi + margin);
        settings.dispLow = bottom;
        settings.dispHigh = top;
    }
    prepareScales(graphW, graphH);
}

// ---- type, grid, style ----

void GraphView::changeGraphType(TGraphType t) {
    if (t == type()) return;
    const TGraphType old = type();
    // The view of the old type is stored before switching, so switching back restores it.
    storeZoom();
    settings.SetgraphType(t);
    ZoomState z;
    z.dispLow = settings.dispLow;
    z.dispHigh = settings.dispHigh;
    if (zoomList.pop(t, false, z)) {
        settings.dispLow = z.dispLow;
        settings.dispHigh = z.dispHigh;
    } else if (old == gtAmbient) {
        // The electronics range (at most 0..90) is no view of another type: without a stored
        // view of its own the new type shows its whole axis.
        settings.dispLow = settings.FVerticalLow;
        settings.dispHigh = settings.FVerticalHigh;
    }
    if (t == gtAmbient) keepAmbientRange();
    // Every channel is re-typed, gets the peak-saving choice for its recording, and activates the
    // fields its buffer holds.
    for (int i = 0; i < channels.Count(); ++i) {
        TRtGraphBuffer* c = channels.Get(i);
        c->changeType(t, t == gtCurrent);
        c->changeRecording(
            [on = settings.saveOnlyPeaks](data::TDiskDataBuffer& b) { b.SetSaveOnlyPeaks(on); });
        c->ActivateNeededGraphFields(c->Buffer().validDataFields());
    }
    // Rerunning the time base refreshes the scales for the new type's axis.
    setTimeBase(HzInfo.delta);
    if (onUndoEnabled) onUndoEnabled(canUndoZoom());
}

void GraphView::setGrid(GridChoice g) {
    switch (g) {
    case GridChoice::both:
        // Both and none set the two grids; horizontal and vertical each toggle one.
        settings.hgrid = settings.vgrid = true;
        break;
    case GridChoice::horizontal:
        settings.hgrid = !settings.hgrid;
        break;
    case GridChoice::vertical:
        settings.vgrid = !settings.vgrid;
        break;
    case GridChoice::none:
        settings.hgrid = settings.vgrid = false;
        break;
    }
}

void GraphView::setDataDisplay(DataDisplay d) {
    // Lines alone, markers alone, or any other choice draws both.
    settings.FLines = d != DataDisplay::markers;
    settings.FMarkers = d != DataDisplay::lines;
}

// ---- probe and colour buttons ----

bool GraphView::channelShown(int i) const {
    // Negative indices and channels beyond the list count as shown.
    return i < 0 || size_t(i) >= shown.size() || shown[size_t(i)];
}

void GraphView::setChannelShown(int i, bool on) {
    if (i < 0) return;
    // The list first grows to the channel count, with new entries shown.
    if (shown.size() < size_t(channels.Count())) shown.resize(size_t(channels.Count()), true);
    if (size_t(i) < shown.size()) shown[size_t(i)] = on;
}

ProbeMenu GraphView::probeMenu(int i, bool viewer, bool running) const {
    ProbeMenu m;
    m.displayOnGraphChecked = channelShown(i);
    // In the viewer, or for an unknown index, the menu has only the check mark.
    if (viewer || i < 0 || i >= channels.Count()) return m;
    const TRtGraphBuffer* c = channels.Get(i);
    m.virtualSettings = c->virtualChannel;
    m.probeSettings = !c->virtualChannel;
    m.largeDisplay = true;
    const bool advanced = core::globals().advancedMode;
    if (const auto probe = c->probeSnapshot()) {
        const auto& p = *probe->params;
        m.readingsDetail = advanced && (p.FdwlMode || p.FAllowCrossover || p.FSwlXo);
        m.zrxSettings = probe->zrx;
        // ZRX settings can be changed only in advanced mode and when no run is going.
        m.zrxEnabled = m.zrxSettings && advanced && !running;
    }
    return m;
}

std::vector<ColorButton> GraphView::colorButtons(int channel) const {
    std::vector<ColorButton> out;
    if (channel < 0 || channel >= channels.Count()) return out;
    const TRtGraphBuffer* c = channels.Get(channel);
    const auto f = c->graphFields();
    auto add = [&](params::TDataFields d, LineColor lc) {
        if (f.contains(d)) out.push_back({d, c->graphColors[lc], c->hiddenLines.contains(d)});
    };
    // Current graphs offer two buttons and temperature graphs three, one per field the channel
    // graphs; other types get one button, never marked hidden.
    if (type() == gtCurrent) {
        add(params::dtCurrent, lcCurrent);
        add(params::dtCurrent2, lcCurrent2);
    } else if (type() == gtTemp) {
        add(params::dtTemp, lcTemp);
        add(params::dtTemp1, lcTemp1);
        add(params::dtTemp2, lcTemp2);
    } else {
        out.push_back({params::dtTemp, c->graphColors[lcTemp], false});
    }
    return out;
}

void GraphView::setValueColor(int channel, params::TDataFields field, Color color) {
    if (channel < 0 || channel >= channels.Count()) return;
    auto& col = channels.Get(channel)->graphColors;
    // Each choice is written to a temperature slot and a current slot, so the colour holds when
    // the graph type changes; other fields use the spare slot.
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

void GraphView::toggleLine(int channel, params::TDataFields field) {
    if (channel < 0 || channel >= channels.Count()) return;
    auto& h = channels.Get(channel)->hiddenLines;
    // Each call flips the field between hidden and shown.
    if (h.contains(field))
        h.exclude(field);
    else
        h.include(field);
}

} // namespace pyrolog::app
