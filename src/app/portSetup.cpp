/*
 * Builds the serial page's port list by merging three sources keyed by COM number: devices the
 * system lists, existing devices named in [PortDevices], and ports configured in [Ports]. A
 * std::map keeps them ordered by number and merges repeats, so a listed device that is also
 * configured becomes one ticked entry. applyComPorts rewrites [Ports], and comPortText formats an
 * entry.
 */
#include "app/portSetup.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "core/prbConfig.h"

namespace pyrolog::app {

namespace {

// Trims any whitespace at both ends.
std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    return s.substr(b);
}

} // namespace

std::vector<std::string> systemSerialDevices() {
    std::vector<std::string> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back(info.systemLocation().toStdString());
    return out;
}

std::vector<ComPort> comPortList(core::TConfig& cfg, const std::vector<std::string>& devices) {
    std::map<int, ComPort> byNumber;
    // Names with a negative comPortNumber are skipped; every entry is named "COM<n>" from its
    // number, whatever the spelling it came with.
    auto entry = [&](const std::string& name) -> ComPort* {
        const int n = core::comPortNumber(name);
        if (n < 0) return nullptr;
        ComPort& p = byNumber[n];
        p.name = "COM" + std::to_string(n);
        return &p;
    };
    for (const std::string& device : devices)
        if (ComPort* p = entry(cfg.logicalNameFor(device))) {
            p->device = device;
            p->present = true;
        }
    // A later [PortDevices] line for the same number overwrites the device taken from the system
    // list.
    for (const std::string& line : cfg.ReadSectionValues("PortDevices")) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trimmed(line.substr(0, eq));
        const std::string device = trimmed(line.substr(eq + 1));
        std::error_code ec;
        // exists() follows a symlink: a link left behind by a stand-in that is gone does not count.
        if (device.empty() || !std::filesystem::exists(device, ec)) continue;
        if (ComPort* p = entry(name)) {
            p->device = device;
            p->present = true;
        }
    }
    // Configured ports are ticked even when absent; portDevice supplies a device only when no
    // other source did, and present stays false then.
    for (const std::string& name : cfg.ports())
        if (ComPort* p = entry(name)) {
            p->checked = true;
            if (p->device.empty()) p->device = cfg.portDevice(p->name);
        }
    std::vector<ComPort> out;
    for (auto& [n, p] : byNumber)
        out.push_back(std::move(p));
    return out;
}

std::string applyComPorts(core::TConfig& cfg, const std::vector<std::string>& tickedNames) {
    // With nothing ticked, [Ports] keeps its old contents.
    if (tickedNames.empty()) return "Please select one or more COM ports.";
    cfg.ClearPorts();
    for (const std::string& name : tickedNames)
        cfg.AddPort(name);
    return {};
}

std::string comPortText(const ComPort& port) {
    if (port.device.empty() || port.device == port.name) return port.name;
    return port.name + "  (" + port.device + ")";
}

} // namespace pyrolog::app
