/*
 * Manages a set of multiplexer connections. TMyMuxSocket decodes the packets of one mux: it routes
 * serial data to per-channel probe callbacks, ambient temperatures to on_ambient, and
 * configuration replies into its analog setting, port count and product names. TMultiMuxSocket
 * owns the sockets, starts each of them plus a thread that polls ambient temperatures every five
 * seconds, and fans commands out to its members. Destruction stops the temperature thread before
 * the socket threads.
 */
#include "mux/multiMuxSocket.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "core/prbConfig.h"
#include "mux/MuxComm.h"
#include "mux/telnetThread.h"
#include "probe/prbCommThread.h"

namespace pyrolog::mux {

namespace {
constexpr uint32_t kTempPollMs = 5000;
constexpr uint32_t kFixAnalogWaitMs = 300;
constexpr auto kAfterAnalogChange = std::chrono::milliseconds(200);

// The text before '=' must equal the name exactly, and the first matching line wins. When nothing
// matches, `found` is false and an empty string is returned.
std::string valueOf(const std::vector<std::string>& lines, const std::string& name, bool& found) {
    for (const auto& l : lines) {
        const auto eq = l.find('=');
        if (eq != std::string::npos && l.compare(0, eq, name) == 0) {
            found = true;
            return l.substr(eq + 1);
        }
    }
    found = false;
    return {};
}
} // namespace

// Trailing blanks and tabs are trimmed, but leading ones are not, so " 8" fails. "16\t" gives 16,
// while "7abc", "256", "-1" and an empty text all fail and leave `ports` unchanged.
bool parsePortCount(std::string_view text, int& ports) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    unsigned n = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || ptr != end || n > 255) return false;
    ports = int(n);
    return true;
}

// Splits on CR or ';' and drops the leading spaces of each piece; LF stays in the text. For
// example, "A=1;\r B=2" gives "A=1", "" and "B=2": empty pieces between separators are kept, and
// only an empty tail is dropped.
std::vector<std::string> splitConfigReply(std::string_view text) {
    std::vector<std::string> lines;
    std::string cur;
    bool leading = true;
    for (const char c : text) {
        if (c == '\r' || c == ';') {
            lines.push_back(std::move(cur));
            cur.clear();
            leading = true;
        } else if (!(leading && c == ' ')) {
            leading = false;
            cur.push_back(c);
        }
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
    return lines;
}

std::vector<TSocketInfo> startupConnectionList(core::TConfig& config) {
    const auto flavor =
        config.readBool("Global", "muxIndustrial", true) ? core::muxIndustrial : core::muxEther;
    std::vector<TSocketInfo> list;
    for (const std::string& line : config.ReadSectionValues("DefaultMuxes")) {
        const auto eq = line.find('=');
        // Each "name=address" entry with a non-empty address becomes an 8-channel mux. The key
        // "USB Mux" marks it as USB; any other key takes the global flavour, which is industrial
        // by default.
        if (eq != std::string::npos && eq + 1 < line.size())
            list.push_back(
                {line.substr(eq + 1), 8, line.substr(0, eq) == "USB Mux" ? core::muxUSB : flavor});
    }
    return list;
}

// ---- TMyMuxSocket

TMyMuxSocket::TMyMuxSocket(const std::string& addr, TMuxFlavor f, int channels, TMuxNotices notices,
                           uint16_t port, bool usb, std::function<void()> resetParsers)
    : TMuxSocket(addr, std::move(notices), port, usb), persistent_addr(addr), flavor(f),
      num_ports(channels), m_resetParsers(std::move(resetParsers)) {}

TMyMuxSocket::~TMyMuxSocket() {
    stopAndJoin();
}

void TMyMuxSocket::SetCallback(uint8_t channel, probe::TRcvDataCallback handler,
                               probe::TCommDrv* sender) {
    std::lock_guard g(_lock);
    // callbackCount is the size of the vector, which covers empty slots, not the number of
    // handlers set.
    if (callbacks.size() <= channel) callbacks.resize(size_t(channel) + 1);
    callbacks[channel] = {std::move(handler), sender};
    callbackCount = int(callbacks.size());
}

void TMyMuxSocket::FreeCallback(uint8_t channel, probe::TCommDrv* sender) {
    std::lock_guard g(_lock);
    if (channel < callbacks.size() && callbacks[channel].sender == sender) callbacks[channel] = {};
}

void TMyMuxSocket::OnRxPacket(const TRxBuf& rx) {
    // Every packet is ignored while the program is not in mux mode.
    if (!core::globals().muxMode) return;
    switch (rx.packetType) {
    case ptSerialData: {
        // The receive thread holds _lock while it hands out the serial data of a read.
        if (rx.channel < callbacks.size() && callbacks[rx.channel].handler)
            callbacks[rx.channel].handler(callbacks[rx.channel].sender, rx.data + rx.dataOffs,
                                          rx.dataLen);
        break;
    }
    case ptTemps:
        // Each temperature is a little-endian signed 16-bit count of eighths: bytes C8 00 give
        // 200, which is reported as 25.0.
        for (size_t i = 0; i < 3; ++i) {
            const uint8_t* p = rx.data + rx.dataOffs + 2 * i;
            muxTempInts[i] = int16_t(uint16_t(p[0] | (p[1] << 8)));
        }
        has_temps = true;
        for (size_t i = 0; i < 3; ++i)
            on_ambient(i, muxTempInts[i] / 8.0);
        break;
    case ptConfig:
        onConfig({reinterpret_cast<const char*>(rx.data + rx.dataOffs), rx.dataLen});
        break;
    default:
        break;
    }
}

void TMyMuxSocket::onConfig(std::string_view text) {
    auto lines = splitConfigReply(text);
    bool found = false;
    const std::string analog = valueOf(lines, "ANALOG_OUT", found);
    // A reply without ANALOG_OUT counts as enabled; any value other than "1" disables.
    analog_enabled = !found || analog == "1";
    const std::string numChan = valueOf(lines, "NUM_CHAN", found);
    if (found) {
        // A count that is not a number ("7abc", "4294967297"), or not a sensible port count,
        // keeps the one given at creation: the probe threads are numbered from it.
        int n = 0;
        if (parsePortCount(numChan, n))
            num_ports = n;
        else
            core::logEvent("The mux at " + persistent_addr + " reported NUM_CHAN=\"" + numChan +
                           "\", which is not a port count; it is ignored");
    }
    const std::string product = valueOf(lines, "PRODUCT", found);
    {
        std::lock_guard g(m_infoLock);
        configlist = std::move(lines);
        // The short name changes only when the product contains MUX or ZRX; otherwise it keeps its
        // earlier value. The lines are replaced under m_infoLock, so the getters always copy one
        // whole reply.
        if (found) {
            product_name = product;
            if (product.find("MUX") != std::string::npos)
                short_product_name = "MUX";
            else if (product.find("ZRX") != std::string::npos)
                short_product_name = "ZRX";
        }
    }
    if (notices().configReceived) notices().configReceived();
    // Setting the event last wakes fix_analog_at_close once the new analog setting has been
    // stored.
    waitEvent.Set();
}

void TMyMuxSocket::onOverflowMarker() {
    if (m_resetParsers) m_resetParsers();
}

void TMyMuxSocket::fix_analog_at_close() {
    // The event is reset before the request, so the wait below can only end on a reply that
    // arrives afterwards. If the fresh reply shows a different analog setting, the earlier state
    // is restored and the mux gets 200 ms to settle. A failed request, a failed command or no
    // reply within 300 ms ends the call quietly.
    const bool before = analog_enabled;
    waitEvent.Reset();
    try {
        RequestConfig();
    } catch (const std::exception&) {
        return;
    }
    if (!waitEvent.Wait(kFixAnalogWaitMs)) return;
    const bool now = analog_enabled;
    if (before == now) return;
    try {
        if (before)
            AnalogOn();
        else
            AnalogOff();
    } catch (const std::exception&) {
        return;
    }
    std::this_thread::sleep_for(kAfterAnalogChange);
}

std::array<float, 3> TMyMuxSocket::GetMuxTemps() const {
    return {muxTempInts[0] / 8.0f, muxTempInts[1] / 8.0f, muxTempInts[2] / 8.0f};
}

std::string TMyMuxSocket::addressTupleRightmost() const {
    const auto dot = persistent_addr.rfind('.');
    return dot == std::string::npos ? persistent_addr : persistent_addr.substr(dot + 1);
}

std::vector<std::string> TMyMuxSocket::configList() const {
    std::lock_guard g(m_infoLock);
    return configlist;
}

std::string TMyMuxSocket::productName() const {
    std::lock_guard g(m_infoLock);
    return product_name;
}

std::string TMyMuxSocket::shortProductName() const {
    std::lock_guard g(m_infoLock);
    return short_product_name;
}

// ---- TMultiMuxSocket

class TMultiMuxSocket::TMuxTempThread : public platform::TThread {
public:
    explicit TMuxTempThread(TMultiMuxSocket& set) : TThread("mux temperatures"), m_set(set) {}

protected:
    void Execute() override {
        // Polling errors never end the loop. The wait is on terminateEvent, so it can end before
        // the 5000 ms pass.
        while (!Terminated() && !core::globals().shuttingDown) {
            try {
                m_set.GetAmbient();
            } catch (...) {
                // polling errors are ignored: the next poll tries again
            }
            terminateEvent().Wait(kTempPollMs);
        }
    }

private:
    TMultiMuxSocket& m_set;
};

TMultiMuxSocket::TMultiMuxSocket(const std::vector<TSocketInfo>& list, probe::TThreadList* registry,
                                 TMuxNotices notices, const TMuxEndpoints& endpoints) {
    std::function<void()> resetParsers;
    // Without a registry the callback stays empty, and overflow markers then reset nothing.
    if (registry) resetParsers = [registry] { registry->ResetParsers(); };
    for (const auto& info : list) {
        auto s = std::make_shared<TMyMuxSocket>(info.addr, info.flavor, info.channels, notices,
                                                endpoints.muxPort,
                                                info.addr == endpoints.usbAddress, resetParsers);
        m_sockets.push_back(s);
        s->start();
    }
    tempThread = std::make_unique<TMuxTempThread>(*this);
    tempThread->Start();
}

TMultiMuxSocket::~TMultiMuxSocket() {
    // The poller is stopped and joined first, so it no longer calls GetAmbient while the sockets
    // shut down.
    if (tempThread) {
        tempThread->Terminate();
        tempThread->WaitFor();
    }
    StopThread(); // all at once, then each is joined as it goes
    m_sockets.clear();
}

std::unique_ptr<probe::TProbeLink> TMultiMuxSocket::portLink(size_t mux, int port) const {
    // The error names the mux counted from 1. Each link's hooks cover every socket, so updating
    // the firmware of one probe switches the analog outputs off on all muxes.
    if (mux >= m_sockets.size() || port < 0 || port >= m_sockets[mux]->num_ports)
        throw std::out_of_range("No port " + std::to_string(port) + " on multiplexer " +
                                std::to_string(mux + 1));
    return std::make_unique<TMuxLink>(m_sockets[mux], uint8_t(port),
                                      analogOffDuringUpdate(m_sockets));
}

void TMultiMuxSocket::forEach(const std::function<void(TMyMuxSocket&)>& fn) {
    // Every member gets the call even when an earlier one throws, and the first exception is
    // rethrown after all of them have run.
    std::exception_ptr first;
    for (const auto& s : m_sockets) {
        try {
            fn(*s);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TMultiMuxSocket::setBaudRate(bool b) {
    forEach([b](TMyMuxSocket& s) { s.setBaudRate(b); });
}
void TMultiMuxSocket::NagleOff() {
    forEach([](TMyMuxSocket& s) { s.NagleOff(); });
}
void TMultiMuxSocket::powerOn() {
    forEach([](TMyMuxSocket& s) { s.powerOn(); });
}
void TMultiMuxSocket::powerOff() {
    forEach([](TMyMuxSocket& s) { s.powerOff(); });
}
void TMultiMuxSocket::StopThread() {
    for (const auto& s : m_sockets)
        s->StopThread();
}
void TMultiMuxSocket::Flush() {
    forEach([](TMyMuxSocket& s) { s.Flush(); });
}
void TMultiMuxSocket::AnalogOn() {
    forEach([](TMyMuxSocket& s) { s.AnalogOn(); });
}
void TMultiMuxSocket::AnalogOff() {
    forEach([](TMyMuxSocket& s) { s.AnalogOff(); });
}
void TMultiMuxSocket::fix_analog_at_close() {
    // Runs one socket at a time, and each may wait up to 300 ms for a reply plus 200 ms after a
    // change.
    for (const auto& s : m_sockets)
        s->fix_analog_at_close();
}
void TMultiMuxSocket::GetAmbient() {
    forEach([](TMyMuxSocket& s) {
        // Only sockets that have a stream and are connected are polled.
        if (s.HasStream() && s.connected()) s.GetAmbient();
    });
}
void TMultiMuxSocket::on_start() {
    for (const auto& s : m_sockets)
        s->on_start();
}
void TMultiMuxSocket::on_stop() {
    for (const auto& s : m_sockets)
        s->on_stop();
}

bool TMultiMuxSocket::AnyMuxesAreFlavor(TMuxFlavor f) const {
    return std::any_of(m_sockets.begin(), m_sockets.end(),
                       [f](const auto& s) { return s->flavor == f; });
}

bool TMultiMuxSocket::AllMuxesAreFlavor(TMuxFlavor f) const {
    return std::all_of(m_sockets.begin(), m_sockets.end(),
                       [f](const auto& s) { return s->flavor == f; });
}

bool analogEnabled(const std::vector<std::shared_ptr<TMyMuxSocket>>& members) {
    // An empty set or a single mux always counts as enabled; with several, the first member's
    // reported setting decides.
    return members.size() <= 1 || members.front()->analog_enabled;
}

bool TMultiMuxSocket::IsAnalogEnabled() const {
    return analogEnabled(m_sockets);
}

int TMultiMuxSocket::PortCount() const {
    int n = 0;
    for (const auto& s : m_sockets)
        n += s->num_ports;
    return n;
}

int TMultiMuxSocket::GetConnectedMuxCount() const {
    return int(std::count_if(m_sockets.begin(), m_sockets.end(),
                             [](const auto& s) { return s->HasStream() && s->connected(); }));
}

std::string TMultiMuxSocket::GetConnectedMuxAddr() const {
    for (const auto& s : m_sockets)
        if (s->HasStream() && s->connected()) return s->persistent_addr;
    return {};
}

std::vector<std::string> TMultiMuxSocket::GetUnconnectedMuxAddrs() const {
    std::vector<std::string> out;
    for (const auto& s : m_sockets)
        if (!s->connected()) out.push_back(s->persistent_addr);
    return out;
}

std::string TMultiMuxSocket::GetMuxString() const {
    if (m_sockets.empty()) return "(none)";
    if (m_sockets.size() == 1) {
        const auto& s = *m_sockets.front();
        if (s.flavor == core::muxUSB) return "USB mux";
        return s.shortProductName() + " at " + s.persistent_addr;
    }
    return std::to_string(m_sockets.size()) + " I/Fs";
}

std::vector<float> TMultiMuxSocket::GetMuxTemps() const {
    std::vector<float> out;
    // Three values are added per socket that has reported temperatures; sockets that have not are
    // skipped, so a position in the result does not identify its socket.
    for (const auto& s : m_sockets)
        if (s->hasTemps())
            for (float t : s->GetMuxTemps())
                out.push_back(t);
    return out;
}

TMuxRecordingLines recordingLines(const TMultiMuxSocket& set, const TMuxHeaderLines& lines) {
    TMuxRecordingLines out;
    out.header = lines.headerLines();
    for (const auto& s : set.sockets()) {
        for (const std::string& l : s->configList()) {
            const auto eq = l.find('=');
            // Lines without '=' or with an empty name are left out of the name/value pairs.
            if (eq != std::string::npos && eq > 0)
                out.cfg.emplace_back(l.substr(0, eq), l.substr(eq + 1));
        }
        s->get_temp_stats(out.statLines);
    }
    return out;
}

void TMux::setBaud(core::TMuxBaud b) {
    baud = b;
    // An unknown rate is stored but not sent; any other rate goes to every member as true for 230k
    // and false otherwise.
    if (b != core::muxBaudUnknown) m_set.setBaudRate(b == core::muxBaud230k);
}

} // namespace pyrolog::mux
