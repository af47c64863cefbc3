/*
 * Wraps prb.ini for use from any thread: every TConfig method takes m_critSection before it
 * touches the ini file or the cached port list and application name. The port list caches the
 * [Ports] keys in upper case, and logicalNameFor hands out COM names for device paths in
 * [PortDevices]. readProcessFlags copies settings into the process flags, and config() builds the
 * single instance lazily in the program folder.
 */
#include "core/prbConfig.h"

#include "core/exUtils.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/globals.h"

namespace pyrolog::core {

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Returns the text before '=' with trailing blanks removed, or the whole line when there is no
// '='; "com3 =Active" gives "com3".
std::string keyOfLine(const std::string& line) {
    const size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
        key.pop_back();
    return key;
}

} // namespace

// "com12" gives 12, while "COM" and "COM1a" give -1; the prefix is matched without regard to case.
int comPortNumber(const std::string& name) {
    if (name.size() < 4 || upper(name.substr(0, 3)) != "COM") return -1;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        // Checking before multiplying keeps n within int: past 100000 the name is rejected.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 100000) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

TConfig::TConfig(const std::string& dir) : m_iniFile(dir + "/prb.ini") {
    std::lock_guard g(m_critSection);
    // A value that cannot be used reads as its default; the event log says which and where.
    m_iniFile.setWarningHandler([](const std::string& message) { logEvent(message); });
    const auto sections = m_iniFile.ReadSections();
    // Names are cached in upper case, so "com3" in the file still matches portConfigured(3).
    for (const auto& line : m_iniFile.ReadSectionValues("Ports"))
        m_ports.push_back(upper(keyOfLine(line)));
    // An ini file with no sections receives the default application name, which also creates the
    // file.
    if (sections.empty()) m_iniFile.WriteString("Global", "DSPApplicationName", "app.hex");
    m_appName = m_iniFile.ReadString("Global", "DSPApplicationName", "app.hex");
}

// Each wrapper holds the lock for a single ini call, so no two threads work on the file at once.
bool TConfig::readBool(const std::string& s, const std::string& n, bool def) {
    std::lock_guard g(m_critSection);
    return m_iniFile.ReadBool(s, n, def);
}
int TConfig::readInteger(const std::string& s, const std::string& n, int def) {
    std::lock_guard g(m_critSection);
    return m_iniFile.ReadInteger(s, n, def);
}
std::string TConfig::readString(const std::string& s, const std::string& n,
                                const std::string& def) {
    std::lock_guard g(m_critSection);
    return m_iniFile.ReadString(s, n, def);
}
double TConfig::readFloat(const std::string& s, const std::string& n, double def) {
    std::lock_guard g(m_critSection);
    return m_iniFile.ReadFloat(s, n, def);
}
bool TConfig::writeBool(const std::string& s, const std::string& n, bool v) {
    std::lock_guard g(m_critSection);
    return m_iniFile.WriteBool(s, n, v);
}
bool TConfig::WriteInteger(const std::string& s, const std::string& n, int v) {
    std::lock_guard g(m_critSection);
    return m_iniFile.WriteInteger(s, n, v);
}
bool TConfig::writeString(const std::string& s, const std::string& n, const std::string& v) {
    std::lock_guard g(m_critSection);
    return m_iniFile.WriteString(s, n, v);
}
bool TConfig::writeFloat(const std::string& s, const std::string& n, double v) {
    std::lock_guard g(m_critSection);
    return m_iniFile.WriteFloat(s, n, v);
}
std::vector<std::string> TConfig::ReadSectionValues(const std::string& s) {
    std::lock_guard g(m_critSection);
    return m_iniFile.ReadSectionValues(s);
}
bool TConfig::ValueExists(const std::string& s, const std::string& n) {
    std::lock_guard g(m_critSection);
    return m_iniFile.ValueExists(s, n);
}
bool TConfig::DeleteKey(const std::string& s, const std::string& n) {
    std::lock_guard g(m_critSection);
    return m_iniFile.DeleteKey(s, n);
}
bool TConfig::EraseSection(const std::string& s) {
    std::lock_guard g(m_critSection);
    return m_iniFile.EraseSection(s);
}

void TConfig::AddPort(const std::string& name) {
    std::lock_guard g(m_critSection);
    // The key is written as given but cached upper-cased, matching what the constructor would read
    // back.
    m_iniFile.WriteString("Ports", name, "Active");
    m_ports.push_back(upper(name));
}

void TConfig::ClearPorts() {
    std::lock_guard g(m_critSection);
    m_iniFile.EraseSection("Ports");
    m_ports.clear();
}

// Compares against the upper-case cache, so the case used in the file does not matter.
bool TConfig::portConfigured(int n) {
    std::lock_guard g(m_critSection);
    const std::string name = "COM" + std::to_string(n);
    return std::find(m_ports.begin(), m_ports.end(), name) != m_ports.end();
}

std::vector<std::string> TConfig::ports() {
    std::lock_guard g(m_critSection);
    return m_ports;
}

void TConfig::setAppName(const std::string& name) {
    std::lock_guard g(m_critSection);
    m_appName = name;
    m_iniFile.WriteString("Global", "DSPApplicationName", name);
}

std::string TConfig::appName() {
    std::lock_guard g(m_critSection);
    return m_appName;
}

std::string TConfig::portDevice(const std::string& logicalName) {
    std::lock_guard g(m_critSection);
    // Without an entry, the logical name serves as its own device.
    std::string device = m_iniFile.ReadString("PortDevices", logicalName, logicalName);
#ifndef _WIN32
    // The serial layer would look for a bare name under /dev/, whatever the user meant by it.
    if (device != logicalName && !isDevicePath(device)) {
        logEvent("\"" + m_iniFile.FileName() + "\": [PortDevices] " + logicalName + "=" + device +
                 " is not a valid value (not a device path such as /dev/" + device + "); " +
                 logicalName + " is left without a device.");
        return logicalName;
    }
#endif
    return device;
}

bool isDevicePath(const std::string& device) {
#ifdef _WIN32
    return !device.empty();
#else
    return !device.empty() && device.front() == '/';
#endif
}

void TConfig::setPortDevice(const std::string& logicalName, const std::string& devicePath) {
    std::lock_guard g(m_critSection);
    // Keys are stored upper-cased so that the COM names found by logicalNameFor match them.
    m_iniFile.WriteString("PortDevices", upper(logicalName), devicePath);
}

std::string TConfig::logicalNameFor(const std::string& devicePath) {
    std::lock_guard g(m_critSection);
    std::set<int> used;
    for (const auto& line : m_iniFile.ReadSectionValues("PortDevices")) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = keyOfLine(line);
        std::string value = line.substr(eq + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.erase(0, 1);
        // A device that already has a mapping gets its existing key, upper-cased.
        if (value == devicePath) return upper(key);
        // Records each COM number already taken, so that a new name cannot clash with it.
        if (int n = comPortNumber(key); n >= 0) used.insert(n);
    }
    // A device that already carries a COM name (Windows) keeps it.
    const std::string base = devicePath.substr(devicePath.find_last_of("/\\") + 1);
    int n = comPortNumber(base);
    // "/dev/ttyUSB0" gives -1, and "COM4" with COM4 already taken is also rejected; both fall back
    // to the smallest free number starting from 1.
    if (n < 0 || used.count(n)) {
        n = 1;
        while (used.count(n))
            ++n;
    }
    const std::string name = "COM" + std::to_string(n);
    // The new mapping is saved, so a second call with the same device returns the same name.
    m_iniFile.WriteString("PortDevices", name, devicePath);
    return name;
}

bool TConfig::dontAskAboutRateChange() {
    std::lock_guard g(m_critSection);
    return m_iniFile.ReadInteger("Main", "DontAskAboutRateChange", 0) != 0;
}

void readProcessFlags(TConfig& cfg, bool advancedFromCommandLine) {
    auto& g = globals();
    g.hasAnalog = cfg.readBool("Main", "HasAnalog", true);
    g.warnOnReboot = cfg.readBool("Main", "WarnOnReboot", true);
    // An advanced mode set on the command line is not overridden from the file.
    if (!advancedFromCommandLine) g.advancedMode = cfg.readBool("Main", "AdvancedMode", false);
    g.allowNegative = cfg.readBool("Main", "allowNegative", false);
    g.modbusOnExit = cfg.readBool("Global", "ModbusOnExit", true);
    g.serviceMode = cfg.readBool("Global", "ServiceMode", false);
    // Service mode forces advanced mode; otherwise [Global] AdvancedMode can only switch it on,
    // never off.
    if (g.serviceMode)
        g.advancedMode = true;
    else if (!g.advancedMode)
        g.advancedMode = cfg.readBool("Global", "AdvancedMode", false);
    g.dontAskAboutRateChange = cfg.dontAskAboutRateChange();
    // FeatureRecords defaults to false, so feature records stay off unless it is set.
    g.noFeatureRecords = !cfg.readBool("Global", "FeatureRecords", false);
}

TConfig& config() {
    // Built on first call from globals().exeDir, which globals() fills on its own first call.
    static TConfig instance(globals().exeDir);
    return instance;
}

} // namespace pyrolog::core
