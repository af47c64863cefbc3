#pragma once
// The readings detail window's logic: every field of one probe's last reading and the packet
// counts of its link, refreshed by the window's tick until the probe goes away.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/probeRef.h"
#include "operations/probeReadings.h"

namespace pyrolog::app {

inline constexpr const char* probeNotPresentMessage = "The selected probe is not present.";
inline constexpr const char* probeNotOnlineMessage = "The selected probe is not currently online.";
inline constexpr const char* monitorWindowErrorMessage =
    "An error occured while displaying the probe monitor window.  Make sure the probe is online "
    "and then try again.";
inline constexpr const char* probeGoneText = "The probe is no longer connected.";

// What the window needs of a probe.
class ReadingsSource {
public:
    virtual ~ReadingsSource() = default;
    virtual std::string name() const = 0;
    // False once the probe is gone (a connection change); it never comes back.
    virtual bool present() const = 0;
    virtual ReadingsSnapshot snapshot() const = 0;
};

// "" when the window may open for the probe, else the message for the user.
std::string readingsDetailRefusal(const acquisition::ProbeRef& probe);
// The probe as a source; it keeps the reference and looks the probe up at every use.
std::unique_ptr<ReadingsSource> readingsDetailSource(const acquisition::ProbeRef& probe);

class ReadingsDetail {
public:
    explicit ReadingsDetail(std::unique_ptr<ReadingsSource> source);

    std::string title() const;
    static const std::vector<std::string>& captions();
    // The tick: true when the values were refreshed. Once the probe is gone the values keep
    // what was last seen and the status says so.
    bool refresh(bool fahrenheit);
    const std::vector<std::string>& values() const { return m_values; }
    const std::string& status() const { return m_status; }
    bool gone() const { return m_gone; }

private:
    std::unique_ptr<ReadingsSource> m_source;
    std::vector<std::string> m_values;
    std::string m_status;
    bool m_gone = false;
};

} // namespace pyrolog::app
