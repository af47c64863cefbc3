#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// Announcements waiting for the thread that shows them: the latest sender per announced text, at
// most kMaxPending texts, and whether a malformed datagram came. However fast datagrams arrive,
// each costs the listener a lookup in this small set and the receiving thread one batch per turn:
// a flood can neither grow it nor queue work behind it.
class TAnnouncementBatch {
public:
    static constexpr size_t kMaxPending = 64;
    struct TBatch {
        std::vector<std::pair<std::string, std::string>> heard; // (text, sender)
        bool malformed = false;
    };
    // From the listener. True when the batch was empty: the caller hands one take() over then.
    // A new text beyond kMaxPending is dropped (a multiplexer announces again every second).
    bool add(const std::optional<std::string>& text, const std::string& sender);
    // On the receiving thread: everything waiting, in the order first heard.
    TBatch take();

private:
    std::mutex m_lock; // guards m_batch and m_index
    TBatch m_batch;
    std::map<std::string, size_t> m_index; // text -> position in m_batch.heard
};

// Whether the local multiplexer server accepts a connection (200 ms to connect, 100 ms more for
// it to settle).
bool usbMuxServerAnswers(const TMuxEndpoints& endpoints);

} // namespace pyrolog::mux
