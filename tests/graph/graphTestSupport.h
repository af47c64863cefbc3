/*
 * Builds graph channels over recordings in a temporary folder, with a shared config, graph
 * parameters, scales and a 200 by 100 white image to draw on. A test creates a GraphFixture, gets
 * channels from channel(), fills them with readings, sets the scales' extents and draws through
 * drawOn. It then inspects pixels with rowHas and countColor.
 */
#pragma once
// Channels over real recording buffers in a temporary folder, and an image to draw them on.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "graph/dispChannels.h"
#include "support/tempDir.h"

namespace pyrolog::test {

// Text drawing needs the application object; one per test process.
inline void ensureGuiApp() {
    if (QGuiApplication::instance()) return;
    // QGuiApplication keeps argc and argv by reference, so they are static to outlive it.
    static int argc = 1;
    static char name[] = "graph_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv); // lives until the process ends
    (void)app;
}

// All three temperatures are equal. Currents of 1e-6 and 1e-7 give log10 −6 and −7, and Ambient2
// is 30 C; the tests' expected values are built on these numbers.
inline core::TDataPointV3 reading(uint32_t t, float temp) {
    core::TDataPointV3 p{};
    p.TimeStamp = t;
    p.TemperatureValue = temp;
    p.TemperatureValue1 = temp;
    p.TemperatureValue2 = temp;
    p.CurrentValue = 1e-6f;
    p.CurrentValue2 = 1e-7f;
    p.Ambient2 = 30;
    return p;
}

// Appends records and flushes them to the ring.
inline void fill(graph::TRtGraphBuffer& ch, const std::vector<core::TDataPointV3>& recs) {
    for (const auto& r : recs)
        ch.addPoint(&r);
    // The flush happens once after the whole batch, so counts such as PointsDropped reflect every
    // record.
    ch.changeRecording([](data::TDiskDataBuffer& b) { b.WriteTemporaryBufferToDisk(); });
}

struct GraphFixture {
    TempDir dir;
    // Declared after dir, so dir is built before its path is used here.
    std::unique_ptr<core::TConfig> config = std::make_unique<core::TConfig>(dir.str());
    graph::TGraphParams settings;
    graph::TScaledGraph scales;
    QImage image{200, 100, QImage::Format_RGB32};

    GraphFixture() {
        ensureGuiApp();
        // Globals outlive a fixture and some tests change them, so each fixture starts from the
        // same state.
        core::globals().viewFileMode = false;
        core::globals().advancedMode = false;
        core::globals().useFahrenheit = false;
        settings.FmaxBufferSize = 1000000;
        settings.FuserRate = 1000;
        image.fill(Qt::white);
        scales.setPhysSize(image.width(), image.height());
    }
    std::unique_ptr<graph::TRtGraphBuffer> channel(int colorIndex,
                                                   graph::TGraphType t = graph::gtTemp) {
        return std::make_unique<graph::TRtGraphBuffer>(
            data::makeRecording(
                graph::channelRecording(nullptr, false, colorIndex, settings, dir.str())),
            nullptr, false, t, scales, colorIndex, settings, config.get());
    }
    graph::DrawSettings drawSettings(graph::TGraphType t = graph::gtTemp) const {
        graph::DrawSettings s;
        s.graphType = t;
        s.lines = true;
        s.markers = false;
        return s;
    }
    int64_t drawOn(graph::TGraphBuffer& ch, const graph::DrawSettings& s, int64_t start = 0,
                   int xOffset = 0) {
        QPainter p(&image);
        return ch.draw(start, xOffset, false, s, p);
    }
    // Pixels of exactly this colour.
    int countColor(QRgb c) const {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) ++n;
        return n;
    }
    bool rowHas(int y, QRgb c) const {
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) return true;
        return false;
    }
};

} // namespace pyrolog::test
