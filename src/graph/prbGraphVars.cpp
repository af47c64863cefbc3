/*
 * Draws one recording's channel onto a QPainter page. TGraphBuffer::draw picks a path from the
 * settings and the buffer's layout: drawPlain for lines or per-column envelopes, drawPeaks for
 * peak lines, and drawVariance for mean and deviation steps. Each path reads records through
 * BatchReader or through the values cachedRecords keeps between repaints. It maps them to pixels
 * with columnOf and rowOf, gathers the geometry in LineBatch objects and paints it at the end in
 * the channel's colour. Every path widens the members hi and low, which init resets, and may throw
 * ERestartDrawing through checkRestart, so callers must catch it.
 */
#include "graph/prbGraphVars.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLine>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygon>
#include <QTransform>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "graph/graphParams.h"

namespace pyrolog::graph {

using core::TDataPointV3;

namespace {

// Config keys for the first five graphColors entries, in index order; writeColors stores all five,
// and channelColors reads back the first three.
const char* const colorKeys[5] = {"Temp", "Temp1", "Temp2", "Current", "Current2"};

// Returns c * n / d rounded to the nearest integer, ties going to the even one, capped at 255.
// Examples with n = 3 and d = 4: c = 201 gives 603 / 4 = 150 rest 3, rounded up to 151; c = 2
// gives 1.5, and the odd whole 1 rounds up to 2; c = 6 gives 4.5, which stays at 4.
uint32_t scaleComponent(uint32_t c, int n, int d) {
    const uint64_t q = uint64_t(c) * uint64_t(n);
    const uint64_t whole = q / uint64_t(d), rest = q % uint64_t(d);
    const uint64_t twice = rest * 2;
    uint64_t r = whole;
    if (twice > uint64_t(d) || (twice == uint64_t(d) && (whole & 1))) ++r;
    return uint32_t(std::min<uint64_t>(r, 255));
}

double displayTemp(double celsius, bool fahrenheit) {
    return fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}
// A temperature difference scales but takes no +32 offset: a 10 °C deviation is 18 °F.
double displayTempDiff(double celsius, bool fahrenheit) {
    return fahrenheit ? celsius * 9.0 / 5.0 : celsius;
}

// Reads the records a drawing walks through. Close positions come from one read of a block of
// consecutive records; far apart ones are read singly, so neither a dense page nor a page
// spanning hours costs more than its drawn positions.
class BatchReader {
public:
    // count bounds the readable positions: get refuses any position at or past it.
    BatchReader(const data::TDiskDataBuffer& b, int64_t count) : buf(b), count(count) {}

    // Serves pos from the current block when it lies there. Otherwise, when step is at most
    // denseStep, it reads up to blockSize records starting at pos; for a larger step it reads just
    // that one record. Example: pos 100, step 8 and count 10000 read records 100 to 4195, so the
    // next 511 steps need no read; step 100 reads record 100 alone. On false, out is left
    // unchanged.
    bool get(int64_t pos, int64_t step, TDataPointV3& out) {
        if (pos >= first && pos < first + int64_t(n)) {
            out = block[size_t(pos - first)];
            return true;
        }
        if (pos < 0 || pos >= count) return false;
        const int64_t want = step <= denseStep ? std::min<int64_t>(blockSize, count - pos) : 1;
        // The block only grows, so later reads reuse its storage.
        if (block.size() < size_t(want)) block.resize(size_t(want));
        first = pos;
        n = buf.GetPointsSucc(pos, uint32_t(want), block.data());
        ++reads;
        // A failed read leaves n at 0, so the range test above matches nothing until the next
        // successful read.
        if (n == 0) return false;
        out = block[0];
        return true;
    }
    // A new block was read since the last call: a good moment to look at the restart flag.
    bool refilled() {
        // Compares the read count with the count seen at the previous call, so each read is
        // reported once.
        const bool r = reads != seen;
        seen = reads;
        return r;
    }

private:
    static constexpr int64_t blockSize = 4096;
    static constexpr int64_t denseStep = 32;
    const data::TDiskDataBuffer& buf;
    int64_t count;
    std::vector<TDataPointV3> block;
    // first -1 with n 0 marks an empty block.
    int64_t first = -1;
    uint32_t n = 0;
    uint64_t reads = 0, seen = 0;
};

void checkRestart(const DrawSettings& s) {
    // The flag is optional: without one, a drawing never restarts.
    if (s.restart && s.restart->load()) throw ERestartDrawing();
}

// The painter's target when markers can be set as pixels: a plain 32-bit image, painted without
// transformation or clipping. Thousands of 7-pixel crosses cost far less that way than as lines.
QImage* pixelTarget(QPainter& p) {
    QPaintDevice* d = p.device();
    // Only a QImage device can be written as raw pixels.
    if (!d || d->devType() != QInternal::Image) return nullptr;
    auto* img = static_cast<QImage*>(d);
    const auto f = img->format();
    // These three formats store one 32-bit QRgb per pixel, which is how setCrosses and setCircles
    // write them.
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    // With a pixel ratio of 1, logical coordinates are pixel indices.
    if (img->devicePixelRatio() != 1.0) return nullptr;
    if (p.transform().type() != QTransform::TxNone || p.hasClipping()) return nullptr;
    // With SourceOver and the opaque colour that flush passes, writing a pixel gives what the
    // painter would have painted there.
    if (p.compositionMode() != QPainter::CompositionMode_SourceOver) return nullptr;
    return img;
}

// One line family's geometry, gathered first and handed to the painter in a few calls.
struct LineBatch {
    QPolygon line;
    QVector<QPoint> crosses; // centres of X markers
    QVector<QPoint> circles;
    QVector<QLine> spans; // an envelope's min-max span per pixel column

    void cross(int x, int y) { crosses.append(QPoint(x, y)); }
    // Finished pieces of the line wait here until the batch is painted in its colour.
    void flushLine(bool lines) {
        if (lines && line.size() > 1) pieces.append(line);
        line.clear();
    }
    // The spans, translucent in the line's colour, under the line.
    void flushSpans(QPainter& p, QColor c) {
        if (spans.isEmpty()) return;
        // drawPlain calls this before flush, so the opaque line is painted over the translucent
        // span.
        c.setAlpha(spanAlpha);
        p.setPen(QPen(c, 0));
        p.drawLines(spans);
        spans.clear();
    }
    // Paints the line pieces first, then the markers, and leaves the batch empty for reuse.
    void flush(QPainter& p, const QColor& c, bool lines) {
        flushLine(lines);
        // Not antialiased: the raster engine blends every joint of an antialiased polyline a
        // second time, which speckles a trace of a thousand joints.
        p.setPen(QPen(c, 0));
        for (const QPolygon& piece : pieces)
            p.drawPolyline(piece);
        pieces.clear();
        // The device is only examined when there are markers to set.
        QImage* img = crosses.isEmpty() && circles.isEmpty() ? nullptr : pixelTarget(p);
        if (img) {
            // The alpha byte is forced to opaque, so plain and premultiplied formats take the same
            // value.
            setCrosses(*img, c.rgb() | 0xFF000000u);
            setCircles(*img, c.rgb() | 0xFF000000u);
        } else {
            // Fallback for any other device: crosses are drawn as lines and circles as ellipses,
            // with the pen set above.
            if (!crosses.isEmpty()) drawCrosses(p);
            for (const QPoint& pt : circles)
                p.drawEllipse(pt, 3, 3);
        }
        crosses.clear();
        circles.clear();
    }
    // The X: from (x-3, y-3) towards (x+4, y+4) and from (x+3, y-3) towards (x-4, y+4), each
    // without its end point.
    void drawCrosses(QPainter& p) const {
        QVector<QLine> l;
        l.reserve(crosses.size() * 2);
        for (const QPoint& c : crosses) {
            l.append(QLine(c.x() - 3, c.y() - 3, c.x() + 3, c.y() + 3));
            l.append(QLine(c.x() + 3, c.y() - 3, c.x() - 3, c.y() + 3));
        }
        p.drawLines(l);
    }
    // The outline of a circle of radius 3 around the point.
    void setCircles(QImage& img, QRgb rgb) const {
        // Sixteen offsets, each set once per circle; points falling off the image are skipped.
        static constexpr int ring[16][2] = {{3, 0},  {-3, 0},  {0, 3},  {0, -3}, {3, 1},  {3, -1},
                                            {-3, 1}, {-3, -1}, {1, 3},  {-1, 3}, {1, -3}, {-1, -3},
                                            {2, 2},  {2, -2},  {-2, 2}, {-2, -2}};
        const int w = img.width(), h = img.height();
        const qsizetype bpl = img.bytesPerLine();
        auto* base = const_cast<uchar*>(img.constBits());
        for (const QPoint& c : circles)
            for (const auto& d : ring) {
                const int x = c.x() + d[0], y = c.y() + d[1];
                if (x >= 0 && x < w && y >= 0 && y < h)
                    reinterpret_cast<QRgb*>(base + bpl * y)[x] = rgb;
            }
    }
    void setCrosses(QImage& img, QRgb rgb) const {
        const int w = img.width(), h = img.height();
        const qsizetype bpl = img.bytesPerLine();
        // constBits does not detach: the pixels go where the painter paints, not into a copy.
        auto* base = const_cast<uchar*>(img.constBits());
        for (const QPoint& c : crosses) {
            // Row i sets one pixel on each diagonal. For a centre at (10, 10), row 0 sets x 7 and
            // 13 at y 7, and row 3 sets x 10 twice, so a cross is 13 pixels within a 7 by 7
            // square.
            for (int i = 0; i < 7; ++i) {
                const int y = c.y() - 3 + i;
                if (y < 0 || y >= h) continue;
                auto* row = reinterpret_cast<QRgb*>(base + bpl * y);
                const int x1 = c.x() - 3 + i, x2 = c.x() + 3 - i;
                if (x1 >= 0 && x1 < w) row[x1] = rgb;
                if (x2 >= 0 && x2 < w) row[x2] = rgb;
            }
        }
    }

private:
    static constexpr int spanAlpha = 80;
    QVector<QPolygon> pieces;
};

// The values of one line that fall into one pixel column of an envelope.
struct TColumn {
    // INT32_MIN marks a column that holds nothing yet.
    int x = INT32_MIN;
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    int64_t n = 0;

    // The column is claimed even for a value that is not finite. A column holding only such values
    // therefore still reaches flush and breaks the line there.
    void add(int column, double v) {
        x = column;
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++n;
    }
    // Hands the column to the line: its span, and its mean as the line's next point. A column
    // without a finite value breaks the line.
    void flush(const TScaledGraph& g, LineBatch& b) {
        // Nothing was added since the last flush.
        if (x == INT32_MIN) return;
        int top = 0, bottom = 0, mean = 0;
        // hi gives the top row and lo the bottom one, since rows grow downwards. Example: hi 30,
        // lo 10 and mean 20, with fheight 100, yBottom 0 and yScale 2, give rows 39, 79 and 59.
        if (n > 0 && rowOf(g, hi, top) && rowOf(g, lo, bottom) && rowOf(g, sum / double(n), mean)) {
            // When top equals bottom, all the column's values and its mean fall in one row, and
            // the mean point alone covers it.
            if (bottom != top) b.spans.append(QLine(x, top, x, bottom));
            b.line.append(QPoint(x, mean));
        } else {
            b.flushLine(true);
        }
        *this = TColumn{};
    }
};

} // namespace

Color paletteColor(int colorIndex) {
    // Wraps any index, negative ones included, into the 16 palette entries: -1 gives 15 and 17
    // gives 1.
    return defaultPalette[size_t(((colorIndex % 16) + 16) % 16)];
}

// The base colour comes from the palette, Temp1 and Temp2 are darker shades of it, and the config
// section graphColorsN may override all three. Example: a red component of 200 becomes 150 for
// Temp1 and 120 for Temp2. After any override, the two current lines take the Temp and Temp2
// colours, and the spare entry takes the Temp colour.
std::array<Color, 6> channelColors(int colorIndex, core::TConfig* config) {
    const std::string section = "graphColors" + std::to_string(colorIndex);
    const Color base = paletteColor(colorIndex);
    std::array<Color, 6> c{};
    c[lcTemp] = base;
    c[lcTemp1] = shade(base, 3, 4);
    c[lcTemp2] = shade(base, 3, 5);
    if (config) {
        c[lcTemp] = Color(config->readInteger(section, "Temp", int(c[lcTemp])));
        c[lcTemp1] = Color(config->readInteger(section, "Temp1", int(c[lcTemp1])));
        c[lcTemp2] = Color(config->readInteger(section, "Temp2", int(c[lcTemp2])));
    }
    c[lcCurrent] = c[lcTemp];
    c[lcCurrent2] = c[lcTemp2];
    c[lcSpare] = c[lcTemp];
    return c;
}

Color shade(Color c, int n, int d) {
    // A zero divisor leaves the colour unchanged.
    if (d == 0) return c;
    // Scaling black yields black, so black becomes mid grey instead. The byte above blue is
    // ignored here and dropped from the result.
    if ((c & 0xFFFFFF) == 0) return 0x808080;
    return scaleComponent(c & 0xFF, n, d) | (scaleComponent((c >> 8) & 0xFF, n, d) << 8) |
           (scaleComponent((c >> 16) & 0xFF, n, d) << 16);
}

QColor toQColor(Color c) {
    // Color packs red in the low byte, green in the next and blue in the third.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

Color fromQColor(const QColor& c) {
    return Color(c.red()) | (Color(c.green()) << 8) | (Color(c.blue()) << 16);
}

int clampPixel(int64_t v) {
    // Keeps coordinates within plus or minus pixelClamp, however far off the page a value lies.
    return int(std::clamp<int64_t>(v, -pixelClamp, pixelClamp));
}

bool rowOf(const TScaledGraph& g, double value, int& row) {
    if (!std::isfinite(value)) return false;
    // Row 0 is the top: the value's scaled distance above yBottom is counted up from the bottom
    // row, fheight - 1. Example: fheight 400, yBottom 0, yScale 2 and value 100 give 399 - 200 =
    // 199. A value that is not finite returns false and leaves row unchanged.
    const double r = double(g.fheight) - 1 - std::trunc((value - g.yBottom) * g.yScale);
    row = int(std::clamp(r, double(-pixelClamp), double(pixelClamp)));
    return true;
}

namespace {
int columnOf(const TScaledGraph& g, double x, int xOffset) {
    // The position's distance from xLeft is scaled and truncated, then xOffset is added. Example:
    // xScale 0.5, x 7, xLeft 0 and xOffset 10 give 3 + 10 = 13, so two positions share each
    // column.
    const double c = std::trunc((x - g.xLeft) * g.xScale) + xOffset;
    return int(std::clamp(c, double(-pixelClamp), double(pixelClamp)));
}
} // namespace

DrawSettings DrawSettings::from(const TGraphParams& gp, double msPerRecord) {
    // Copies the graph parameters and the global options as they are at this call, so later
    // changes to either do not reach these settings.
    DrawSettings s;
    s.graphType = gp.FGraphType;
    s.lines = gp.FLines;
    s.markers = gp.FMarkers;
    const auto& g = core::globals();
    s.advancedMode = g.advancedMode;
    s.fahrenheit = g.useFahrenheit;
    s.allowNegative = g.allowNegative;
    s.msPerRecord = msPerRecord;
    return s;
}

// ---- TGraphBuffer ----

TGraphBuffer::TGraphBuffer(int colorIndex, TScaledGraph& scales, core::TConfig* config)
    : scales(scales), config(config), fColorIndex(colorIndex) {
    // The same section name that channelColors reads, so writeColors saves to where the next
    // construction reads from.
    color_section = "graphColors" + std::to_string(colorIndex);
    const auto colors = channelColors(colorIndex, config);
    std::copy(colors.begin(), colors.end(), graphColors.begin());
}

TGraphBuffer::~TGraphBuffer() {
    // In view-file mode the colours are not saved.
    if (!core::globals().viewFileMode) writeColors();
}

void TGraphBuffer::writeColors() {
    if (!config) return;
    // Only the first five entries are saved.
    for (int i = 0; i < 5; ++i)
        config->WriteInteger(color_section, colorKeys[i], int(graphColors[size_t(i)]));
}

bool TGraphBuffer::getValue(int64_t index, bool& crossover, bool withAnchor, TDataPointV3& record) {
    if (!buffer || index < 0) return false;
    // Reads into a copy, so record is untouched after a failed read. record and crossover change
    // only when exactly one record was read. With the anchor the read goes through GetPointsSucc,
    // otherwise through GetPoints.
    TDataPointV3 p = record;
    const uint32_t got =
        withAnchor ? buffer->GetPointsSucc(index, 1, &p) : buffer->GetPoints(index, 1, &p);
    if (got != 1) return false;
    record = p;
    crossover = showsCrossover() && core::crossoverMarker(p);
    return true;
}

void TGraphBuffer::PrefetchPeaks(int64_t first, int64_t last, int64_t skip, double msPerRecord) {
    // An empty range or a zero skip prefetches nothing.
    if (buffer && last >= first && skip > 0) buffer->PrefetchPeaks(first, last, skip, msPerRecord);
}

bool TGraphBuffer::GetPeak(uint32_t n, float& peak, int64_t& position) {
    if (!buffer || !buffer->GetPeak(n, peak, position)) return false;
    // Peaks are converted to display units before the caller sees them.
    peak = float(core::toDisplayTemp(peak));
    return true;
}

int64_t TGraphBuffer::getCount() {
    return buffer ? int64_t(buffer->LogicalCount()) : 0;
}

uint32_t TGraphBuffer::getTimestamp(int64_t index) {
    TDataPointV3 p{};
    // With no buffer, the zeroed record gives time stamp 0.
    if (buffer) buffer->GetPoints(index, 1, &p);
    return p.TimeStamp;
}

bool TGraphBuffer::hasData() const {
    return buffer && buffer->hasData();
}

void TGraphBuffer::init() {
    // The extremes start reversed, so the first drawn value sets both.
    hi = -1.0e12;
    low = 1.0e12;
}

int64_t TGraphBuffer::AdjustIndexForDropped(int64_t index) {
    // Only records dropped since the previous call shift the index, because each call consumes
    // that difference. Example: 100 dropped before and 150 now, so index 120 becomes 70 and index
    // 30 becomes 0. A second call right after sees no new drops and returns the index unchanged.
    const int64_t dropped = buffer ? buffer->PointsDropped() : 0;
    const int64_t d = dropped - pointsDroppedIncremental;
    pointsDroppedIncremental = dropped;
    return index < d ? 0 : index - d;
}

TGraphType TGraphBuffer::effectiveType(TGraphType settingsType) const {
    // On a buffer with variance, a peak-temperature graph is read as a temperature graph.
    if (settingsType == gtPeakTemp && buffer && buffer->has_variance) return gtTemp;
    return settingsType;
}

int TGraphBuffer::fillValues(const TDataPointV3& r, TGraphType type, const DrawSettings& s,
                             std::array<double, 3>& v, std::array<TDataFields, 3>* fields) const {
    // Writes the values one record gives, in line order, and returns how many; entries past that
    // count are left as they were. fields, when given, receives the field each value came from.
    // Ambient and peak temperature always give one value, regardless of hidden lines, and the peak
    // value is read from CurrentValue2. Temp1 and Temp2 also need advanced mode, and gtRaw gives
    // none.
    TDataFieldSet f = graphFields();
    int n = 0;
    auto shown = [&](TDataFields d) { return f.contains(d) && !hiddenLines.contains(d); };
    auto put = [&](TDataFields d, double value) {
        if (fields) (*fields)[size_t(n)] = d;
        v[size_t(n++)] = value;
    };
    switch (type) {
    case gtAmbient:
        put(params::dtAmb, displayTemp(r.Ambient2, s.fahrenheit));
        break;
    case gtCurrent:
        if (shown(params::dtCurrent))
            put(params::dtCurrent, logValue(r.CurrentValue, s.allowNegative));
        if (shown(params::dtCurrent2))
            put(params::dtCurrent2, logValue(r.CurrentValue2, s.allowNegative));
        break;
    case gtTemp:
        if (shown(params::dtTemp))
            put(params::dtTemp, displayTemp(r.TemperatureValue, s.fahrenheit));
        if (shown(params::dtTemp1) && s.advancedMode)
            put(params::dtTemp1, displayTemp(r.TemperatureValue1, s.fahrenheit));
        if (shown(params::dtTemp2) && s.advancedMode)
            put(params::dtTemp2, displayTemp(r.TemperatureValue2, s.fahrenheit));
        break;
    case gtPeakTemp:
        put(params::dtTemp, displayTemp(r.CurrentValue2, s.fahrenheit));
        break;
    case gtRaw:
        break;
    }
    return n;
}

int TGraphBuffer::fillColors(TGraphType type, std::array<Color, 3>& c) const {
    // Gives the colours in the same order as fillValues gives its values. Temp1 and Temp2 do not
    // depend on advanced mode here, so drawPlain uses the smaller of the two counts.
    TDataFieldSet f = graphFields();
    int n = 0;
    auto shown = [&](TDataFields d) { return f.contains(d) && !hiddenLines.contains(d); };
    switch (type) {
    case gtAmbient:
    case gtPeakTemp:
        c[size_t(n++)] = graphColors[lcTemp];
        break;
    case gtCurrent:
        if (shown(params::dtCurrent)) c[size_t(n++)] = graphColors[lcCurrent];
        if (shown(params::dtCurrent2)) c[size_t(n++)] = graphColors[lcCurrent2];
        break;
    case gtTemp:
        if (shown(params::dtTemp)) c[size_t(n++)] = graphColors[lcTemp];
        if (shown(params::dtTemp1)) c[size_t(n++)] = graphColors[lcTemp1];
        if (shown(params::dtTemp2)) c[size_t(n++)] = graphColors[lcTemp2];
        break;
    case gtRaw:
        break;
    }
    return n;
}

int64_t TGraphBuffer::draw(int64_t start, int xOffset, bool forcePeaks, const DrawSettings& s,
                           QPainter& canvas) {
    // Picks the path. A variance buffer draws mean and deviation for a peak-temperature graph
    // unless peaks are forced. Peak graphs, temperature on a peak-only recording and forced peaks
    // draw peaks. Everything else draws plain lines. Returns the number of positions drawn, or 0
    // when nothing is drawn.
    if (!active || !buffer || start < 0) return 0;
    const int64_t count = getCount();
    if (count <= 0) return 0;
    const bool variance = buffer->has_variance, peaks = buffer->has_peaks;
    // A current graph on a buffer with variance or peaks draws nothing.
    if (s.graphType == gtCurrent && (variance || peaks)) return 0;
    // The page covers trunc(logWidth) positions from start, cut at the last record. Example: start
    // 500, width 1000.7 and count 1200 give last 1199.
    const int64_t last = std::min(start + int64_t(std::trunc(scales.logWidth())) - 1, count - 1);
    if (last < start) return 0;
    // Positions are thinned so a page draws about maxDrawnPositions of them: a page ten times that
    // long draws every tenth record.
    const int64_t skip = std::max<int64_t>((last - start) / maxDrawnPositions, 1);
    const bool peakOnly = buffer->SaveOnlyPeaks();

    if (variance && s.graphType == gtPeakTemp && !forcePeaks)
        return drawVariance(start, last, count, xOffset, s, canvas);
    if ((s.graphType == gtPeakTemp && !variance) || (s.graphType == gtTemp && peakOnly) ||
        forcePeaks) {
        // A channel that never recorded peaks has no peak line: its current fields hold
        // currents, not back-links.
        if (!peaks && !peakOnly) return 0;
        return drawPeaks(start, last, skip, count, xOffset, s, canvas);
    }
    // Records of a peak-only recording are not laid out by sample position.
    if (peakOnly) return 0;
    return drawPlain(start, last, skip, xOffset, effectiveType(s.graphType), s, canvas);
}

void TGraphBuffer::dropDrawCache() {
    // Empties the kept values and crossover flags; the key is left as it is.
    for (auto& line : m_cacheValues)
        line.clear();
    m_cacheCrossover.clear();
    m_cacheHead = 0;
    m_cacheFirst = 0;
}

bool TGraphBuffer::cachedRecords(int64_t start, int64_t last, TGraphType type,
                                 const DrawSettings& s) {
    // The key holds everything a kept value depends on, so any change to it drops what is kept.
    const DrawCacheKey key{buffer->contentId(), type,           graphFields(),  hiddenLines,
                           s.fahrenheit,        s.advancedMode, s.allowNegative};
    // Positions become absolute record numbers by adding anchorDropped, and the kept window is
    // matched by those numbers.
    const uint64_t base = buffer->anchorDropped();
    const uint64_t first = base + uint64_t(start), end = base + uint64_t(last) + 1;
    // Kept entries run from index m_cacheHead, which holds record m_cacheFirst, to the end of the
    // vectors. Example: with 5000 entries kept from record 1000 at head 0, a page from 1500 to
    // 6999 moves the head to 500, keeps 1500 to 5999 and reads the 1000 records after them.
    uint64_t cachedEnd = m_cacheFirst + (m_cacheCrossover.size() - m_cacheHead);
    // A page starting exactly at the window's end counts as continuing it, so nothing is dropped.
    if (!(key == m_cacheKey) || first < m_cacheFirst || first > cachedEnd) {
        // Another recording or other values, or a page before or past what is kept.
        dropDrawCache();
        m_cacheKey = key;
        m_cacheFirst = cachedEnd = first;
    }
    m_cacheHead += size_t(first - m_cacheFirst);
    m_cacheFirst = first;
    // Stale entries in front are erased only when there are over 4096 of them and they make up
    // more than half of the vectors, so the erase cost is spread over many pages.
    if (m_cacheHead > 4096 && m_cacheHead * 2 > m_cacheCrossover.size()) {
        const auto drop = std::ptrdiff_t(m_cacheHead);
        for (auto& line : m_cacheValues)
            line.erase(line.begin(), line.begin() + drop);
        m_cacheCrossover.erase(m_cacheCrossover.begin(), m_cacheCrossover.begin() + drop);
        m_cacheHead = 0;
    }
    std::vector<TDataPointV3> block;
    while (cachedEnd < end) {
        const auto want = uint32_t(std::min<uint64_t>(4096, end - cachedEnd));
        block.resize(want);
        if (buffer->GetPointsSucc(int64_t(cachedEnd - base), want, block.data()) != want) {
            // A record that cannot be read (a truncated file): the page is read as it is drawn.
            dropDrawCache();
            m_cacheKey = {};
            return false;
        }
        for (const TDataPointV3& r : block) {
            std::array<double, 3> values{};
            // values starts at zero, so lines a record does not fill keep 0. All three vectors and
            // the crossover flags therefore grow in step.
            fillValues(r, type, s, values);
            for (size_t v = 0; v < 3; ++v)
                m_cacheValues[v].push_back(values[v]);
            // A flag is kept for every record, and drawPlain decides whether to show it.
            m_cacheCrossover.push_back(core::crossoverMarker(r) ? 1 : 0);
        }
        cachedEnd += want;
        // A restart thrown here keeps what was already read, because the next call recomputes the
        // window end from the vector sizes.
        checkRestart(s);
    }
    return true;
}

int64_t TGraphBuffer::drawPlain(int64_t start, int64_t last, int64_t skip, int xOffset,
                                TGraphType type, const DrawSettings& s, QPainter& canvas) {
    std::array<Color, 3> colors{};
    // At most three lines are drawn, and none when the settings show no colour.
    const int nColors = fillColors(type, colors);
    if (nColors == 0) return 0;
    // Several positions per pixel column: the page is drawn as an envelope, from every record of
    // the page instead of the sparse positions a line needs.
    const bool envelope = scales.xScale * double(skip) < 1.0;
    // Longer pages keep the sparse positions: reading far apart records one by one costs more
    // than the envelope gains.
    if (envelope && last - start < maxEnvelopeRecords) skip = 1;
    // Markers need at least minMarkerSpacing pixels between drawn positions and never appear in an
    // envelope.
    const bool markers = s.markers && !envelope && scales.xScale * double(skip) >= minMarkerSpacing;
    const bool crossovers = markers && showsCrossover();
    buffer->SaveWrapAnchor();
    // Kept values serve only a page that reads every record, and only when keeping is enabled.
    const bool cached = skip == 1 && m_keepDrawValues && cachedRecords(start, last, type, s);
    // Kept values by position: line v's value of position pos is kept[v][pos - start].
    std::array<const double*, 3> kept{};
    if (cached)
        for (size_t v = 0; v < 3; ++v)
            kept[v] = m_cacheValues[v].data() + m_cacheHead;
    BatchReader reader(*buffer, last + 1);
    TDataPointV3 rec{};
    std::array<double, 3> first{};
    if (cached) {
        for (size_t v = 0; v < 3; ++v)
            first[v] = kept[v][0];
    } else {
        // Without kept values the first record must be readable, or nothing is drawn.
        if (!reader.get(start, skip, rec)) return 0;
        fillValues(rec, type, s, first);
    }
    // How many values a record gives depends on the settings only.
    std::array<double, 3> scratch{};
    const int n = std::min(fillValues(rec, type, s, scratch), nColors);
    if (n == 0) return 0;
    std::array<LineBatch, 3> batch;
    std::array<TColumn, 3> column;
    // In an envelope, positions only collect into their line's column. Otherwise they become line
    // points, with a circle marker on the first line for a crossover record and a cross for the
    // rest.
    auto plot = [&](int64_t pos, const std::array<double, 3>& vals, bool crossover) {
        const int x = columnOf(scales, double(pos - start), xOffset);
        const bool xo = crossovers && crossover;
        for (int v = 0; v < n; ++v) {
            auto& b = batch[size_t(v)];
            const double val = vals[size_t(v)];
            if (envelope) {
                if (column[size_t(v)].x != x) column[size_t(v)].flush(scales, b);
                column[size_t(v)].add(x, val);
                // Only finite values widen hi and low.
                if (std::isfinite(val)) {
                    hi = std::max(hi, val);
                    low = std::min(low, val);
                }
                continue;
            }
            int row = 0;
            if (!rowOf(scales, val, row)) {
                // A value without a row (not a number, infinite) breaks its line, wherever it is.
                b.flushLine(s.lines);
                continue;
            }
            hi = std::max(hi, val);
            low = std::min(low, val);
            b.line.append(QPoint(x, row));
            if (markers) {
                if (v == 0 && xo)
                    b.circles.append(QPoint(x, row));
                else
                    b.cross(x, row);
            }
        }
    };
    int64_t drawn = 0;
    if (cached && envelope) {
        // Column by column: the records of one pixel column are a run of the page, found with a
        // few column computations, and added in the same order as one by one.
        const double perColumn = scales.xScale > 0 ? 1.0 / scales.xScale : 1.0;
        // Example: xScale 0.25 gives 4 records per column and a guess of 3. From position 0, the
        // end steps forward past 3, whose column is still 0, and stops at 4. The 1e9 cap keeps the
        // conversion in range when xScale is tiny, and a guess is at least 1.
        const auto guess = std::max<int64_t>(int64_t(std::min(perColumn, 1.0e9)) - 1, 1);
        auto columnAt = [&](int64_t pos) { return columnOf(scales, double(pos - start), xOffset); };
        for (int64_t pos = start; pos <= last;) {
            const int x = columnAt(pos);
            int64_t end = std::min(last + 1, pos + guess);
            // The first loop shrinks the guess back into the column, and the second grows it
            // forward to the column's last record.
            while (end > pos + 1 && columnAt(end - 1) != x)
                --end;
            while (end <= last && columnAt(end) == x)
                ++end;
            for (int v = 0; v < n; ++v) {
                TColumn& col = column[size_t(v)];
                const double* line = kept[size_t(v)];
                if (col.x != x) col.flush(scales, batch[size_t(v)]);
                // The column is claimed even when none of its values is finite, so its flush
                // breaks the line.
                col.x = x;
                // In registers: the column's fields would otherwise go through memory per record.
                double lo = col.lo, up = col.hi, sum = col.sum;
                int64_t k = col.n;
                for (int64_t p = pos; p < end; ++p) {
                    const double val = line[p - start];
                    if (!std::isfinite(val)) continue;
                    lo = std::min(lo, val);
                    up = std::max(up, val);
                    sum += val;
                    ++k;
                }
                col.lo = lo;
                col.hi = up;
                col.sum = sum;
                col.n = k;
                if (col.n > 0) {
                    hi = std::max(hi, col.hi);
                    low = std::min(low, col.lo);
                }
            }
            pos = end;
        }
        // Every record of the page counts as drawn.
        drawn = last - start + 1;
    } else if (cached) {
        for (int64_t pos = start; pos <= last; ++pos) {
            const auto i = size_t(pos - start);
            const std::array<double, 3> vals{kept[0][i], kept[1][i], kept[2][i]};
            // Crossover flags are offset by m_cacheHead, as the kept values are through kept.
            plot(pos, vals, m_cacheCrossover[m_cacheHead + i] != 0);
        }
        drawn = last - start + 1;
    } else {
        std::array<double, 3> vals = first;
        for (int64_t pos = start;;) {
            plot(pos, vals, core::crossoverMarker(rec));
            ++drawn;
            pos += skip;
            if (pos > last) break;
            reader.get(pos, skip, rec); // an unreadable record repeats the previous values
            // The restart flag is checked only when a block was read, not at every position.
            if (reader.refilled()) checkRestart(s);
            fillValues(rec, type, s, vals);
        }
    }
    // Lines are painted from the last to the first, so the first shown line lies on top. For an
    // envelope, the last column is flushed and its spans painted before its line.
    for (int v = n - 1; v >= 0; --v) {
        const QColor c = toQColor(colors[size_t(v)]);
        if (envelope) {
            column[size_t(v)].flush(scales, batch[size_t(v)]);
            batch[size_t(v)].flushSpans(canvas, c);
        }
        // An envelope always draws its mean line, whatever s.lines says.
        batch[size_t(v)].flush(canvas, c, s.lines || envelope);
    }
    return drawn;
}

int64_t TGraphBuffer::drawPeaks(int64_t start, int64_t last, int64_t skip, int64_t count,
                                int xOffset, const DrawSettings& s, QPainter& canvas) {
    // Peaks are prefetched for the page and then read by number, starting from 0.
    PrefetchPeaks(start, last, skip, s.msPerRecord);
    float peak = 0;
    int64_t position = start;
    if (!GetPeak(0, peak, position)) return 0;
    LineBatch b;
    auto add = [&](int64_t pos, double value) {
        int row = 0;
        if (!rowOf(scales, value, row)) return;
        const int x = columnOf(scales, double(pos - start), xOffset);
        hi = std::max(hi, value);
        low = std::min(low, value);
        b.line.append(QPoint(x, row));
        if (s.markers) b.cross(x, row);
    };
    add(position, peak);
    int64_t drawn = 1;
    for (uint32_t n = 1;; ++n) {
        float next = 0;
        int64_t nextPos = position + skip;
        // The loop also stops when a peak does not move forward, so a repeated position ends the
        // line.
        if (!GetPeak(n, next, nextPos) || nextPos <= position) {
            // On the recording's last page, the line ends at its last peak.
            if (last != count - 1) {
                // The line runs on to the page's end at the last peak's height.
                int row = 0;
                if (rowOf(scales, peak, row))
                    b.line.append(QPoint(columnOf(scales, double(last + 1 - start), xOffset), row));
            }
            break;
        }
        peak = next;
        position = nextPos;
        add(position, peak);
        ++drawn;
        // The restart flag is checked once every 1024 peaks.
        if ((n & 1023) == 0) checkRestart(s);
        // The first peak past the page is still added, so the line reaches the page's right edge.
        if (position > last) break;
    }
    b.flush(canvas, toQColor(graphColors[lcTemp]), s.lines);
    return drawn;
}

int64_t TGraphBuffer::drawVariance(int64_t start, int64_t last, int64_t count, int xOffset,
                                   const DrawSettings& s, QPainter& canvas) {
    // var_points persists between draws: it is learnt once and then used as the distance between
    // readings.
    if (var_points < 1) var_points = 1;
    buffer->SaveWrapAnchor();
    BatchReader reader(*buffer, count);
    const int64_t firstLast = last;
    int64_t skip = 1;
    int64_t prevPos = -1;
    int prevX = 0;
    std::array<LineBatch, 3> batch; // mean, mean - deviation, mean + deviation
    QVector<QLine> steps;
    int64_t drawn = 0;
    for (int64_t pos = start; pos <= last && pos < count; pos += skip) {
        TDataPointV3 rec{};
        if (!reader.get(pos, skip, rec)) break;
        if (reader.refilled()) checkRestart(s);
        // Records without a positive mean (zero, negative or not a number) are passed one at a
        // time until a reading turns up.
        if (!(rec.TemperatureValue1 > 0)) {
            skip = 1;
            continue;
        }
        // When no distance is known, the first two readings give it. Example: readings at 10 and
        // 70 set var_points to 60, so later positions step by 60.
        if (prevPos >= 0 && var_points <= 1) var_points = int32_t(pos - prevPos);
        // The page is extended once by one distance, bounded by the last record, so the step after
        // the page's last reading is drawn too.
        if (var_points > 1 && last == firstLast)
            last = std::min<int64_t>(last + var_points, count - 1);
        skip = std::max(var_points, 1);
        const double mean = displayTemp(rec.TemperatureValue1, s.fahrenheit);
        const double dev = displayTempDiff(rec.TemperatureValue2, s.fahrenheit);
        const std::array<double, 3> vals{mean, mean - dev, mean + dev};
        const int x = columnOf(scales, double(pos - start), xOffset);
        std::array<int, 3> rows{};
        bool ok = true;
        for (size_t v = 0; v < 3; ++v)
            ok = ok && rowOf(scales, vals[v], rows[v]);
        if (!ok) continue;
        for (size_t v = 0; v < 3; ++v) {
            if (s.markers) batch[v].cross(x, rows[v]);
            // Each reading draws a horizontal step at its rows, from the previous reading's column
            // to its own. The first reading sets only markers.
            if (prevPos >= 0) steps.append(QLine(prevX, rows[v], x, rows[v]));
        }
        // hi and low take the whole deviation band, not just the mean.
        hi = std::max(hi, vals[2]);
        low = std::min(low, vals[1]);
        prevPos = pos;
        prevX = x;
        ++drawn;
    }
    const QColor c = toQColor(graphColors[lcTemp]);
    canvas.setPen(QPen(c, 0));
    if (!steps.isEmpty()) canvas.drawLines(steps);
    for (auto& b : batch)
        b.flush(canvas, c, false);
    return drawn;
}

void TGraphBuffer::legend(int xOffset, int width, TTickInfo& ticks, const DrawSettings& s,
                          QPainter& canvas) const {
    // Draws the axis title at the top left, then for each mark a tick ending at the strip's right
    // edge, with its label.
    const QFontMetrics fm(canvas.font());
    // Labels and the title take their full line height, so that no label touches the title.
    const int h = fm.height();
    const int hA = 1 + fm.height();
    const bool log = scales.logDisplay;
    const std::string title = axisTitle(log, s.fahrenheit);
    canvas.drawText(QPoint(log ? 4 : 5, 1 + fm.ascent()), QString::fromStdString(title));
    const std::vector<AxisMark> marks = log ? logAxisMarks(scales, s.allowNegative, h, hA, &ticks)
                                            : linearAxisMarks(scales, h, hA, &ticks);
    const int right = xOffset + width;
    const int labelX = log ? 4 : xOffset - 1;
    for (const AxisMark& m : marks) {
        canvas.drawLine(right - m.length, m.row, right, m.row);
        // A label centred on its mark, lifted where the strip ends below it.
        const int top = std::min(m.row - h / 2, scales.fheight - h);
        if (!m.label.empty())
            canvas.drawText(QPoint(labelX, top + fm.ascent()), QString::fromStdString(m.label));
    }
}

} // namespace pyrolog::graph
