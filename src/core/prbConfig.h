#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/iniFileEx.h"

namespace pyrolog::core {

// The configuration store over prb.ini. Every operation but AddPort and ClearPorts holds the
// store's lock for its whole duration, so any thread may call it; those two are main-thread only.
//
// Probe links keep the logical names "COM" + number everywhere (settings, formulas, multiplexer
// channels, scratch files). On systems whose serial devices are not named so, section [PortDevices]
// maps each logical name to a device path ("COM3=/dev/ttyUSB0").
class TConfig {
public:
    // Opens prb.ini in `dir` and, when the file has no sections yet, writes the application name.
    explicit TConfig(const std::string& dir);

    bool readBool(const std::string& section, const std::string& name, bool def);
    int readInteger(const std::string& section, const std::string& name, int def);
    std::string readString(const std::string& section, const std::string& name,
                           const std::string& def);
    double readFloat(const std::string& section, const std::string& name, double def);
    bool writeBool(const std::string& section, const std::string& name, bool value);
    bool WriteInteger(const std::string& section, const std::string& name, int value);
    bool writeString(const std::string& section, const std::string& name, const std::string& value);
    bool writeFloat(const std::string& section, const std::string& name, double value);

    std::vector<std::string> ReadSectionValues(const std::string& section);
    bool ValueExists(const std::string& section, const std::string& name);
    bool DeleteKey(const std::string& section, const std::string& name);
    bool EraseSection(const std::string& section);

    void AddPort(const std::string& name);
    void ClearPorts();
    bool portConfigured(int n);
    std::vector<std::string> ports();

    void setAppName(const std::string& name);
    std::string appName();

    // For callers that read or write a whole settings block; bracket the work with lock/unlock.
    platform::TIniFileEx& getIniFile() { return m_iniFile; }
    void lock() { m_critSection.lock(); }
    void unlock() { m_critSection.unlock(); }
    void Update() {}

    // Device path of a logical port name: [PortDevices] entry, else the name itself (Windows).
    // An entry that is no device path (a bare "ttyUSB0") is said in the event log and left out.
    std::string portDevice(const std::string& logicalName);
    void setPortDevice(const std::string& logicalName, const std::string& devicePath);
    // The logical name of a device: its [PortDevices] entry, or a new one with the lowest free
    // number (numbers start at 1; a device named "COMn" keeps its own number).
    std::string logicalNameFor(const std::string& devicePath);

    // [Main] DontAskAboutRateChange as it stands in the file now.
    bool dontAskAboutRateChange();

private:
    std::recursive_mutex m_critSection;
    platform::TIniFileEx m_iniFile;
    std::string m_appName;
    std::vector<std::string> m_ports;
};

// The process's store over prb.ini in the program folder, made on first use.
TConfig& config();

// The process flags kept in prb.ini (HasAnalog, WarnOnReboot, AdvancedMode, allowNegative,
// ModbusOnExit, ServiceMode, DontAskAboutRateChange, FeatureRecords), read into globals(). Every
// front end reads them through here, so that the window and pyrolog-cli treat probes alike.
// advancedFromCommandLine: advanced mode was asked for on the command line and stays on.
void readProcessFlags(TConfig& cfg, bool advancedFromCommandLine);

// Whether a serial device is named so that it is opened as meant: an absolute path on systems
// whose devices are files (a bare name would be looked for under /dev/), any name on Windows.
bool isDevicePath(const std::string& device);

// "COM12" -> 12; -1 when the name is not "COM" + a decimal number.
int comPortNumber(const std::string& name);

} // namespace pyrolog::core
