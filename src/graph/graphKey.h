#pragma once
// The key on the graph (one row per drawn channel: its colour, its name, its unit) and the width
// the value-axis strip needs for its title and labels in a given font.

#include <QColor>
#include <QRect>
#include <QString>

#include <vector>

#include "graph/graphTypes.h"

class QFontMetrics;
class QPainter;

namespace pyrolog::graph {

class TChannelList;
class TRtGraphBuffer;

struct KeyEntry {
    QColor color;
    QString name; // probe name, else serial number, else port
    QString unit; // "°C", "°F" or "A"
};

// The name a channel goes by on its own; where channels are told apart (legend, read-outs) the
// names are TChannelList::names(), which add the link to names that collide.
QString channelName(const TRtGraphBuffer& channel, int index);
// The key's rows: every shown, active channel that holds data, in display order.
std::vector<KeyEntry> keyEntries(const TChannelList& channels, const std::vector<bool>& shown,
                                 TGraphType type, bool fahrenheit);
// Draws the key in the top right corner of `plot` and returns its rectangle (empty without rows).
QRect drawKey(QPainter& p, const std::vector<KeyEntry>& rows, const QRect& plot,
              const QColor& background, const QColor& text);

// The heading of a picture of the graph (image files, printing): a bold title line (the
// recording's file, or when the run started) over one entry per drawn channel (colour, name,
// unit), the entries flowing into as many rows as `width` needs. Draws it at the top of the
// painter when `paint`, and returns its height either way.
int drawTitleBlock(QPainter& p, const QString& title, const std::vector<KeyEntry>& rows, int width,
                   const QColor& text, bool paint);

// The crosshair's box beside the pointer `at`, kept inside `bounds`: a title (the time) and one
// row per value (colour, name, value). Returns its rectangle.
struct ValueRow {
    QColor color;
    QString name, value;
};
QRect drawValueBox(QPainter& p, QPoint at, const QString& title, const std::vector<ValueRow>& rows,
                   const QRect& bounds, const QColor& background, const QColor& text);

// The width of the value-axis strip: its title and its widest label fit beside the tick marks.
int legendStripWidth(const QFontMetrics& fm);

} // namespace pyrolog::graph
