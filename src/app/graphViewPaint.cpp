// The graph view's painting: curves, grid, time labels and the legend, into two images.
#include "app/graphView.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/graphViewDetail.h"
#include "core/globals.h"

namespace pyrolog::app {

using graph::TGraphType;
using namespace graph;
using namespace graphviewdetail;

// ---- painting ----

bool TGraphView::render() {
    // The images are reallocated only when their size differs from graphW/graphH and legendW, so
    // the same images are reused from frame to frame; both painters then draw at the view's own
    // size.
    if (blitBuffer.size() != QSize(graphW, graphH))
        blitBuffer = QImage(graphW, graphH, QImage::Format_RGB32);
    if (legendBuffer.size() != QSize(legendW, graphH))
        legendBuffer = QImage(legendW, graphH, QImage::Format_RGB32);
    QPainter g(&blitBuffer), l(&legendBuffer);
    return paint(g, l, graphW, graphH, legendW);
}

// paint() sets the scales for the caller's width and height. prepareScales then sets them back for
// graphW/graphH, so the on-screen view's scales are right again after painting to another target.
bool TGraphView::paintTo(QPainter& g, QPainter& l, int width, int height, int legendWidth) {
    const bool ok = paint(g, l, width, height, legendWidth);
    prepareScales(graphW, graphH);
    return ok;
}

bool TGraphView::paint(QPainter& g, QPainter& l, int w, int h, int lw) {
    // An empty time span leaves the previous image as it was.
    if (HzInfo.msPerPage <= 0 || HzInfo.divisor <= 0) return false;
    prepareScales(w, h);
    const QColor bg = toQColor(settings.bgColor), leg = toQColor(settings.legColor),
                 grid = toQColor(settings.gridColor);
    g.fillRect(0, 0, w, h, bg);
    l.fillRect(0, 0, lw, h, bg);
    // With no channels only the background is painted, and the call still counts as a success.
    if (channels.Count() == 0) return true;
    // Entries added by the resize are true, so a channel that is new to the list starts out shown.
    if (shown.size() != size_t(channels.Count())) shown.resize(size_t(channels.Count()), true);

    const TDrawSettings ds = TDrawSettings::from(settings, HzInfo.delta);
    l.setPen(leg);
    TTickInfo ticks;
    // Channel 0's legend fills in the tick offsets, and the horizontal grid lines are drawn at
    // those same offsets.
    channels.Get(0)->legend(10, lw - 21, ticks, ds, l);
    if (settings.hgrid) {
        g.setPen(QPen(grid, 0));
        for (int i = 0; i < ticks.count; ++i)
            g.drawLine(0, ticks.offsets[size_t(i)], w, ticks.offsets[size_t(i)]);
    }

    // The page's left edge in time.
    const int64_t present = pointsPresent.load();
    // The reference channel is the first online probe, or else the first channel with data. For
    // example, leftPoint 200, delta 50 ms and a first time stamp of 1000 give left_ms = 11000.
    left_ms = 0;
    if (present > 0) {
        TRtGraphBuffer* ref = nullptr;
        for (int i = 0; i < channels.Count() && !ref; ++i)
            if (channels.Get(i)->ProbeOnline()) ref = channels.Get(i);
        for (int i = 0; i < channels.Count() && !ref; ++i)
            if (channels.Get(i)->hasData()) ref = channels.Get(i);
        if (ref) left_ms = double(leftPoint) * HzInfo.delta + ref->getTimestamp(0);
    } else {
        HzInfo.startTime = 0;
    }

    // Time ticks in the display unit.
    const double left = left_ms / HzInfo.divisor;
    const double right = (left_ms + double(HzInfo.msPerPage)) / HzInfo.divisor;
    TTimeTicks tt;
    tt.fmt = HzInfo.fmt;
    // If no ticks can be found, the background and the horizontal grid stay drawn but no curves
    // are drawn, and the call returns false.
    if (!timeTicks(left, right, HzInfo.units == "s", tt)) return false;
    HzInfo.fmt = tt.fmt;
    const double step = tt.step;
    double tick = tt.first;
    QFont font = g.font();
    font.setPointSize(12);
    font.setBold(true);
    g.setFont(font);
    const QFontMetrics fm(font);
    const int labelTop = h - fm.height();
    // The tolerance lets a tick that rounding puts a hair past the right edge still be drawn. The
    // guard stops the loop after 1000 ticks.
    for (int guard = 0; tick <= right + step * 1e-9 && guard < 1000; ++guard, tick += step) {
        const std::string label = formatTimeLabel(tick, HzInfo.fmt) + " " + HzInfo.units;
        // For example, msPerPage 10000, w 1000 and a tick 2500 ms after left_ms give x = 250. The
        // result is never less than 1.
        const int x = std::max<int>(
            1, int(roundEven((tick * HzInfo.divisor - left_ms) / double(HzInfo.msPerPage) * w)));
        if (x >= w) continue;
        const QString text = QString::fromStdString(label);
        // A label is drawn only if it fits completely inside the width; the vertical grid line is
        // drawn either way.
        if (x + fm.horizontalAdvance(text) <= w) {
            g.setPen(leg);
            g.drawText(x, h - fm.descent() - 1, text);
        }
        if (settings.vgrid) {
            g.setPen(QPen(grid, 0));
            // Vertical grid lines stop just above the row of labels.
            g.drawLine(x, 0, x, labelTop - 1);
        }
    }

    // Virtual channels first, so the probes' own lines lie on top.
    for (int i = 0; i < channels.Count(); ++i) {
        TRtGraphBuffer* c = channels.Get(i);
        // The anchor is saved for every shown, active channel with data before any channel draws.
        if (shown[size_t(i)] && c->active && c->hasData()) c->Buffer().SaveWrapAnchor();
    }
    for (bool virtualPass : {true, false})
        for (int i = 0; i < channels.Count(); ++i) {
            TRtGraphBuffer* c = channels.Get(i);
            if (!shown[size_t(i)] || c->isVirtual() != virtualPass) continue;
            // ERestartDrawing ends only that channel's drawing for this frame; the other channels
            // still draw.
            try {
                c->draw(leftPoint, leftMargin, false, ds, g);
            } catch (const ERestartDrawing&) {
            }
        }
    return true;
}

// Returns -1 for a time outside the page. For example, left_ms 1000.4 rounds to 1000; a stamp of
// 3500 with msPerPage 10000 and graphW 800 gives d = 2500 and 200 pixels.
int TGraphView::PixelsForTime(uint32_t timeStamp) const {
    const int64_t l = roundEven(left_ms);
    const int64_t d = int64_t(timeStamp) - l;
    if (d < 0 || d > HzInfo.msPerPage || HzInfo.msPerPage <= 0) return -1;
    return int(int64_t(graphW) * d / HzInfo.msPerPage);
}

} // namespace pyrolog::app
