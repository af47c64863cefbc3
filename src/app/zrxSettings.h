#pragma once
// The interface device's configuration window, without its widgets: the device's keys and
// values as an editable list, and the device operations (read, write, store, revert, defaults,
// reset, identify, forced analog output) as jobs that run off the window's thread, because each
// may block for seconds. A job copies what it needs; its outcome is taken in on the window's
// thread.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/interfaceDevice.h"

namespace pyrolog::app {

struct ZrxSetting {
    std::string key;
    std::string value;       // as the operator has it
    std::string deviceValue; // as last read from the device
    bool known = false;      // read from the device at least once
    bool readOnly = false;   // the device's identity
};

// What a device job came to.
struct ZrxOutcome {
    std::vector<std::pair<std::string, std::string>> values; // keys read, with their values
    std::vector<std::string> errors;                         // each names device and key
    std::string status;                                      // what went well
    bool saved = false;                                      // the device stored its settings
};

// The keys the window shows unless told otherwise.
std::vector<std::string> defaultZrxKeys();
// The keys as kept in the configuration ([ZRX] Keys, comma separated), and storing them.
std::vector<std::string> configuredZrxKeys();
void storeZrxKeys(const std::vector<std::string>& keys);

class ZrxSettings {
public:
    using Job = std::function<ZrxOutcome()>;
    static constexpr double maxOutputMa = 20.0;

    ZrxSettings(const acquisition::ProbeRef& probe, std::vector<std::string> keys);

    // The device's model text + " Configuration".
    const std::string& title() const { return m_title; }
    // "ZX-200 on COM3": how messages name the device.
    const std::string& deviceName() const { return m_deviceName; }
    bool present() const;

    const std::vector<ZrxSetting>& settings() const { return m_settings; }
    std::vector<std::string> keys() const;
    void setValue(size_t row, const std::string& value);
    bool changed(size_t row) const;
    bool anyChanged() const;
    // Adds a key to the list (read with the next read job). An error text, or empty.
    std::string addKey(const std::string& key);
    // True once the device stored settings while the window was open.
    bool saved() const { return m_saved; }

    // The jobs; each may run on any thread. A device that is gone gives an outcome with an error.
    Job readJob() const;
    // Writes every changed value; with `save` the device then stores its settings, unless a write
    // failed.
    Job writeJob(bool save) const;
    Job revertJob() const;
    Job defaultsJob() const;
    Job resetJob() const;
    Job identifyJob() const;
    // The forced output in milliamperes; throws std::invalid_argument with the message for text
    // that is not a number from 0 to 20.
    Job forceOutputJob(const std::string& milliamperes) const;

    // Takes a job's outcome in (window's thread).
    void apply(const ZrxOutcome& outcome);

    // The device's three temperatures in display units, as last received from it.
    std::optional<std::array<double, 3>> temperatures() const;

private:
    Job deviceJob(std::function<void(InterfaceDevice&, ZrxOutcome&)> work) const;
    InterfaceDevice m_device;
    std::string m_title, m_deviceName;
    std::vector<ZrxSetting> m_settings;
    bool m_saved = false;
};

} // namespace pyrolog::app
