// The interface device's operations as the configuration window and the main window call them.
#include <chrono>
#include <cmath>
#include <string>

#include "probe/ProbeCommConstants.h"
#include "probe/prbCommThread.h"

namespace pyrolog::probe {

bool TProbeComm::zrx_tunnel_ok() const {
    const TCommStatusCode s = getState();
    return s == csRunning || s == csZRx;
}

TProbeComm::LineLock TProbeComm::composeTunnel(char sub, const std::string& args) {
    // Without a link in service the port is not there to compose on.
    const auto notConnected = [this] {
        return TProbeCommError("The interface device on " + PortName + " is not connected.");
    };
    if (!zrx_tunnel_ok()) throw notConnected();
    // The probe thread's own exchanges (identifying, transfers) finish first.
    LineLock line(m_lineLock, std::chrono::milliseconds(lineWaitMs));
    if (!line) throw TimeoutException("The interface device on " + PortName + " is busy.");
    if (!zrx_tunnel_ok() || !commPort) throw notConnected();
    parser->resetMonEvent();
    commPort->start_zrx_tunnel(sub);
    for (char c : args)
        commPort->putChar(c);
    commPort->finishNoLRC();
    return line;
}

void TProbeComm::zrx_identify() {
    (void)composeTunnel(TUNNEL_IDENTIFY, {});
}

void TProbeComm::zrx_send_analog(double ma) {
    const double hundredths = std::nearbyint(ma * 100.0);
    // The device takes the current as one unsigned word of hundredths of a milliampere.
    if (!(hundredths >= 0 && hundredths <= 0xFFFF))
        throw std::out_of_range("Analog output of " + std::to_string(ma) + " mA is out of range.");
    const auto word = static_cast<uint16_t>(hundredths);
    const LineLock line = composeTunnel(TUNNEL_FORCE_OUTPUT, {char(word >> 8), char(word & 0xFF)});
    zrxReply("COK", false, 200);
}

bool TProbeComm::zrx_revert() {
    const LineLock line = composeTunnel(TUNNEL_REVERT, {});
    return zrxReply("VOK", false, 200) == "OK";
}

bool TProbeComm::zrx_default() {
    const LineLock line = composeTunnel(TUNNEL_DEFAULTS, {});
    return zrxReply("OK", false, 200) == "OK";
}

namespace {

// A posted read or write that failed on the probe thread, with the cause it gave.
TimeoutException propagatedFailure(const TCallbackData& cbd) {
    return TimeoutException("Exception propagated from message" +
                            (cbd.result.empty() ? std::string() : " (" + cbd.result + ")"));
}

} // namespace

const TCallbackData* TProbeComm::runZrxRequest(uint32_t message, const std::string& key,
                                               const std::string& value, uint32_t timeoutMs) {
    ZrxRequest* req = nullptr;
    {
        std::lock_guard g(m_zrxLock);
        // Requests the thread has finished with, including those whose callers gave up waiting.
        std::erase_if(m_zrxRequests, [](const auto& r) { return r->done.IsSet(); });
        m_zrxRequests.push_back(std::make_unique<ZrxRequest>());
        req = m_zrxRequests.back().get();
    }
    req->cbd.prb = this;
    req->cbd.key = key;
    req->cbd.result = value;
    req->cbd.evt = &req->done;
    queue().post(message, 0, reinterpret_cast<intptr_t>(&req->cbd));
    if (!req->done.Wait(timeoutMs)) return nullptr;
    return &req->cbd;
}

std::string TProbeComm::zrx_get_value(const std::string& keyname, bool) {
    const TCallbackData* cbd = runZrxRequest(TM_ZRX_GET_KEY, keyname, {}, 5000);
    if (!cbd) throw TimeoutException("Timeout getting ZRX key " + keyname);
    if (cbd->except) throw propagatedFailure(*cbd);
    return cbd->result;
}

bool TProbeComm::zrx_set_value(const std::string& keyname, const std::string& value) {
    const TCallbackData* cbd = runZrxRequest(TM_ZRX_SET_KEY, keyname, value, 1000);
    if (!cbd) throw TimeoutException("Timeout getting ZRX key " + keyname);
    if (cbd->except) throw propagatedFailure(*cbd);
    return cbd->boolResult;
}

bool TProbeComm::zrx_save() {
    const TCallbackData* cbd = runZrxRequest(TM_ZRX_SAVE, {}, {}, 1000);
    if (!cbd || cbd->except) throw TimeoutException("ZRX may not have saved its parameters");
    return true;
}

bool TProbeComm::zrx_reset() {
    const TCallbackData* cbd = runZrxRequest(TM_ZRX_RESET, {}, {}, 1000);
    if (!cbd || cbd->except) throw TimeoutException("ZRX may not have reset");
    return true;
}

void TProbeComm::request_zrx_read_ambients() {
    queue().post(TM_ZRX_READ_AMBIENTS);
}

} // namespace pyrolog::probe
