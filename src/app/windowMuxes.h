#pragma once
// The main window's multiplexers: the set connected at start-up or chosen in the port setup, its
// notices (connected, lost, overload, configuration, dropped data), the probe threads on its
// ports, the Run/Reset power sequence and what the status bar, the rate check and a recording
// take from it. Lives inside the window logic and runs on the main thread; the receive threads
// only post window messages, tagged with the set they came from, so that a notice of a set that
// is gone is dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acquisition/session.h"
#include "app/muxSetup.h"
#include "mux/multiMuxSocket.h"
#include "mux/muxMsgs.h"
#include "mux/telnetThread.h"
#include "operations/acquisition.h"

namespace pyrolog::data {
struct SaveGlobals;
}
namespace pyrolog::platform {
class TEvent;
}

namespace pyrolog::app {

class MainWindowLogic;

// The multiplexer dropped probe data (its overflow marker): the status bar says readings were lost.
inline constexpr uint32_t WM_MUX_DATA_DROPPED = 0x8032;

// The port setup's choice when it was multiplexers.
struct MuxChoice {
    std::vector<TMuxID> selected; // in the dialog's order
    bool port1Only = false;
};

inline constexpr const char* muxLostText =
    "Pyrolog has lost the network connection with the mux. If the problem persists, please "
    "contact your network administrator or Halvorn applications support.";

class WindowMuxes {
public:
    explicit WindowMuxes(MainWindowLogic& logic);
    ~WindowMuxes();
    WindowMuxes(const WindowMuxes&) = delete;
    WindowMuxes& operator=(const WindowMuxes&) = delete;

    // First showing: the [DefaultMuxes] entries that hold an address are connected (muxMode set);
    // true when there were any.
    bool connectDefaults();
    // The start-up connection: muxMode also when a local USB multiplexer server runs.
    void startupConnection();
    // OK with multiplexers in the port setup: a new set, waited for up to 2 s. False (and the
    // unconnected ones reported) when not all connected: the set is gone again.
    bool connectChosen(const MuxChoice& choice);
    // Stops every receive thread and frees the set (muxConnected cleared).
    void destroy();
    bool hasSet() const { return m_set != nullptr; }
    const mux::TMultiMuxSocket* set() const { return m_set.get(); }

    // --- opening and closing the ports (muxMode) ---
    // Waits up to 10 s for the connection, then switches the probe side to 230400 Bd. False (and
    // reported) when the multiplexers did not connect.
    bool beforeOpen();
    // Every port of every multiplexer, in order, for the session to connect.
    std::vector<acquisition::LinkDescription> portLinks() const;
    // After the threads started: their identification is awaited (10 s at most), the probe side
    // goes back to 115200 Bd and the threads are released.
    void afterStart(platform::TEvent& baudChange);
    void beforeClose();
    // Run/Reset: analog outputs off, probe power off and on, analog outputs back on.
    void powerCycle();
    // Closing the window: each multiplexer gets back the analog-output state it had.
    void restoreAnalog();

    // A window message of the multiplexers; false when it is none.
    bool onMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // --- what others show or use ---
    // "Connected to ..." for status panel 3; empty when no set is connected.
    std::string statusText() const;
    // Status panel 2: the multiplexers' own temperatures.
    std::string ambientText(bool serviceMode) const;
    MuxRateLimits rateLimits() const;
    void onRunStart();
    void onRunStop();
    // The recording header's multiplexer lines.
    void addRecordingLines(data::SaveGlobals& globals) const;
    // The address the console item opens: the first connected network multiplexer's.
    std::string consoleAddress() const;
    uint16_t consolePort() const { return m_endpoints.consolePort; }

private:
    void create(const std::vector<mux::TSocketInfo>& list, size_t wanted);
    mux::TMuxNotices notices();
    bool allConnected() const;
    bool waitConnected(uint32_t ms);
    // Sleeps `ms` while the window keeps drawing itself.
    void pause(uint32_t ms);
    std::string addresses() const;
    void reportUnconnected();
    void onConnected(bool usb);
    void onLost();
    // After a lost connection: the probes' threads end, the channels keep their readings, the
    // same multiplexers are connected again (up to 10 s) and the ports reopened. False (and
    // reported) when they do not connect.
    bool reconnect();
    void onOverload();
    void startVersionQueries();

    MainWindowLogic& m_logic;
    mux::TMuxEndpoints m_endpoints;
    // Every notice carries the generation of the set that sent it.
    uintptr_t m_generation = 0;
    size_t m_wanted = 0; // multiplexers that must be connected
    std::unique_ptr<mux::TMultiMuxSocket> m_set;
    std::unique_ptr<mux::TMux> m_mux;
    bool m_lostDialogUp = false;
    uint32_t m_lastBogdown = 0;
    mux::TMuxHeaderLines m_headerLines; // for the whole run of the program
    std::set<std::string> m_versionAsked;
    std::vector<std::unique_ptr<mux::TGetVersionThread>> m_versionThreads;
};

} // namespace pyrolog::app
