/*
 * Reads and writes the main window's placement and its close-time flags in the [Main] section of
 * the configuration, and fits saved bounds onto a screen. readWindowPlacement returns saved bounds
 * only when the desktop size that writeCloseSettings stored matches the current one. fitIntoScreen
 * then shrinks and moves those bounds, frame included, into the screen's free area.
 */
#include "app/windowSettings.h"

#include <algorithm>

#include "core/globals.h"
#include "core/prbConfig.h"

namespace pyrolog::app {

WindowPlacement readWindowPlacement(core::TConfig& cfg, QSize desktop) {
    WindowPlacement p;
    p.maximised = cfg.readBool("Main", "WinMax", false);
    if (p.maximised) return p;
    // A missing DesktopWidth or DesktopHeight falls back to the current size and so counts as a
    // match. Width and Height must exist in the file.
    if (cfg.readInteger("Main", "DesktopWidth", desktop.width()) == desktop.width() &&
        cfg.readInteger("Main", "DesktopHeight", desktop.height()) == desktop.height() &&
        cfg.ValueExists("Main", "Width") && cfg.ValueExists("Main", "Height")) {
        const int left = cfg.readInteger("Main", "Left", 0);
        const int top = cfg.readInteger("Main", "Top", 0);
        const int width = cfg.readInteger("Main", "Width", 0);
        const int height = cfg.readInteger("Main", "Height", 0);
        // Bounds that no longer make a window are not applied.
        if (width > 50 && height > 50) {
            p.hasBounds = true;
            p.bounds = QRect(left, top, width, height);
        }
    }
    return p;
}

QRect fitIntoScreen(QRect bounds, const QRect& screen, QSize frame) {
    if (screen.isEmpty()) return bounds;
    // The room for the window without its frame is the screen size less the frame, never below
    // 1x1. Example: a 1920x1040 screen with a 16x39 frame leaves 1904x1001, so a 2000x1200 window
    // shrinks to 1904x1001.
    const QSize room = (screen.size() - frame).expandedTo(QSize(1, 1));
    bounds.setSize(bounds.size().boundedTo(room));
    const int right = screen.left() + screen.width() - frame.width() - bounds.width();
    const int bottom = screen.top() + screen.height() - frame.height() - bounds.height();
    // Left and top are clamped between the screen's corner and the last position where the framed
    // window still fits. After the shrink above, that last position is never before the corner.
    bounds.moveTo(std::max(screen.left(), std::min(bounds.left(), right)),
                  std::max(screen.top(), std::min(bounds.top(), bottom)));
    return bounds;
}

void writeCloseSettings(core::TConfig& cfg, const CloseSettings& s) {
    auto& g = core::globals();
    cfg.writeBool("Main", "Fahrenheit", g.useFahrenheit);
    // When s.viewer is set, the stored AdvancedMode keeps its earlier value.
    if (!s.viewer) cfg.writeBool("Main", "AdvancedMode", g.advancedMode);
    // Bounds are written only when normalState is set. Otherwise the earlier Left, Top, Width and
    // Height stay in the file, while WinMax records the maximised flag.
    if (s.normalState) {
        cfg.WriteInteger("Main", "Top", s.bounds.y());
        cfg.WriteInteger("Main", "Left", s.bounds.x());
        cfg.WriteInteger("Main", "Width", s.bounds.width());
        cfg.WriteInteger("Main", "Height", s.bounds.height());
    }
    cfg.writeBool("Main", "WinMax", s.maximised);
    cfg.writeBool("Main", "WarnOnReboot", g.warnOnReboot);
    cfg.writeBool("Main", "AllowNegative", g.allowNegative);
    cfg.WriteInteger("Main", "DesktopWidth", s.desktop.width());
    cfg.WriteInteger("Main", "DesktopHeight", s.desktop.height());
}

void readStartFlags(core::TConfig& cfg, bool advancedFromCommandLine) {
    core::readProcessFlags(cfg, advancedFromCommandLine);
}

} // namespace pyrolog::app
