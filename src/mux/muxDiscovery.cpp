/*
 * Turns UDP announcements into text for a handler and gathers them for display. A listener thread
 * waits on the bound socket in 200 ms turns so that Terminate is seen promptly, and runs the
 * handler on that thread. TAnnouncementBatch keeps one entry per text, holding its latest sender,
 * under its own lock.
 */
#include "mux/muxDiscovery.h"

#include <cstdio>

#include "core/globals.h"

namespace pyrolog::mux {

std::optional<std::string> discoveryText(std::span<const uint8_t> d) {
    if (d.size() < 6) return std::nullopt;
    // Six two-digit hex pairs and five dashes make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", d[0], d[1], d[2], d[3], d[4],
                  d[5]);
    std::string out(text);
    // Longer datagrams keep only the six-byte text, with no extra character.
    if (d.size() == 7) out += char(d[6]);
    return out;
}

class TMuxDiscovery::TListener : public platform::TThread {
public:
    explicit TListener(TMuxDiscovery& owner) : TThread("mux discovery"), m_owner(owner) {}

protected:
    void Execute() override {
        while (!Terminated()) {
            auto d = m_owner.m_socket.receive(200);
            // A timeout loops back to check Terminated; datagrams that arrive during shutdown are
            // dropped.
            if (!d || core::globals().shuttingDown) continue;
            m_owner.m_handler(discoveryText(d->data), d->sender);
        }
    }

private:
    TMuxDiscovery& m_owner;
};

TMuxDiscovery::TMuxDiscovery(uint16_t port, Handler handler) : m_handler(std::move(handler)) {
    m_socket.bind(port);
    m_port = m_socket.localPort();
    m_thread = std::make_unique<TListener>(*this);
    m_thread->Start();
}

TMuxDiscovery::~TMuxDiscovery() {
    m_thread->Terminate();
    m_thread->WaitFor();
}

bool TAnnouncementBatch::add(const std::optional<std::string>& text, const std::string& sender) {
    std::lock_guard g(m_lock);
    // Taken before the change, so only the add that starts a batch returns true and one take()
    // follows per batch.
    const bool wasEmpty = m_batch.heard.empty() && !m_batch.malformed;
    if (!text) {
        m_batch.malformed = true;
    } else if (const auto it = m_index.find(*text); it != m_index.end()) {
        // A repeated text only updates its sender and keeps its first-heard position.
        m_batch.heard[it->second].second = sender;
    } else if (m_batch.heard.size() < kMaxPending) {
        m_index.emplace(*text, m_batch.heard.size());
        m_batch.heard.emplace_back(*text, sender);
    } else {
        return false;
    }
    return wasEmpty;
}

TAnnouncementBatch::TBatch TAnnouncementBatch::take() {
    std::lock_guard g(m_lock);
    m_index.clear();
    // The index is cleared too, so positions restart at 0 with the empty batch left behind.
    return std::exchange(m_batch, {});
}

bool usbMuxServerAnswers(const TMuxEndpoints& endpoints) {
    platform::TTcpClient c;
    if (!c.connect(endpoints.usbAddress, endpoints.muxPort, 200)) return false;
    // The wait's outcome is not checked: a successful connect alone decides the answer.
    c.waitReadable(100);
    return true;
}

} // namespace pyrolog::mux
