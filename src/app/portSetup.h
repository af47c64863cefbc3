#pragma once
// The serial page of the port setup: which serial links this computer has, under their logical
// names COMn, and the choice stored in [Ports].

#include <string>
#include <vector>

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::app {

struct ComPort {
    std::string name;   // logical name, "COM3"
    std::string device; // what is opened ("/dev/ttyUSB0"; the name itself where devices are COMn)
    bool present = false;
    bool checked = false; // configured in [Ports]
};

// The serial devices the system lists.
std::vector<std::string> systemSerialDevices();

// The COM list, ordered by number: every configured port (ticked, also when unplugged), every
// device the system lists (under a stable logical name, given on first sight), and every device
// named in [PortDevices] that exists although the system does not list it (pseudo-terminals and
// symlinks of stand-in probes).
std::vector<ComPort> comPortList(core::TConfig& cfg, const std::vector<std::string>& devices);

// OK on the serial page: "" after [Ports] was rewritten with the ticked names, else the message
// for the user (nothing changed).
std::string applyComPorts(core::TConfig& cfg, const std::vector<std::string>& tickedNames);

// How a port reads in the list: the logical name, and the device when it is named otherwise.
std::string comPortText(const ComPort& port);

} // namespace pyrolog::app
