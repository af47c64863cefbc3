// The graph view's zoom: steps in and out, the zoom history and the data's extremes.
#include "graph/graphView.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/globals.h"
#include "graph/graphViewDetail.h"

namespace pyrolog::app {

using graph::TGraphType;
using namespace graph;
using namespace graphviewdetail;

// ---- zoom ----

ZoomState GraphView::currentZoomState() const {
    ZoomState z;
    z.pointsDisplayed = int32_t(pointsDisplayed);
    // ZoomState holds 32-bit values, so leftPoint saturates at INT32_MAX, and undo restores the
    // saturated value.
    z.leftPoint = int32_t(std::min<int64_t>(leftPoint, INT32_MAX));
    z.timeExtent = settings.FTimeExtent;
    z.dispLow = settings.dispLow;
    z.dispHigh = settings.dispHigh;
    z.valid = true;
    return z;
}

void GraphView::storeZoom() {
    // The history is kept per graph type: push, pop and Count all take type().
    zoomList.push(type(), currentZoomState());
    if (onUndoEnabled) onUndoEnabled(true);
}

void GraphView::afterZoom() {
    applyValueLimits();
    // setTimeBase is re-run with the unchanged ms per point, so a changed time extent takes effect
    // on the page.
    setTimeBase(HzInfo.delta);
}

void GraphView::vPlus() {
    const double span = settings.dispHigh - settings.dispLow;
    const double minSpan = type() == gtCurrent ? 0.0005 : 0.01;
    // Halves the span about its centre, for example 0..100 becomes 25..75. It refuses when the
    // half would fall below 0.0005 (current) or 0.01 (other types).
    if (span / 2 < minSpan) return;
    storeZoom();
    settings.dispLow += span / 4;
    settings.dispHigh -= span / 4;
    afterZoom();
}

void GraphView::vMinus() {
    const double span = settings.dispHigh - settings.dispLow;
    storeZoom();
    // Doubles the span about its centre, for example 25..75 becomes 0..100; applyValueLimits then
    // clips it to the axis limits.
    settings.dispLow -= span / 2;
    settings.dispHigh += span / 2;
    afterZoom();
}

void GraphView::hPlus() {
    // Below 6 points, halving would leave fewer than the 3-point minimum page.
    if (pointsDisplayed < 6) return;
    storeZoom();
    settings.SettimeExtent(settings.FTimeExtent / 2);
    afterZoom();
}

void GraphView::hMinus() {
    if (HzInfo.msPerPage > 0x3FFFFFFE) return;
    storeZoom();
    settings.SettimeExtent(settings.FTimeExtent * 2);
    afterZoom();
    // After doubling, the page is pulled back so it does not start past the point that fills a
    // page up to the newest record.
    leftPoint = std::clamp<int64_t>(leftPoint, 0,
                                    std::max<int64_t>(pointsPresent.load() - pointsDisplayed, 0));
}

void GraphView::wheelZoomTime(int x, int steps, bool newEntry) {
    if (steps == 0) return;
    const int64_t before = pointsDisplayed;
    // The new page is before × 0.8^steps, rounded, and at least 3. For example, 100 points with
    // one notch in gives 80, and one notch out gives 125.
    int64_t points =
        std::max<int64_t>(roundEven(double(before) * std::pow(wheelZoomFactor, double(steps))), 3);
    // Every notch changes the page by at least one point.
    if (steps > 0) points = std::min(points, before - 1);
    if (steps < 0) points = std::max(points, before + 1);
    const double ms = double(roundEven(double(points) * HzInfo.delta));
    // At 3 points, one notch in yields 2, so the wheel does nothing. Pages longer than 0x3FFFFFFE
    // ms are refused as well.
    if (points < 3 || ms > 0x3FFFFFFE) return;
    if (newEntry) storeZoom();
    // The record under the pointer stays under it.
    const double at = double(std::clamp(x, 0, graphW)) * double(before) / graphW;
    settings.SettimeExtent(ms / unitDivisor(settings.FTimeUnits));
    setTimeBase(HzInfo.delta);
    const double after = at * double(pointsDisplayed) / double(before);
    const int64_t present = pointsPresent.load();
    // Zooming out stops the page at the newest record; zooming in lets the left edge go as far as
    // the last point.
    const int64_t last = steps < 0 ? present - pointsDisplayed : present - 1;
    leftPoint =
        std::clamp<int64_t>(leftPoint + roundEven(at - after), 0, std::max<int64_t>(last, 0));
    // As with the scroll bar: the page follows new data only while it reaches the end.
    followPageEnd();
}

void GraphView::wheelZoomValues(int y, int steps, bool newEntry) {
    if (steps == 0) return;
    const double span = settings.dispHigh - settings.dispLow;
    double newSpan = span * std::pow(wheelZoomFactor, double(steps));
    // The span stops at smallestSpan(); once it is already there (within 1e-9), further notches in
    // do nothing.
    if (newSpan < smallestSpan()) {
        if (span <= smallestSpan() * (1 + 1e-9)) return;
        newSpan = smallestSpan();
    }
    if (newEntry) storeZoom();
    // The value under the pointer stays under it.
    const double v = valueAt(std::clamp(y, 0, graphH), graphH);
    // Keeps v at the same relative height. For example, 0..100 with v = 50 and a new span of 80
    // gives 10..90.
    settings.dispLow = v - (v - settings.dispLow) * newSpan / span;
    settings.dispHigh = settings.dispLow + newSpan;
    applyValueLimits();
}

bool GraphView::canUndoZoom() const {
    return zoomList.Count(type()) > 0;
}

bool GraphView::undoZoom() {
    // z starts as the current state, so it is already filled when pop() is called; the settings
    // change only when an entry was popped.
    ZoomState z = currentZoomState();
    const bool popped = zoomList.pop(type(), true, z);
    if (popped) {
        settings.dispLow = z.dispLow;
        settings.dispHigh = z.dispHigh;
        leftPoint = z.leftPoint;
        settings.SettimeExtent(z.timeExtent);
        setTimeBase(HzInfo.delta);
    }
    // The button is disabled once this graph type's history is empty, even when nothing was
    // popped.
    if (!canUndoZoom() && onUndoEnabled) onUndoEnabled(false);
    return popped;
}

VerticalZoom GraphView::verticalZoom() const {
    VerticalZoom v;
    v.low = settings.dispLow;
    v.high = settings.dispHigh;
    v.axisLow = settings.FVerticalLow;
    v.axisHigh = settings.FVerticalHigh;
    v.log = type() == gtCurrent;
    v.unit = v.log                           ? QStringLiteral("A")
             : core::globals().useFahrenheit ? QStringLiteral("\u00B0F")
                                             : QStringLiteral("\u00B0C");
    // The absolute limits depend on the type: ambient −20..90 and other temperatures −50..8000,
    // both passed through toDisplayTemp. Current runs from logFloor up to −2 decades.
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

void GraphView::applyVerticalZoom(double low, double high) {
    storeZoom();
    // Swapping the order accepts the two values in either order.
    settings.dispLow = std::min(low, high);
    settings.dispHigh = std::max(low, high);
    applyValueLimits();
}

HorizontalZoom GraphView::horizontalZoom() const {
    HorizontalZoom h;
    h.unit = settings.FTimeUnits;
    const double d = unitDivisor(h.unit);
    // The start is counted from record 0, not from left_ms. At 200 ms per point in seconds,
    // leftPoint 300 gives 60 s, and a 10000 ms page ends at 70 s.
    h.start = double(leftPoint) * HzInfo.delta / d;
    h.end = h.start + double(HzInfo.msPerPage) / d;
    h.minSpan = 3 * HzInfo.delta / d;
    h.autoUnits = settings.xautoUnits;
    return h;
}

void GraphView::applyHorizontalZoom(double start, double end, int unit, bool autoUnits) {
    // `!(end > start)` also rejects NaN.
    if (unit < 0 || unit > 2 || !(end > start)) return;
    storeZoom();
    settings.SettimeUnits(unit);
    settings.SettimeExtent(end - start);
    settings.xautoUnits = autoUnits;
    // The start is converted back to a record index (start × divisor ÷ ms per point, rounded) and
    // kept inside the existing points.
    leftPoint = std::clamp<int64_t>(roundEven(start * unitDivisor(unit) / HzInfo.delta), 0,
                                    std::max<int64_t>(pointsPresent.load() - 1, 0));
    setTimeBase(HzInfo.delta);
}

bool GraphView::dataExtremes(int64_t n, double& lo, double& hi) {
    // Starting at ±infinity makes lo <= hi true only after at least one value has been taken.
    lo = INFINITY;
    hi = -INFINITY;
    const DrawSettings ds = DrawSettings::from(settings, HzInfo.delta);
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
        // On a peak graph, channels with neither peaks nor variance contribute nothing.
        if (peakType && !peaks && !variance) continue;
        const int64_t count = c->getCount();
        if (count <= 0) continue;
        const int64_t first = std::max<int64_t>(count - n, 0);
        // The stride keeps roughly 5000 samples at most: n = 100000 gives a step of 20.
        const int64_t step = std::max<int64_t>(n / 5000, 1);
        if (peakType && peaks && !variance) {
            c->PrefetchPeaks(first, count - 1, step, HzInfo.delta);
            float p = 0;
            int64_t pos = first;
            // pos walks in step with k from `first`. The count check ends the loop even if GetPeak
            // keeps succeeding.
            for (uint32_t k = 0; c->GetPeak(k, p, pos); ++k, pos += step) {
                if (pos >= first) take(p);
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
                // On a peak graph, a record whose CurrentValue2 holds the no-peak marker is
                // skipped entirely.
                if (!(t == gtPeakTemp && r.CurrentValue2 == core::noPeakMarker)) {
                    std::array<double, 3> v{};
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

bool GraphView::findData() {
    // Looks at 90 % of the page, but no more points than exist. For example, 1000 displayed with
    // 500 present gives 500.
    const int64_t n = std::min<int64_t>(int64_t(double(pointsDisplayed) * 0.9), pointsPresent);
    double lo = 0, hi = 0;
    if (n <= 0 || !dataExtremes(n, lo, hi)) return false;
    storeZoom();
    // Adds 10 % of the range on each side, so 20..120 becomes 10..130. An equal lo and hi is
    // widened only by applyValueLimits' smallest span.
    const double margin = (hi - lo) * 0.1;
    settings.dispLow = lo - margin;
    settings.dispHigh = hi + margin;
    applyValueLimits();
    // The page moves to the newest data. Tracking is switched on, and reported, except in service
    // mode.
    leftPoint = std::max<int64_t>(pointsPresent.load() - pointsDisplayed, 0);
    if (!core::globals().serviceMode) {
        trackX = trackY = true;
        if (onTrackingChanged) onTrackingChanged();
    }
    return true;
}

} // namespace pyrolog::app
