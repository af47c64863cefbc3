#include "app/windowMuxes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/mainWindowLogic.h"
#include "core/exUtils.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/recording.h"
#include "platform/namedSemaphore.h"
#include "platform/netSocket.h"
#include "platform/tick.h"

namespace pyrolog::app {

namespace {

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string oneDecimal(double celsius) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", core::toDisplayTemp(celsius));
    return text;
}

} // namespace

WindowMuxes::WindowMuxes(MainWindowLogic& logic)
    : m_logic(logic), m_endpoints(mux::TMuxEndpoints::fromConfig(logic.m_config)) {}

WindowMuxes::~WindowMuxes() {
    destroy();
}

// ---- making and freeing the set

mux::TMuxNotices WindowMuxes::notices() {
    // On the receive threads: each notice is posted with this set's generation, never waited for.
    MainView& view = m_logic.m_view;
    const uintptr_t gen = m_generation;
    mux::TMuxNotices n;
    n.connected = [&view, gen](const mux::TConnectData& d) {
        if (d.connected) view.postToSelf(mux::WM_MUX_CONNECTED, gen, d.usb ? 1 : 0);
    };
    n.lost = [&view, gen](mux::TMuxSocket&) { view.postToSelf(mux::WM_MUX_LOST, gen, 0); };
    n.overload = [&view, gen] { view.postToSelf(mux::WM_MUX_OVERLOAD, gen, 0); };
    n.configReceived = [&view, gen] { view.postToSelf(mux::WM_MUX_CONFIG, gen, 0); };
    n.dataDropped = [&view, gen] { view.postToSelf(WM_MUX_DATA_DROPPED, gen, 0); };
    return n;
}

void WindowMuxes::create(const std::vector<mux::TSocketInfo>& list, size_t wanted) {
    destroy();
    ++m_generation;
    m_wanted = std::max<size_t>(wanted, 1);
    // Each member waits up to 5 s for its connection.
    m_set = m_logic.m_session.connectMuxes(list, notices(), m_endpoints);
}

void WindowMuxes::destroy() {
    core::globals().muxConnected = false;
    m_versionThreads.clear();
    m_versionAsked.clear();
    m_mux.reset();
    m_set.reset(); // stops and joins every receive thread
    ++m_generation;
}

bool WindowMuxes::connectDefaults() {
    const auto list = mux::startupConnectionList(m_logic.m_config);
    if (list.empty()) return false;
    core::globals().muxMode = true;
    // The selected count is none here: the first multiplexer to connect opens the ports.
    create(list, 0);
    return true;
}

void WindowMuxes::startupConnection() {
    auto& g = core::globals();
    // Up to 4 s for the multiplexers: their announcements fill the port setup's list, a USB
    // multiplexer's server connects.
    m_logic.m_view.processMessagesUntil(4000, [&g, this] {
        return g.muxConnected || g.muxMode ||
               platform::namedSemaphoreExists(m_endpoints.usbSemaphore);
    });
    g.muxMode =
        g.muxMode || g.muxConnected || platform::namedSemaphoreExists(m_endpoints.usbSemaphore);
}

bool WindowMuxes::connectChosen(const MuxChoice& choice) {
    core::globals().muxMode = true;
    create(connectionList(choice.selected, choice.port1Only), choice.selected.size());
    if (waitConnected(2000)) return true;
    reportUnconnected();
    destroy();
    return false;
}

bool WindowMuxes::allConnected() const {
    return m_set && size_t(m_set->GetConnectedMuxCount()) >= m_wanted;
}

void WindowMuxes::pause(uint32_t ms) {
    const uint32_t start = platform::GetTickCount();
    do {
        m_logic.m_view.stayResponsive();
        sleepMs(int(std::min<uint32_t>(ms, 10)));
    } while (platform::GetTickCount() - start < ms);
}

std::string WindowMuxes::addresses() const {
    std::string text;
    if (m_set)
        for (const auto& s : m_set->sockets())
            text += (text.empty() ? "" : ", ") + s->persistent_addr;
    return text;
}

bool WindowMuxes::waitConnected(uint32_t ms) {
    // The connection notices are posted; the set itself tells whether its members are connected.
    const uint32_t start = platform::GetTickCount();
    if (!allConnected()) {
        const std::string what = "Connecting multiplexer" +
                                 std::string(m_set && m_set->sockets().size() > 1 ? "s " : " ") +
                                 addresses() + "...";
        m_logic.m_view.showProgress(what);
    }
    while (!allConnected()) {
        if (platform::GetTickCount() - start >= ms) {
            m_logic.m_view.showProgress("");
            return false;
        }
        pause(10);
    }
    core::globals().muxConnected = true;
    if (!m_mux && core::globals().muxMode) m_mux = std::make_unique<mux::TMux>(*m_set);
    return true;
}

void WindowMuxes::reportUnconnected() {
    const std::vector<std::string> addrs =
        m_set ? m_set->GetUnconnectedMuxAddrs() : std::vector<std::string>{};
    const std::string report = unconnectedMuxReport(addrs, localInterfaces());
    core::logEvent(report);
    m_logic.m_view.showMessage(report);
}

// ---- ports

bool WindowMuxes::beforeOpen() {
    if (!m_set || !waitConnected(10000)) {
        reportUnconnected();
        return false;
    }
    m_logic.Baudchange_event.Reset(); // the new probe threads wait for the rate to come back
    try {
        m_mux->setBaud(core::muxBaud230k);
    } catch (const std::exception& e) {
        core::logEvent(std::string("Could not set the probe baud rate of the mux: ") + e.what());
    }
    m_logic.m_view.showProgress("Multiplexer " + addresses() +
                                " connected; starting its probes...");
    pause(1000);
    return true;
}

std::vector<acquisition::LinkDescription> WindowMuxes::portLinks() const {
    if (!m_set) return {};
    return acquisition::LinkDescription::muxPorts(*m_set);
}

void WindowMuxes::afterStart(platform::TEvent& baudChange) {
    // Every probe thread has identified its probe (or 10 s passed) before the rate goes back.
    const uint32_t start = platform::GetTickCount();
    acquisition::Session& session = m_logic.m_session;
    const int count = session.probeCount();
    for (int i = 0; i < count; ++i) {
        const auto probe = session.snapshot(i);
        m_logic.m_view.showProgress("Identifying probe " + std::to_string(i + 1) + " of " +
                                    std::to_string(count) + " (" + (probe ? probe->link : "") +
                                    ")...");
        while (platform::GetTickCount() - start < 10000 && !session.waitIdentified(i, 20))
            m_logic.m_view.stayResponsive();
    }
    m_logic.m_view.showProgress("");
    try {
        if (m_mux) m_mux->setBaud(core::muxBaud115k);
    } catch (const std::exception& e) {
        core::logEvent(std::string("Could not set the probe baud rate of the mux: ") + e.what());
    }
    sleepMs(100);
    baudChange.Set();
}

void WindowMuxes::beforeClose() {
    sleepMs(100);
}

void WindowMuxes::powerCycle() {
    if (!m_set) return;
    try {
        m_set->AnalogOff();
        sleepMs(100);
        m_set->powerOff();
        sleepMs(200);
        m_set->powerOn();
        if (m_set->IsAnalogEnabled()) {
            sleepMs(3000);
            m_set->AnalogOn();
        }
    } catch (const std::exception& e) {
        // The connection is gone: its lost notice follows.
        core::logEvent(std::string("Resetting the probes behind the mux failed: ") + e.what());
    }
}

void WindowMuxes::restoreAnalog() {
    if (m_set) m_set->fix_analog_at_close();
}

// ---- notices

bool WindowMuxes::onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case mux::WM_MUX_CONNECTED:
    case mux::WM_MUX_LOST:
    case mux::WM_MUX_OVERLOAD:
    case mux::WM_MUX_CONFIG:
    case WM_MUX_DATA_DROPPED:
        break;
    default:
        return false;
    }
    // A notice of a set that is gone is dropped.
    if (wParam != m_generation || !m_set) return true;
    switch (message) {
    case mux::WM_MUX_CONNECTED:
        onConnected(lParam != 0);
        break;
    case mux::WM_MUX_LOST:
        onLost();
        break;
    case mux::WM_MUX_OVERLOAD:
        onOverload();
        break;
    case WM_MUX_DATA_DROPPED:
        m_logic.show_datadropped = true;
        m_logic.updateStatusText();
        break;
    default: // the configuration came: the description may have changed
        m_logic.updateStatusText();
        break;
    }
    return true;
}

void WindowMuxes::onConnected(bool usb) {
    // The port setup offers the USB multiplexer from now on.
    if (usb) m_logic.m_view.usbMuxConnected();
    if (!allConnected()) return;
    core::globals().muxConnected = true;
    if (!m_mux && core::globals().muxMode) m_mux = std::make_unique<mux::TMux>(*m_set);
    startVersionQueries();
    m_logic.updateStatusText();
}

void WindowMuxes::startVersionQueries() {
    // The console banners of the network multiplexers become the recordings' header lines.
    for (const auto& s : m_set->sockets()) {
        if (s->usb() || !s->connected() || !m_versionAsked.insert(s->persistent_addr).second)
            continue;
        m_versionThreads.push_back(std::make_unique<mux::TGetVersionThread>(
            s->persistent_addr, m_endpoints.consolePort, m_headerLines));
    }
}

void WindowMuxes::onLost() {
    if (m_logic.in_change || m_lostDialogUp) return;
    m_lostDialogUp = true;
    m_logic.stop();
    core::logEvent(muxLostText);
    m_logic.m_view.showMessage(muxLostText);
    m_lostDialogUp = false;
    // The readings received stay in their channels, to be viewed and saved; the same
    // multiplexers are connected again and their probes come back on the same channels.
    if (reconnect()) return;
    // The set is replaced (or dropped) by the new connection.
    m_logic.ChangeConnections(true);
}

bool WindowMuxes::reconnect() {
    if (!m_set) return false;
    std::vector<mux::TSocketInfo> list;
    for (const auto& s : m_set->sockets())
        list.push_back({s->persistent_addr, s->num_ports, s->flavor});
    const size_t wanted = m_wanted;
    // A second notice meanwhile changes nothing.
    struct Changing {
        bool& flag;
        ~Changing() { flag = false; }
    } changing{m_logic.in_change};
    m_logic.in_change = true;
    m_logic.closePorts(true, false);
    create(list, wanted);
    core::globals().muxMode = true;
    if (!waitConnected(10000)) {
        reportUnconnected();
        return false;
    }
    core::logEvent("Connected to the multiplexers again: " + m_set->GetMuxString());
    return m_logic.openPorts(false);
}

void WindowMuxes::onOverload() {
    // The program falls behind the multiplexer: the graph shows half the time span.
    const uint32_t now = platform::GetTickCount();
    GraphView& graph = *m_logic.m_graphView;
    if (now - m_lastBogdown > 50 && core::globals().acquiring &&
        (graph.trackingX() || graph.pageShowsNewest())) {
        graph.hPlus();
        m_lastBogdown = now;
    }
}

// ---- what others show or use

std::string WindowMuxes::statusText() const {
    if (!m_set || !core::globals().muxConnected) return {};
    return "Connected to " + m_set->GetMuxString();
}

std::string WindowMuxes::ambientText(bool serviceMode) const {
    if (!m_set || !core::globals().muxConnected) return {};
    std::vector<std::array<float, 3>> temps;
    for (const auto& s : m_set->sockets())
        if (s->hasTemps()) temps.push_back(s->GetMuxTemps());
    if (temps.empty()) return {};
    if (temps.size() == 1 && serviceMode) {
        std::string text = oneDecimal(temps[0][0]);
        // The second sensor is present when its raw value (1/8 degree) is above -12.
        if (temps[0][1] * 8 > -12)
            text += ", " + oneDecimal(temps[0][1]) + ", " + oneDecimal(temps[0][2]);
        return text;
    }
    std::string text = "I/F: ";
    for (size_t i = 0; i < temps.size(); ++i)
        text += (i ? " | " : "") + oneDecimal(temps[i][0]);
    return text;
}

MuxRateLimits WindowMuxes::rateLimits() const {
    MuxRateLimits limits;
    if (!m_set || !core::globals().muxMode) return limits;
    limits.allIndustrial = m_set->AllMuxesAreFlavor(core::muxIndustrial);
    limits.anyUsb = m_set->AnyMuxesAreFlavor(core::muxUSB);
    limits.totalPorts = m_set->PortCount();
    return limits;
}

void WindowMuxes::onRunStart() {
    if (m_set && core::globals().muxMode) m_set->on_start();
}

void WindowMuxes::onRunStop() {
    if (m_set && core::globals().muxMode) m_set->on_stop();
}

void WindowMuxes::addRecordingLines(data::SaveGlobals& globals) const {
    if (!m_set || !core::globals().muxMode) return;
    mux::TMuxRecordingLines lines = mux::recordingLines(*m_set, m_headerLines);
    globals.muxHeader = std::move(lines.header);
    globals.muxCfg = std::move(lines.cfg);
    globals.muxStatLines = std::move(lines.statLines);
}

std::string WindowMuxes::consoleAddress() const {
    if (!m_set) return {};
    for (const auto& s : m_set->sockets())
        if (!s->usb() && s->connected()) return s->persistent_addr;
    return m_set->sockets().empty() ? std::string() : m_set->sockets().front()->persistent_addr;
}

} // namespace pyrolog::app
