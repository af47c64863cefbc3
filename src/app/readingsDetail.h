#pragma once
// The readings detail window's logic: every field of one probe's last reading and the packet
// counts of its link, refreshed by the window's tick until the probe goes away.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dataPoint.h"

namespace pyrolog::probe {
class TProbeComm;
class TThreadList;
} // namespace pyrolog::probe

namespace pyrolog::app {

inline constexpr const char* probeNotPresentMessage = "The selected probe is not present.";
inline constexpr const char* probeNotOnlineMessage = "The selected probe is not currently online.";
inline constexpr const char* monitorWindowErrorMessage =
    "An error occured while displaying the probe monitor window.  Make sure the probe is online "
    "and then try again.";
inline constexpr const char* probeGoneText = "The probe is no longer connected.";

// One look at a probe thread: its last values and its link's counters.
struct TReadingsSnapshot {
    core::TDataPointV3 reading;
    double temperature = 0, current = 0, current2 = 0, rawReal1 = 0, rawReal2 = 0;
    uint32_t readingTime = 0;
    std::string state;
    int64_t appPackets = 0, appErrors = 0, appNoise = 0, monPackets = 0, monErrors = 0, bytes = 0;
    int64_t overruns = 0, decodeErrors = 0;
};

// What the window needs of a probe thread.
class TReadingsSource {
public:
    virtual ~TReadingsSource() = default;
    virtual std::string name() const = 0;
    // False once the probe thread is gone (a connection change); it never comes back.
    virtual bool present() const = 0;
    virtual TReadingsSnapshot snapshot() const = 0;
};

// "" when the window may open for probe thread `index`, else the message for the user.
std::string readingsDetailRefusal(const probe::TThreadList& threads, int index);
// The registry index of a probe thread, -1 when it is not listed.
int threadIndexOf(const probe::TThreadList& threads, const probe::TProbeComm* thread);
// Probe thread `index` as a source; it keeps the registry, not the thread, and looks the thread
// up at every use.
std::unique_ptr<TReadingsSource> readingsDetailSource(probe::TThreadList& threads, int index);

class TReadingsDetail {
public:
    explicit TReadingsDetail(std::unique_ptr<TReadingsSource> source);

    std::string title() const;
    static const std::vector<std::string>& captions();
    // The tick: true when the values were refreshed. Once the probe is gone the values keep
    // what was last seen and the status says so.
    bool refresh(bool fahrenheit);
    const std::vector<std::string>& values() const { return m_values; }
    const std::string& status() const { return m_status; }
    bool gone() const { return m_gone; }

private:
    std::unique_ptr<TReadingsSource> m_source;
    std::vector<std::string> m_values;
    std::string m_status;
    bool m_gone = false;
};

} // namespace pyrolog::app
