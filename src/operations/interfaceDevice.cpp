/*
 * Wraps a session probe so each device call forwards to one of its TProbeComm's zrx_ methods.
 * Calls that need the device go through connection(), which throws when the ProbeRef has no
 * connection any more. The status queries answers, present and ambients read the connection
 * directly and give false or zeros when it is gone. readAmbients pairs a request with the parser's
 * ambient event so the caller can wait for the reply.
 */
#include "operations/interfaceDevice.h"

#include <stdexcept>

#include "probe/prbCommBase.h"
#include "probe/prbCommThread.h"

namespace pyrolog::app {

probe::TProbeComm& InterfaceDevice::connection() const {
    // The connection is looked up on every call rather than cached, so a closed connection is
    // caught at the call that needs it.
    probe::TProbeComm* t = m_probe.connection();
    if (!t) throw std::runtime_error("the interface device's probe connection was closed");
    return *t;
}

bool InterfaceDevice::answers() const {
    const probe::TProbeComm* t = m_probe.connection();
    return t && t->zrx_tunnel_ok();
}

bool InterfaceDevice::present() const {
    const probe::TProbeComm* t = m_probe.connection();
    return t && t->is_zrx;
}

void InterfaceDevice::identify() {
    connection().zrx_identify();
}
void InterfaceDevice::sendAnalog(double ma) {
    connection().zrx_send_analog(ma);
}
bool InterfaceDevice::revert() {
    return connection().zrx_revert();
}
bool InterfaceDevice::setDefaults() {
    return connection().zrx_default();
}

std::string InterfaceDevice::value(const std::string& key, bool discover) {
    return connection().zrx_get_value(key, discover);
}

bool InterfaceDevice::setValue(const std::string& key, const std::string& value) {
    return connection().zrx_set_value(key, value);
}

bool InterfaceDevice::save() {
    return connection().zrx_save();
}
bool InterfaceDevice::reset() {
    return connection().zrx_reset();
}
void InterfaceDevice::requestAmbients() {
    connection().request_zrx_read_ambients();
}

std::array<double, 3> InterfaceDevice::readAmbients(int timeoutMs) {
    probe::TProbeComm& t = connection();
    // The event is reset before the request, so a signal left over from an earlier reply cannot
    // end the wait at once.
    t.parser->zrxAmbEvent->Reset();
    t.request_zrx_read_ambients();
    if (!t.parser->zrxAmbEvent->Wait(timeoutMs))
        throw std::runtime_error("no temperatures received");
    // Once the event fires, the values are taken through ambients(), which loads the three
    // zrxTemps of the connection.
    return ambients();
}

std::array<double, 3> InterfaceDevice::ambients() const {
    const probe::TProbeComm* t = m_probe.connection();
    // No connection gives all three temperatures as 0, the same as before any reply arrived.
    if (!t) return {0.0, 0.0, 0.0};
    return {t->zrxTemps[0].load(), t->zrxTemps[1].load(), t->zrxTemps[2].load()};
}

} // namespace pyrolog::app
