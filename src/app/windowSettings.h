#pragma once
#include <QRect>
#include <QSize>

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::app {

// Window placement kept in [Main]: maximised, or the normal bounds when the desktop is the same
// size as when they were written.
struct WindowPlacement {
    bool maximised = false;
    bool hasBounds = false;
    QRect bounds; // x = Left, y = Top
};

WindowPlacement readWindowPlacement(core::TConfig& cfg, QSize desktop);

// `bounds` (without the frame, which adds `frame`) moved and shrunk so the framed window lies
// within `screen`, the screen's free area; an empty screen leaves it as it is.
QRect fitIntoScreen(QRect bounds, const QRect& screen, QSize frame);

// The main window's close writes these in this order.
struct CloseSettings {
    bool viewer = false;
    bool normalState = true;
    QRect bounds;
    bool maximised = false;
    QSize desktop;
};
void writeCloseSettings(core::TConfig& cfg, const CloseSettings& s);

// The flags read at the first showing of the main window (process flags of globals).
void readStartFlags(core::TConfig& cfg, bool advancedFromCommandLine);

} // namespace pyrolog::app
