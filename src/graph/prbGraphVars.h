#pragma once
// A graph channel as it draws itself: the recording it shows, its line colours and which of its
// values are drawn, onto a QPainter through the shared coordinate mapping.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QColor>

#include "core/dataPoint.h"
#include "data/DataBuffer.h"
#include "graph/graphTypes.h"
#include "graph/scaledGraph.h"

class QPainter;

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::graph {

class TGraphParams;
using params::TDataFields;
using params::TDataFieldSet;

// Colours are kept as the configuration and the recordings store them: 0x00BBGGRR.
using Color = uint32_t;
// Sixteen qualitative colours that stay apart on white, also for the common colour-vision
// deficiencies: Okabe and Ito's set without its yellow (too faint on white), then Paul Tol's
// "muted" scheme. Written as 0x00BBGGRR.
inline constexpr std::array<Color, 16> defaultPalette = {
    0xB27200, // blue        #0072B2
    0x005ED5, // vermillion  #D55E00
    0x739E00, // green       #009E73
    0xA779CC, // purple      #CC79A7
    0x009FE6, // orange      #E69F00
    0xE9B456, // sky blue    #56B4E9
    0x000000, // black
    0x552288, // wine        #882255
    0x882233, // indigo      #332288
    0x337711, // dark green  #117733
    0x7766CC, // rose        #CC6677
    0x99AA44, // teal        #44AA99
    0x339999, // olive       #999933
    0x9944AA, // purple      #AA4499
    0x77CCDD, // sand        #DDCC77
    0xEECC88, // cyan        #88CCEE
};
Color paletteColor(int colorIndex);
// A channel's line colours Temp, Temp1, Temp2, Current, Current2 and spare, as a new display
// channel takes them: the [graphColors<n>] keys of the configuration over the palette's colour.
std::array<Color, 6> channelColors(int colorIndex, core::TConfig* config);
// Each component times n / d, rounded to nearest (ties to even); black gives grey 0x808080.
Color shade(Color c, int n, int d);
QColor toQColor(Color c);
Color fromQColor(const QColor& c);

// The channel's colours, by line: Temp, Temp1, Temp2, Current, Current2, spare.
enum LineColor { lcTemp, lcTemp1, lcTemp2, lcCurrent, lcCurrent2, lcSpare };

// What a drawing pass needs besides the channel: the graph settings and the process flags of the
// moment, taken once per repaint.
struct DrawSettings {
    TGraphType graphType = gtTemp;
    bool lines = true;
    bool markers = true;
    bool advancedMode = false;
    bool fahrenheit = false;
    bool allowNegative = false;
    double msPerRecord = 0; // THzInfo.delta, sizes the peak prefetch
    // Set by the caller when the view changed under a drawing: the drawing gives up
    // (ERestartDrawing).
    const std::atomic<bool>* restart = nullptr;

    static DrawSettings from(const TGraphParams& gp, double msPerRecord);
};

class ERestartDrawing : public std::runtime_error {
public:
    ERestartDrawing() : std::runtime_error("graph drawing restarted") {}
};

// At most about this many positions of one channel are drawn, whatever the zoom.
inline constexpr int64_t maxDrawnPositions = 4000;
// When several records share a pixel column the channel is drawn as an envelope (per column the
// span from the lowest to the highest value and a line through the column means): from every
// record of a page of up to this many records, from the sparse positions of a longer one.
inline constexpr int64_t maxEnvelopeRecords = 16000;
// Markers are drawn only where positions lie at least this many pixels apart.
inline constexpr double minMarkerSpacing = 4.0;

class TGraphBuffer {
public:
    // Colours from the configuration section "graphColors" + colorIndex (palette defaults);
    // without a configuration the defaults are used and nothing is written back.
    TGraphBuffer(int colorIndex, TScaledGraph& scales, core::TConfig* config);
    // Writes the colours back, except in a viewer started on a recording.
    virtual ~TGraphBuffer();
    TGraphBuffer(const TGraphBuffer&) = delete;
    TGraphBuffer& operator=(const TGraphBuffer&) = delete;

    // Reads record `index`; false (outputs untouched) when it cannot be read.
    virtual bool getValue(int64_t index, bool& crossover, bool withAnchor,
                          core::TDataPointV3& record);
    virtual void PrefetchPeaks(int64_t first, int64_t last, int64_t skip, double msPerRecord);
    // The peak converted to the display unit.
    virtual bool GetPeak(uint32_t n, float& peak, int64_t& position);
    virtual int64_t getCount();
    virtual uint32_t getTimestamp(int64_t index);
    virtual bool isVirtual() const { return false; }
    virtual bool hasData() const;
    // The crossover marker of TemperatureValue means something only in temperature channels.
    virtual bool showsCrossover() const { return true; }

    void SetGraphFields(TDataFieldSet s) { mgraphFields.store(s); }
    TDataFieldSet graphFields() const { return mgraphFields.load(); }
    uint32_t GetSize() const { return buffer ? buffer->Size : 0; }
    void init();
    int64_t AdjustIndexForDropped(int64_t index);

    // Draws from logical record `start`, position 0 at pixel xOffset; returns the positions
    // drawn (0 when nothing was). Raises ERestartDrawing when settings.restart is set meanwhile.
    int64_t draw(int64_t start, int xOffset, bool forcePeaks, const DrawSettings& settings,
                 QPainter& canvas);
    // The vertical axis labels in the margin xOffset..xOffset+width; tick rows go to `ticks`.
    void legend(int xOffset, int width, TTickInfo& ticks, const DrawSettings& settings,
                QPainter& canvas) const;

    // The values drawn for one record (at most 3) and their colours, for the effective graph type.
    // `fields`, when given, receives the field each value is taken from.
    int fillValues(const core::TDataPointV3& r, TGraphType effectiveType,
                   const DrawSettings& settings, std::array<double, 3>& values,
                   std::array<TDataFields, 3>* fields = nullptr) const;
    int fillColors(TGraphType effectiveType, std::array<Color, 3>& colors) const;
    // The graph type the values are taken for: a variance recording shown as peaks is drawn as
    // temperatures.
    TGraphType effectiveType(TGraphType settingsType) const;

    const data::TDiskDataBuffer& Buffer() const { return *buffer; }
    int colorIndex() const { return fColorIndex; }
    // Forgets the values kept from earlier drawings: the next drawing reads every record anew.
    void dropDrawCache();
    // Whether dense pages are drawn from the values kept between repaints (the default) or read
    // anew at each drawing: the second is the reference a kept drawing must equal.
    void keepDrawValues(bool on) {
        m_keepDrawValues = on;
        if (!on) dropDrawCache();
    }

    std::string color_section;
    int32_t var_points = 1;
    bool data_dwl = false;
    int64_t pointsDroppedIncremental = 0;
    std::atomic<TDataFieldSet> mgraphFields{TDataFieldSet{}};
    bool active = true;
    std::array<Color, 6> graphColors{};
    TScaledGraph& scales;
    double hi = -1.0e12, low = 1.0e12;
    // The recording shown, read-only: its writer (the acquisition session) makes every change.
    std::shared_ptr<const data::TDiskDataBuffer> buffer;
    TDataFieldSet hiddenLines;

protected:
    void writeColors();
    core::TConfig* config;

private:
    int64_t drawPlain(int64_t start, int64_t last, int64_t skip, int xOffset, TGraphType type,
                      const DrawSettings& s, QPainter& canvas);
    // Keeps the values of records start..last (logical, from the wrap anchor); false when one
    // of them cannot be read.
    bool cachedRecords(int64_t start, int64_t last, TGraphType type, const DrawSettings& s);
    int64_t drawPeaks(int64_t start, int64_t last, int64_t skip, int64_t count, int xOffset,
                      const DrawSettings& s, QPainter& canvas);
    int64_t drawVariance(int64_t start, int64_t last, int64_t count, int xOffset,
                         const DrawSettings& s, QPainter& canvas);
    int fColorIndex;

    // A dense page (every record drawn) is drawn from values kept here between repaints, by the
    // record's place in the run: a repaint reads only the records added since the one before.
    // Whatever changes the values taken from a record starts the cache anew.
    struct DrawCacheKey {
        uint64_t content = 0;
        TGraphType type = gtTemp;
        TDataFieldSet fields, hidden;
        bool fahrenheit = false, advancedMode = false, allowNegative = false;
        bool operator==(const DrawCacheKey&) const = default;
    };
    bool m_keepDrawValues = true;
    DrawCacheKey m_cacheKey;
    // Per line its value of each kept record, then each record's crossover marker: apart, so
    // that an envelope walks through one line's values alone.
    std::array<std::vector<double>, 3> m_cacheValues;
    std::vector<uint8_t> m_cacheCrossover;
    size_t m_cacheHead = 0;    // the index of record m_cacheFirst of the run
    uint64_t m_cacheFirst = 0; // the run's records before it are gone or off the page
};

// Pixel coordinates are kept inside this range before they reach the painter.
inline constexpr int pixelClamp = 20000;
int clampPixel(int64_t v);
// The row of a value, clamped; false for a value that has none (not a number, infinite).
bool rowOf(const TScaledGraph& g, double value, int& row);

} // namespace pyrolog::graph
