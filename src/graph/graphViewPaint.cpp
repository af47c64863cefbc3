// The graph view's painting: curves, grid, time labels and the legend, into two images.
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

namespace {
// `weight` of colour a over b.
QColor blend(const QColor& a, const QColor& b, double weight) {
    // Mixes each RGB channel separately and rounds it: weight 1 gives a, weight 0 gives b. For
    // example, a grid red of 200 over a background red of 0 at weight 0.4 gives 80.
    auto mix = [weight](int x, int y) { return int(std::lround(x * weight + y * (1 - weight))); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}
} // namespace

// ---- painting ----

bool GraphView::render() {
    // The images are reallocated only when the widget's sizes change; otherwise the same buffers
    // are painted over.
    if (blitBuffer.size() != QSize(graphW, graphH))
        blitBuffer = QImage(graphW, graphH, QImage::Format_RGB32);
    if (legendBuffer.size() != QSize(legendW, graphH))
        legendBuffer = QImage(legendW, graphH, QImage::Format_RGB32);
    QPainter g(&blitBuffer), l(&legendBuffer);
    return paint(g, l, graphW, graphH, legendW);
}

// Paints at the caller's size, then runs prepareScales again at the widget's stored sizes, so
// later mouse and cursor mapping uses the on-screen geometry.
bool GraphView::paintTo(QPainter& g, QPainter& l, int width, int height, int legendWidth) {
    const bool ok = paint(g, l, width, height, legendWidth);
    prepareScales(graphW, graphH);
    return ok;
}

// A recording's file name comes first, then the run's start time; with neither, the title is
// empty.
QString GraphView::titleText() const {
    if (!pictureTitle.isEmpty()) return pictureTitle;
    if (runStarted.isValid())
        return QStringLiteral("Run started ") +
               runStarted.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return {};
}

std::vector<KeyEntry> GraphView::keyRows() const {
    return keyEntries(channels, shown, type(), core::globals().useFahrenheit);
}

bool GraphView::paintPicture(QPainter& p, int width, int height) {
    const int lw = legendStripWidth(QFontMetrics(p.font()));
    const int w = std::max(width - lw, 1);
    // This is the same empty-time-span test as paint(); the picture is left untouched when it
    // fails.
    if (HzInfo.msPerPage <= 0 || HzInfo.divisor <= 0) return false;
    // Channels added since the last paint are appended as shown.
    if (shown.size() != size_t(channels.Count())) shown.resize(size_t(channels.Count()), true);
    // The title block on top (it names the channels, so the plot carries no key), the graph
    // below it: never less than half the picture.
    p.save();
    p.fillRect(0, 0, width, height, toQColor(settings.bgColor));
    const auto rows = keyRows();
    const QString title = titleText();
    // The first call's result gives the title block's height, capped at half the picture. The
    // second call draws the block, clipped to that height.
    const int top = std::min(
        drawTitleBlock(p, title, rows, width, toQColor(settings.legColor), false), height / 2);
    p.setClipRect(0, 0, width, top);
    drawTitleBlock(p, title, rows, width, toQColor(settings.legColor), true);
    p.restore();
    p.save();
    p.translate(0, top);
    // The strip and the plot share what is left below the title, and the scales are prepared for
    // that size. They are reset to the widget's sizes at the end.
    height -= top;
    prepareScales(w, height);
    p.save();
    p.setClipRect(0, 0, lw, height);
    TTickInfo ticks;
    // The strip must be painted before the plot, because it fills `ticks`, which the plot's value
    // grid uses.
    paintStrip(p, lw, height, ticks);
    p.restore();
    p.save();
    p.translate(lw, 0);
    p.setClipRect(0, 0, w, height);
    const bool ok = paintPlot(p, w, height, ticks, false);
    p.restore();
    p.restore();
    prepareScales(graphW, graphH);
    return ok;
}

// Same order as paintPicture: the scales, then the strip (which fills the ticks), then the plot.
bool GraphView::paint(QPainter& g, QPainter& l, int w, int h, int lw) {
    // An empty time span leaves the previous image as it was.
    if (HzInfo.msPerPage <= 0 || HzInfo.divisor <= 0) return false;
    prepareScales(w, h);
    TTickInfo ticks;
    paintStrip(l, lw, h, ticks);
    return paintPlot(g, w, h, ticks, keyOnPlot);
}

void GraphView::paintStrip(QPainter& l, int lw, int h, TTickInfo& ticks) {
    l.fillRect(0, 0, lw, h, toQColor(settings.bgColor));
    if (channels.Count() == 0) return;
    l.setPen(toQColor(settings.legColor));
    channels.Get(0)->legend(10, lw - 21, ticks, DrawSettings::from(settings, HzInfo.delta), l);
}

void GraphView::drawValueGrid(QPainter& g, int w, const TTickInfo& ticks, const QColor& grid,
                              const QColor& bg) const {
    // Minor lines (a decade's unlabelled steps) are lighter, and left out where a decade is too
    // short for them to read as anything but a texture.
    const bool minorLines = !Scales.logDisplay || Scales.yScale >= minMinorDecadePixels;
    const QColor minor = blend(grid, bg, minorGridWeight);
    for (int i = 0; i < ticks.count; ++i) {
        const bool major = ticks.major[size_t(i)];
        if (!major && !minorLines) continue;
        g.setPen(QPen(major ? grid : minor, 0));
        g.drawLine(0, ticks.offsets[size_t(i)], w, ticks.offsets[size_t(i)]);
    }
}

bool GraphView::paintPlot(QPainter& g, int w, int h, const TTickInfo& ticks, bool key) {
    const QColor bg = toQColor(settings.bgColor), leg = toQColor(settings.legColor),
                 grid = toQColor(settings.gridColor);
    g.fillRect(0, 0, w, h, bg);
    if (channels.Count() == 0) return true;
    if (shown.size() != size_t(channels.Count())) shown.resize(size_t(channels.Count()), true);

    const DrawSettings ds = DrawSettings::from(settings, HzInfo.delta);
    if (settings.hgrid) drawValueGrid(g, w, ticks, grid, bg);

    // The page's left edge in time.
    const int64_t present = pointsPresent.load();
    // left_ms is recomputed on every paint. The reference channel is the first online probe, or
    // failing that the first channel with data. For example, leftPoint 500 at 200 ms per point
    // with a first timestamp of 1000 gives 101000 ms.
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

    // Time ticks in the display unit: grid lines under the traces, labels over them.
    const double left = left_ms / HzInfo.divisor;
    const double right = (left_ms + double(HzInfo.msPerPage)) / HzInfo.divisor;
    TimeTicks tt;
    tt.fmt = HzInfo.fmt;
    // An empty span returns false before the traces are drawn; HzInfo.fmt keeps the chosen format
    // for the next paint.
    if (!timeTicks(left, right, HzInfo.units == "s", tt)) return false;
    HzInfo.fmt = tt.fmt;
    QFont font = g.font();
    font.setPointSize(12);
    font.setBold(true);
    const QFontMetrics fm(font);
    const int labelTop = h - fm.height();
    std::vector<std::pair<int, QString>> labels;
    // The 1e-9 step tolerance keeps a tick that falls on the right edge despite rounding. The
    // guard caps the loop at 1000 ticks.
    for (int guard = 0; tt.first <= right + tt.step * 1e-9 && guard < 1000;
         ++guard, tt.first += tt.step) {
        // The pixel column is the tick's time offset over the page length times the width, at
        // least column 1. With divisor 1000, left_ms 0, msPerPage 10000 and w 1000, a tick at 2 s
        // lands at x = 200.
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
        // Every shown, active channel with data has its buffer's wrap anchor saved before any
        // channel draws.
        if (shown[size_t(i)] && c->active && c->hasData()) c->Buffer().SaveWrapAnchor();
    }
    for (bool virtualPass : {true, false})
        for (int i = 0; i < channels.Count(); ++i) {
            TRtGraphBuffer* c = channels.Get(i);
            if (!shown[size_t(i)] || c->isVirtual() != virtualPass) continue;
            // ERestartDrawing ends only this channel's drawing; the remaining channels are still
            // drawn.
            try {
                c->draw(leftPoint, leftMargin, false, ds, g);
            } catch (const ERestartDrawing&) {
            }
        }

    g.save();
    g.setFont(font);
    // A label that would run into the one before it is left out (a narrow graph, long labels).
    int freeFrom = 0;
    for (const auto& [x, text] : labels) {
        const int width = fm.horizontalAdvance(text);
        // A label is skipped if it would pass the right edge or start inside the previous label
        // plus one space.
        if (x + width > w || x < freeFrom) continue;
        freeFrom = x + width + fm.horizontalAdvance(QLatin1Char(' '));
        // The background box keeps the traces from showing through the label.
        g.fillRect(x, labelTop, width, fm.height(), bg);
        g.setPen(leg);
        g.drawText(x, h - fm.descent() - 1, text);
    }
    g.restore();
    if (key)
        drawKey(g, keyEntries(channels, shown, type(), ds.fahrenheit), QRect(0, 0, w, labelTop), bg,
                leg);
    return true;
}

// Returns -1 for a time before left_ms (rounded) or past the page. Otherwise it scales to graphW,
// not to a printed width: left_ms 1000, timestamp 3500, msPerPage 10000 and graphW 800 give 2500 ×
// 800 / 10000 = 200.
int GraphView::PixelsForTime(uint32_t timeStamp) const {
    const int64_t l = roundEven(left_ms);
    const int64_t d = int64_t(timeStamp) - l;
    if (d < 0 || d > HzInfo.msPerPage || HzInfo.msPerPage <= 0) return -1;
    return int(int64_t(graphW) * d / HzInfo.msPerPage);
}

} // namespace pyrolog::app
