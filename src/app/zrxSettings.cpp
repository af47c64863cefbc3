/*
 * Keeps the editable key/value list of an interface device's configuration and builds the device
 * operations as self-contained jobs. Each job copies what it needs (keys, changed values or a
 * parsed number, plus the device's name and reference), so it can run on another thread. Its
 * ZrxOutcome carries values, errors and a status back, and apply merges the values into the list
 * on the window's thread. The key list comes from [ZRX] Keys in the configuration, with model and
 * log_start as the fallback.
 */
#include "app/zrxSettings.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

#include "app/enteredNumber.h"
#include "core/globals.h"
#include "core/prbConfig.h"

namespace pyrolog::app {

namespace {

const char* const keysSection = "ZRX";
const char* const keysName = "Keys";

// Splits on commas, trims each part, and drops empty and repeated keys while keeping the order
// first seen. Example: " a, b ,,a" gives {"a","b"}.
std::vector<std::string> splitKeys(const std::string& text) {
    std::vector<std::string> keys;
    for (const QString& part : QString::fromStdString(text).split(',', Qt::SkipEmptyParts)) {
        const std::string key = part.trimmed().toStdString();
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    return keys;
}

// A key name the tunnel can carry as one 'R' or 'W' argument.
bool validKeyName(const std::string& key) {
    return !key.empty() && key.size() <= 32 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

} // namespace

std::vector<std::string> defaultZrxKeys() {
    return {"model", "log_start"};
}

std::vector<std::string> configuredZrxKeys() {
    std::string text;
    // The default keys joined as "model,log_start" are the fallback when the configuration has no
    // [ZRX] Keys.
    for (const std::string& k : defaultZrxKeys())
        text += (text.empty() ? "" : ",") + k;
    return splitKeys(core::config().readString(keysSection, keysName, text));
}

void storeZrxKeys(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& k : keys)
        text += (text.empty() ? "" : ",") + k;
    core::config().writeString(keysSection, keysName, text);
}

ZrxSettings::ZrxSettings(const acquisition::ProbeRef& probe, std::vector<std::string> keys)
    : m_device(probe) {
    const auto snapshot = probe.snapshot();
    // Without a snapshot, or with an empty model, the device is named ZRX. The port is added only
    // when a snapshot exists.
    const std::string model = snapshot && !snapshot->model.empty() ? snapshot->model : "ZRX";
    m_title = model + " Configuration";
    m_deviceName = model + (snapshot ? " on " + snapshot->portName : std::string());
    // Keys go through addKey, so invalid or duplicate names from the caller are dropped; the error
    // text addKey returns is ignored here.
    for (std::string& k : keys)
        addKey(k);
}

bool ZrxSettings::present() const {
    return m_device.answers();
}

std::vector<std::string> ZrxSettings::keys() const {
    std::vector<std::string> out;
    for (const ZrxSetting& s : m_settings)
        out.push_back(s.key);
    return out;
}

void ZrxSettings::setValue(size_t row, const std::string& value) {
    // Rows out of range and read-only rows (the model) are ignored.
    if (row < m_settings.size() && !m_settings[row].readOnly) m_settings[row].value = value;
}

bool ZrxSettings::changed(size_t row) const {
    const ZrxSetting& s = m_settings.at(row);
    // A row never read from the device never counts as changed, whatever the operator typed.
    return s.known && s.value != s.deviceValue;
}

bool ZrxSettings::anyChanged() const {
    for (size_t i = 0; i < m_settings.size(); ++i)
        if (changed(i)) return true;
    return false;
}

std::string ZrxSettings::addKey(const std::string& key) {
    const std::string k = QString::fromStdString(key).trimmed().toStdString();
    if (!validKeyName(k))
        return "\"" + k + "\" is not a key name: use up to 32 letters, digits, '_', '-' or '.'.";
    for (const ZrxSetting& s : m_settings)
        if (s.key == k) return "The key \"" + k + "\" is already listed.";
    ZrxSetting s;
    s.key = k;
    // The model key is the device's identity, so setValue will not change it.
    s.readOnly = k == "model";
    m_settings.push_back(std::move(s));
    return {};
}

ZrxSettings::Job
ZrxSettings::deviceJob(std::function<void(InterfaceDevice&, ZrxOutcome&)> work) const {
    // The job holds the device's reference, not its connection: the connection is looked up when
    // the job starts and at each exchange, so a job that starts after a connection change finds
    // no device. The window keeps the connections from changing while a job runs.
    return [dev = m_device, device = m_deviceName, work = std::move(work)]() mutable {
        ZrxOutcome out;
        if (!dev.answers()) {
            out.errors.push_back(device + ": the interface device is not connected.");
            return out;
        }
        // An exception from work ends the job, but the values and errors it already put in out are
        // kept and returned.
        try {
            work(dev, out);
        } catch (const std::exception& e) {
            out.errors.push_back(device + ": " + e.what());
        }
        return out;
    };
}

namespace {

// Reads each key; a device that stops answering ends the reading (each further key would wait
// as long again).
void readKeys(InterfaceDevice& dev, const std::string& device, const std::vector<std::string>& keys,
              ZrxOutcome& out) {
    for (const std::string& key : keys) {
        try {
            out.values.emplace_back(key, dev.value(key, true));
        } catch (const std::exception& e) {
            const std::string why = e.what();
            out.errors.push_back(device + ", key \"" + key + "\": " + why);
            // Only a timeout message ends the loop. Any other error on a key is recorded and the
            // next key is still read.
            if (why.rfind("Timeout getting ZRX key", 0) == 0) {
                out.errors.push_back(device + " does not answer; the other keys were not read.");
                return;
            }
        }
    }
}

} // namespace

ZrxSettings::Job ZrxSettings::readJob() const {
    return deviceJob([keys = keys(), device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        readKeys(dev, device, keys, out);
        if (out.errors.empty()) out.status = "Settings read from " + device + ".";
    });
}

ZrxSettings::Job ZrxSettings::writeJob(bool save) const {
    // The changed values are copied now, on the window's thread, so edits made after this do not
    // reach a job that is already built.
    std::vector<std::pair<std::string, std::string>> changes;
    for (size_t i = 0; i < m_settings.size(); ++i)
        if (changed(i)) changes.emplace_back(m_settings[i].key, m_settings[i].value);
    return deviceJob([changes, save, device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        std::vector<std::string> written;
        // Each key is tried even after an earlier one fails. Only keys the device accepted are
        // read back below.
        for (const auto& [key, value] : changes) {
            try {
                if (dev.setValue(key, value))
                    written.push_back(key);
                else
                    out.errors.push_back(device + ", key \"" + key +
                                         "\": the device did not take the value \"" + value +
                                         "\".");
            } catch (const std::exception& e) {
                out.errors.push_back(device + ", key \"" + key + "\": " + e.what());
            }
        }
        // What the device holds now, as it reports it.
        readKeys(dev, device, written, out);
        // Any failed write or read-back skips both the store and the status, so a partly failed
        // write is never stored.
        if (!out.errors.empty()) return;
        if (save) {
            dev.save();
            out.saved = true;
            out.status = "Settings stored in " + device + ".";
        } else {
            // Example: two accepted keys without save give "2 setting(s) written to ZX-200 on COM3
            // (not stored).".
            out.status = std::to_string(written.size()) + " setting(s) written to " + device +
                         " (not stored).";
        }
    });
}

ZrxSettings::Job ZrxSettings::revertJob() const {
    return deviceJob([keys = keys(), device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        // A refusal is thrown so that deviceJob records it as an error naming the device, and the
        // keys are then not read.
        if (!dev.revert()) throw std::runtime_error("the device did not revert its settings.");
        readKeys(dev, device, keys, out);
        // Unlike readJob, the status is set even when some keys failed to read.
        out.status = device + " went back to its stored settings.";
    });
}

ZrxSettings::Job ZrxSettings::defaultsJob() const {
    return deviceJob([keys = keys(), device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        if (!dev.setDefaults()) throw std::runtime_error("the device did not load its defaults.");
        readKeys(dev, device, keys, out);
        out.status = device + " loaded its default settings (not stored).";
    });
}

ZrxSettings::Job ZrxSettings::resetJob() const {
    return deviceJob([device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        dev.reset();
        out.status = device + " was reset.";
    });
}

ZrxSettings::Job ZrxSettings::identifyJob() const {
    return deviceJob([device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        dev.identify();
        out.status = device + " was asked to show itself.";
    });
}

ZrxSettings::Job ZrxSettings::forceOutputJob(const std::string& milliamperes) const {
    // The text is checked here, on the caller's thread, so bad input throws before any job exists.
    // The job holds only the parsed value.
    const double ma = enteredNumber(milliamperes, "Analog Output (mA)", 0, maxOutputMa);
    return deviceJob([ma, device = m_deviceName](InterfaceDevice& dev, ZrxOutcome& out) {
        dev.sendAnalog(ma);
        // The value is shown with two decimals: 4 gives "4.00 mA".
        out.status = device + " drives its analog output at " +
                     QString::number(ma, 'f', 2).toStdString() + " mA.";
    });
}

void ZrxSettings::apply(const ZrxOutcome& outcome) {
    // Values for keys no longer in the list are ignored. A matching key's typed value is replaced
    // by what the device reported.
    for (const auto& [key, value] : outcome.values) {
        for (ZrxSetting& s : m_settings) {
            if (s.key != key) continue;
            s.deviceValue = value;
            s.value = value;
            s.known = true;
        }
    }
    // Once set, saved stays true for the life of this object.
    m_saved = m_saved || outcome.saved;
}

std::optional<std::array<double, 3>> ZrxSettings::temperatures() const {
    // With no probe there are no temperatures; otherwise the three ambient values are converted to
    // display units.
    if (!m_device.probe()) return std::nullopt;
    std::array<double, 3> t = m_device.ambients();
    for (double& v : t)
        v = core::toDisplayTemp(v);
    return t;
}

} // namespace pyrolog::app
