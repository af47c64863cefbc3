/*
 * Connects probe threads to multiplexer ports. A TMuxLink creates a fresh TMuxComm on each open,
 * registers the receive callback on the shared socket under its channel, and unregisters it on
 * close or destruction; the TMuxComm forwards outgoing bytes to that socket. analogOffDuringUpdate
 * builds a pair of firmware hooks that switch the analog outputs of every member off before a run
 * and on again afterwards.
 */
#include "mux/MuxComm.h"

#include "core/exUtils.h"
#include "mux/multiMuxSocket.h"

namespace pyrolog::mux {

TMuxComm::TMuxComm(uint8_t ch, std::shared_ptr<TMyMuxSocket> socket)
    : probe::TCommDrv(probe::TDebugTrace{}), channel(ch), mux_socket(std::move(socket)) {}

int TMuxComm::SendData(const uint8_t* data, size_t size) {
    // Socket exceptions become a return of 0, so the probe thread sees a failed write rather than
    // an exception.
    try {
        mux_socket->sendBytes(channel, data, size);
        return int(size);
    } catch (const std::exception&) {
        return 0;
    }
}

firmware::LinkHooks analogOffDuringUpdate(std::vector<std::shared_ptr<TMyMuxSocket>> members) {
    // Both hooks capture the member list by shared pointer, so they stay usable after the caller's
    // vector is gone.
    auto set =
        std::make_shared<const std::vector<std::shared_ptr<TMyMuxSocket>>>(std::move(members));
    auto each = [set](void (TMuxSocket::*command)(), const char* what) {
        for (const auto& s : *set) {
            try {
                (s.get()->*command)();
            } catch (const std::exception& e) {
                core::logEvent("Could not switch the analog outputs of the mux at " +
                               s->persistent_addr + " " + what + ": " + e.what());
            }
        }
    };
    firmware::LinkHooks hooks;
    hooks.beforeRun = [each] { each(&TMuxSocket::AnalogOff, "off"); };
    hooks.afterRun = [set, each] {
        // Whether to switch the outputs back on is decided when the run ends, from the members'
        // current reported setting.
        if (analogEnabled(*set)) each(&TMuxSocket::AnalogOn, "on");
    };
    return hooks;
}

TMuxLink::TMuxLink(std::shared_ptr<TMyMuxSocket> socket, uint8_t channel, firmware::LinkHooks hooks)
    : m_socket(std::move(socket)), m_channel(channel), m_hooks(std::move(hooks)) {}

TMuxLink::~TMuxLink() {
    close();
}

probe::TCommDrv* TMuxLink::open(probe::TRcvDataCallback onData) {
    // Re-opening first frees the previous driver's callback, so only one driver per link is
    // registered at a time.
    close();
    m_comm = std::make_unique<TMuxComm>(m_channel, m_socket);
    m_socket->SetCallback(m_channel, std::move(onData), m_comm.get());
    return m_comm.get();
}

void TMuxLink::close() {
    if (!m_comm) return;
    // FreeCallback clears the slot only if it still belongs to this driver, so a newer
    // registration on the channel survives.
    m_socket->FreeCallback(m_channel, m_comm.get());
    m_comm.reset();
}

std::string TMuxLink::displayName() const {
    return m_socket->persistent_addr;
}

} // namespace pyrolog::mux
