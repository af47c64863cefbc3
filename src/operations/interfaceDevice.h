#pragma once
// The interface device before a probe (or alone on its port), as both front ends operate it: a
// probe of the session and the device's exchanges. Each call composes on the probe's port or
// asks the probe thread, and waits for the reply on the caller's thread; a call raises with a
// text naming the device's port when the device is not connected or does not answer.

#include <array>
#include <string>

#include "acquisition/probeRef.h"

namespace pyrolog::app {

class InterfaceDevice {
public:
    explicit InterfaceDevice(acquisition::ProbeRef probe) : m_probe(std::move(probe)) {}

    const acquisition::ProbeRef& probe() const { return m_probe; }
    // Something answers on the port: the probe runs, or only the interface device answers.
    bool answers() const;
    // An interface device was found on the port.
    bool present() const;

    void identify();
    // Sets the analog output to `ma` (the device takes whole hundredths).
    void sendAnalog(double ma);
    bool revert();
    bool setDefaults();
    std::string value(const std::string& key, bool discover = false);
    bool setValue(const std::string& key, const std::string& value);
    bool save();
    bool reset();

    // Asks for the device's three ambient temperatures (no wait); they arrive in ambients().
    void requestAmbients();
    // Asks and waits up to `timeoutMs` for them; raises when none arrive.
    std::array<double, 3> readAmbients(int timeoutMs = 5000);
    // The ambient temperatures last received (0 until some arrived).
    std::array<double, 3> ambients() const;

private:
    probe::TProbeComm& connection() const;

    acquisition::ProbeRef m_probe;
};

} // namespace pyrolog::app
