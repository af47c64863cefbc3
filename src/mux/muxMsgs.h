#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace pyrolog::core {
class TConfig;
}

// What a multiplexer connection tells the main window, and where the multiplexers are reached.
namespace pyrolog::mux {

class TMuxSocket;

// Window messages of the multiplexer connections.
inline constexpr uint32_t WM_MUX_CONNECTED = 0x8011; // sent; lParam = TConnectData
inline constexpr uint32_t WM_MUX_OVERLOAD = 0x8013;  // posted
inline constexpr uint32_t WM_MUX_LOST = 0x8014;      // sent
inline constexpr uint32_t WM_MUX_CONFIG = 0x8016;    // posted

// The connection notice's record; valid only during the notice.
struct TConnectData {
    TMuxSocket* ms = nullptr;
    bool connected = false;
    bool usb = false; // the address is the local multiplexer server's
};

// The notices, called on the connection's receive thread. Each may be empty. A notice must not
// wait for the thread that destroys the connection (that thread joins the receive thread).
struct TMuxNotices {
    std::function<void(const TConnectData&)> connected; // 0x8011, also "not connected" after 3 s
    std::function<void(TMuxSocket&)> lost;              // 0x8014: socket error or peer closed
    std::function<void()> overload;                     // 0x8013
    std::function<void()> configReceived;               // 0x8016
    std::function<void()> dataDropped;                  // the multiplexer's overflow marker
};

// Endpoints of the multiplexer network. The defaults are the fixed values the devices use; each
// is a [Global] key so that tests and demonstrations run unprivileged and side by side.
struct TMuxEndpoints {
    uint16_t muxPort = 6789;                 // [Global] MuxPort: the connection protocol
    uint16_t consolePort = 23;               // [Global] MuxConsolePort: the console
    uint16_t discoveryPort = 6790;           // [Global] MuxDiscoveryPort: announcements
    std::string usbAddress = "127.0.0.1";    // [Global] UsbMuxAddress: the local server
    std::string usbSemaphore = "MUX_SERVER"; // [Global] UsbMuxSemaphore: held by that server

    static TMuxEndpoints fromConfig(core::TConfig& config);
};

} // namespace pyrolog::mux
