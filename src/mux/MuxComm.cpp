#include "mux/MuxComm.h"

#include "mux/multiMuxSocket.h"

namespace pyrolog::mux {

TMuxComm::TMuxComm(uint8_t ch, std::shared_ptr<TMyMuxSocket> socket)
    : probe::TCommDrv(probe::TDebugTrace{}), channel(ch), mux_socket(std::move(socket)) {}

int TMuxComm::SendData(const uint8_t* data, size_t size) {
    try {
        mux_socket->sendBytes(channel, data, size);
        return int(size);
    } catch (const std::exception&) {
        return 0;
    }
}

TMuxLink::TMuxLink(std::shared_ptr<TMyMuxSocket> socket, uint8_t channel)
    : m_socket(std::move(socket)), m_channel(channel) {}

TMuxLink::~TMuxLink() {
    close();
}

probe::TCommDrv* TMuxLink::open(probe::TRcvDataCallback onData) {
    close();
    m_comm = std::make_unique<TMuxComm>(m_channel, m_socket);
    m_socket->SetCallback(m_channel, std::move(onData), m_comm.get());
    return m_comm.get();
}

void TMuxLink::close() {
    if (!m_comm) return;
    m_socket->FreeCallback(m_channel, m_comm.get());
    m_comm.reset();
}

std::string TMuxLink::displayName() const {
    return m_socket->persistent_addr;
}

} // namespace pyrolog::mux
