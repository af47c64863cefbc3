#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "mux/muxMsgs.h"
#include "platform/netSocket.h"
#include "platform/thread.h"

// Finding multiplexers: the announcements network multiplexers send by UDP, and the test for a
// local USB multiplexer server.
namespace pyrolog::mux {

// The text of an announcement: its first six bytes as "00-50-C2-12-34-56", plus its seventh byte
// as a character when the datagram is exactly seven bytes long. None for fewer than six bytes.
std::optional<std::string> discoveryText(std::span<const uint8_t> datagram);

// Listens for announcements on a UDP port (all interfaces) on its own thread. Every datagram goes
// to the handler with its text (none when malformed) and its sender's address; the handler runs
// on the listener's thread.
class TMuxDiscovery {
public:
    using Handler =
        std::function<void(const std::optional<std::string>& text, const std::string& sender)>;
    // Binds the port (platform::ESocketError when it is taken) and starts listening.
    TMuxDiscovery(uint16_t port, Handler handler);
    // Stops and joins the listener.
    ~TMuxDiscovery();
    uint16_t port() const { return m_port; }

private:
    class TListener;
    platform::TUdpReceiver m_socket;
    uint16_t m_port = 0;
    Handler m_handler;
    std::unique_ptr<TListener> m_thread;
};

// Whether the local multiplexer server accepts a connection (200 ms to connect, 100 ms more for
// it to settle).
bool usbMuxServerAnswers(const TMuxEndpoints& endpoints);

} // namespace pyrolog::mux
