/*
 * Serial link whose port the pump thread makes on open and disconnects and destroys on close; open
 * yields null when the pump made none.
 */
#include "probe/probeLink.h"

#include "probe/serialPumps.h"

namespace pyrolog::probe {

TSerialLink::TSerialLink(SerialPump& pump, std::string portName, std::string devicePath)
    : m_pump(pump), m_portName(std::move(portName)), m_devicePath(std::move(devicePath)) {}

TSerialLink::~TSerialLink() {
    close();
}

TCommDrv* TSerialLink::open(TRcvDataCallback onData) {
    m_port = m_pump.createPort(m_devicePath, std::move(onData));
    return m_port.get();
}

void TSerialLink::close() {
    // Moving the port out empties m_port, so a second close, such as the destructor's, does
    // nothing.
    if (m_port) m_pump.removePort(std::move(m_port));
}

} // namespace pyrolog::probe
