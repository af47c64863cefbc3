#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "params/prbParams.h"

namespace pyrolog::probe {

enum TCommStatusCode : uint8_t {
    csInvalid = 0,
    csConnecting = 1,
    csNoProbe = 2,
    csProbePresent = 3,
    csDownloading = 4,
    csRunning = 5,
    csPaused = 6,
    csUploading = 7,
    csError = 8,
    csBadDownloadFile = 9,
    csZRx = 10,
};
const char* stateText(TCommStatusCode state);

// Why a probe's parameter record was handed on: read from the probe, or stored into it.
enum TCallbackReason { rLoadParams = 0, rSaveParams = 1 };

// One probe as the rest of the program sees it: its identity, state and parameter record at one
// moment. The probe's thread makes a new one whenever one of them changes (each state change,
// each identification, store, rate change or feature read) and replaces the published one whole;
// a reader keeps the one it took for as long as it likes, on any thread, without a lock.
struct ProbeSnapshot {
    std::string portName;    // the logical name: "COM3" (formulas, settings, graph channels)
    std::string link;        // where it answers: "COM3", or "COM0@127.0.0.2" behind a multiplexer
    std::string displayName; // as windows name it: the port, or the multiplexer's address
    int channel = 0;         // the probe's graph and recording channel
    std::string serial;      // empty until the probe is identified
    std::string model;       // the interface device's model, empty without one
    bool zrx = false;        // only an interface device answers (or one sits before the probe)
    TCommStatusCode state = csConnecting;
    int connectCount = 0; // how often the probe was found since the thread started
    // Outages: times without readings from a probe that was sending them (a dropped link, a
    // probe that fell silent or lost its power). Counted since the thread started, the current
    // one included; the lengths are those of the outages that ended.
    int outages = 0;
    uint64_t outageMs = 0;
    uint32_t lastOutageMs = 0;
    // While an outage lasts: the wall-clock time (ms since 1970) of the last reading before it;
    // 0 while readings come.
    int64_t lostSinceMs = 0;
    // The probe's parameters as it holds them; never null, never changed once published.
    std::shared_ptr<const params::TProbeParams> params;

    // The probe's name where one is needed: its serial number once known, else its port.
    const std::string& id() const { return serial.empty() ? portName : serial; }
    bool online() const { return state == csRunning; }
    bool lost() const { return lostSinceMs != 0; }
    // Graph readings per reading of this probe (0 while the probe has no rate).
    double rateRatio() const {
        const double rate = params->FuserRate;
        return rate > 0 ? params::TProbeParams::graphUserRate() / rate : 0;
    }
};

using ProbeSnapshotPtr = std::shared_ptr<const ProbeSnapshot>;

// Window messages a probe thread posts to the main window (wParam = channel) and to a requester.
inline constexpr uint32_t WM_PROBE_RUNNING = 0x800E;
inline constexpr uint32_t WM_PROBE_DETECT_FAILED = 0x8012;
inline constexpr uint32_t WM_PROBE_PROGRESS = 0x8019; // wParam = percent, lParam = the thread

} // namespace pyrolog::probe
