/*
 * Builds and paints the graph's overlays: keyEntries gathers one row per drawn channel from the
 * channel list, using TChannelList::names for the labels, and those rows are drawn as a framed box
 * in the plot's corner (drawKey), as a wrapped heading over a picture (drawTitleBlock), or the
 * crosshair's read-out is drawn beside the pointer (drawValueBox). The framed boxes share
 * drawFrame and the same padding and swatch width, and all three drawing functions save and
 * restore the painter around what they change. legendStripWidth sizes the value-axis strip from
 * sample labels measured in the given font.
 */
#include "graph/graphKey.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "graph/dispChannels.h"

namespace pyrolog::graph {

namespace {
// The gap used around every box's contents, between a swatch and its text, and (three times)
// between title-block entries.
constexpr int keyPad = 6;
constexpr int swatchWidth = 18;

// A framed box over the traces, its background slightly see-through; the painter is left with the
// text pen.
void drawFrame(QPainter& p, const QRect& box, const QColor& background, int alpha,
               const QColor& text) {
    // Alpha is out of 255: drawKey uses 220 and drawValueBox 235, so traces behind the box stay
    // faintly visible.
    QColor fill = background;
    fill.setAlpha(alpha);
    p.setPen(QPen(text, 0));
    p.setBrush(fill);
    // Shrunk by one pixel because a rectangle outlined with a one-pixel pen covers one pixel more
    // than its width and height; this keeps the frame inside box.
    p.drawRect(box.adjusted(0, 0, -1, -1));
}
} // namespace

// Falls back from the description to the port name of the probe snapshot (absent without a probe
// or once it is gone) to a 1-based number: index 2 with neither gives "Channel 3".
QString channelName(const TRtGraphBuffer& ch, int index) {
    if (!ch.probe_desc.empty()) return QString::fromStdString(ch.probe_desc);
    if (const auto probe = ch.probeSnapshot()) return QString::fromStdString(probe->portName);
    return QStringLiteral("Channel %1").arg(index + 1);
}

std::vector<KeyEntry> keyEntries(const TChannelList& channels, const std::vector<bool>& shown,
                                 TGraphType type, bool fahrenheit) {
    std::vector<KeyEntry> rows;
    const QString unit = type == gtCurrent ? QStringLiteral("A")
                         : fahrenheit      ? QStringLiteral("\u00B0F")
                                           : QStringLiteral("\u00B0C");
    const std::vector<std::string> names = channels.names();
    for (int i = 0; i < channels.Count(); ++i) {
        const TRtGraphBuffer* c = channels.Get(i);
        // A channel past the end of shown counts as shown; inactive channels and channels without
        // data are always skipped, so rows can be fewer than channels.
        if ((size_t(i) < shown.size() && !shown[size_t(i)]) || !c->active || !c->hasData())
            continue;
        // The swatch takes the channel's current colour on a current graph and its temperature
        // colour on every other type.
        const LineColor line = type == gtCurrent ? lcCurrent : lcTemp;
        rows.push_back(
            {toQColor(c->graphColors[line]), QString::fromStdString(names[size_t(i)]), unit});
    }
    return rows;
}

QRect drawKey(QPainter& p, const std::vector<KeyEntry>& rows, const QRect& plot,
              const QColor& background, const QColor& text) {
    if (rows.empty()) return {};
    // The box fits the widest "name  unit" text: with text 100 wide and three rows 15 high, w = 18
    // + 18 + 100 = 136 and h = 12 + 45 = 57.
    const QFontMetrics fm(p.font());
    int textWidth = 0;
    for (const KeyEntry& r : rows)
        textWidth =
            std::max(textWidth, fm.horizontalAdvance(r.name + QStringLiteral("  ") + r.unit));
    const int rowHeight = fm.height();
    const int w = keyPad * 3 + swatchWidth + textWidth;
    const int h = keyPad * 2 + rowHeight * int(rows.size());
    // Placed one pad in from the plot's right edge and one pad down from its top.
    const QRect box(plot.right() - w - keyPad, plot.top() + keyPad, w, h);
    p.save();
    drawFrame(p, box, background, 220, text);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int top = box.top() + keyPad + rowHeight * int(i);
        const int mid = top + rowHeight / 2;
        // The swatch is 5 pixels tall, from two above the row's middle to two below it.
        p.fillRect(QRect(box.left() + keyPad, mid - 2, swatchWidth, 5), rows[i].color);
        p.setPen(QPen(text, 0));
        p.drawText(QPoint(box.left() + keyPad * 2 + swatchWidth, top + fm.ascent()),
                   rows[i].name + QStringLiteral("  ") + rows[i].unit);
    }
    p.restore();
    return box;
}

int drawTitleBlock(QPainter& p, const QString& title, const std::vector<KeyEntry>& rows, int width,
                   const QColor& text, bool paint) {
    p.save();
    QFont bold = p.font();
    bold.setBold(true);
    const QFontMetrics fb(bold), fm(p.font());
    // y is the running bottom of what is laid out; it advances whether or not anything is painted,
    // so the returned height is the same both ways.
    int y = keyPad;
    if (!title.isEmpty()) {
        if (paint) {
            p.setFont(bold);
            p.setPen(QPen(text, 0));
            p.drawText(QPoint(keyPad, y + fb.ascent()),
                       fb.elidedText(title, Qt::ElideMiddle, width - 2 * keyPad));
        }
        y += fb.height();
    }
    // Restoring here drops the bold font before the entries are drawn in the caller's font, which
    // fm measured.
    p.restore();
    p.save();
    const int rowHeight = fm.height();
    int x = keyPad;
    // Two pixels between the title and the entries, added even without a title.
    if (!rows.empty()) y += 2;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString label = rows[i].name + QStringLiteral(" ") + rows[i].unit;
        // Two pixels over the measured advance: glyphs placed at fractional positions may
        // reach past it, and the text would be elided.
        const int entry =
            std::min(swatchWidth + keyPad + fm.horizontalAdvance(label) + 2, width - 2 * keyPad);
        // An entry wraps to a new row unless it is the first in its row; a first entry wider than
        // the row is drawn anyway, clamped and elided. With width 400, an entry of 120 starting at
        // x = 300 ends at 420 > 394 and wraps.
        if (x > keyPad && x + entry > width - keyPad) {
            x = keyPad;
            y += rowHeight;
        }
        if (paint) {
            const int mid = y + rowHeight / 2;
            p.fillRect(QRect(x, mid - 2, swatchWidth, 5), rows[i].color);
            p.setPen(QPen(text, 0));
            p.drawText(QPoint(x + swatchWidth + keyPad, y + fm.ascent()),
                       fm.elidedText(label, Qt::ElideRight, entry - swatchWidth - keyPad));
        }
        // Entries are separated by three pads.
        x += entry + keyPad * 3;
    }
    if (!rows.empty()) y += rowHeight;
    p.restore();
    // Nothing to show gives 0; otherwise, for example, a title 16 high and one row 14 high give y
    // = 6 + 16 + 2 + 14 = 38 and a height of 44.
    return title.isEmpty() && rows.empty() ? 0 : y + keyPad;
}

QRect drawValueBox(QPainter& p, QPoint at, const QString& title, const std::vector<ValueRow>& rows,
                   const QRect& bounds, const QColor& background, const QColor& text) {
    const QFontMetrics fm(p.font());
    int nameWidth = 0, valueWidth = 0;
    for (const ValueRow& r : rows) {
        nameWidth = std::max(nameWidth, fm.horizontalAdvance(r.name));
        valueWidth = std::max(valueWidth, fm.horizontalAdvance(r.value));
    }
    const int rowHeight = fm.height();
    // The box fits the wider of a row (pads at the left, after the swatch, between name and value
    // and at the right) and the title line.
    const int w = std::max(keyPad * 4 + swatchWidth + nameWidth + valueWidth,
                           keyPad * 2 + fm.horizontalAdvance(title));
    // One row more than the values, for the title.
    const int h = keyPad * 2 + rowHeight * int(rows.size() + 1);
    // Below right of the pointer, flipped to the other side where the plot ends.
    const int gap = 12;
    int left = at.x() + gap, top = at.y() + gap;
    // Flipped left or up only when the box would pass that edge: at x = 500 with w = 150 and
    // bounds ending at 600, 512 + 150 = 662 passes it, so left = 500 - 12 - 150 = 338.
    if (left + w > bounds.right()) left = at.x() - gap - w;
    if (top + h > bounds.bottom()) top = at.y() - gap - h;
    // The flip can push the box past the left or top, so it is pulled back inside; a box larger
    // than bounds still passes the right or bottom.
    left = std::max(left, bounds.left());
    top = std::max(top, bounds.top());
    const QRect box(left, top, w, h);
    p.save();
    drawFrame(p, box, background, 235, text);
    p.drawText(QPoint(box.left() + keyPad, box.top() + keyPad + fm.ascent()), title);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int rowTop = box.top() + keyPad + rowHeight * int(i + 1);
        const int mid = rowTop + rowHeight / 2;
        p.fillRect(QRect(box.left() + keyPad, mid - 2, swatchWidth, 5), rows[i].color);
        const int nameX = box.left() + keyPad * 2 + swatchWidth;
        p.drawText(QPoint(nameX, rowTop + fm.ascent()), rows[i].name);
        // Values are right-aligned against the box's right pad, so they line up in a column.
        p.drawText(QPoint(box.right() - keyPad - fm.horizontalAdvance(rows[i].value),
                          rowTop + fm.ascent()),
                   rows[i].value);
    }
    p.restore();
    return box;
}

int legendStripWidth(const QFontMetrics& fm) {
    // Labels start at 9 (4 on the current axis), the tick marks (at most 10 pixels) end 11 pixels
    // before the strip's right edge; the title starts at 4 or 5 above the highest label.
    int label = 0;
    for (const char* sample : {"-8000", "-5E-10", "0.0005", "14000"})
        label = std::max(label, fm.horizontalAdvance(QString::fromLatin1(sample)));
    int title = 0;
    for (const char* sample : {"(AMPS)", "(DEG.F)", "(DEG.C)"})
        title = std::max(title, fm.horizontalAdvance(QString::fromLatin1(sample)));
    // With labels up to 40 wide and a title 45 wide, the strip is max(9 + 40 + 4 + 10 + 11, 5 + 45
    // + 4) = max(74, 54) = 74.
    return std::max(9 + label + 4 + 10 + 11, 5 + title + 4);
}

} // namespace pyrolog::graph
