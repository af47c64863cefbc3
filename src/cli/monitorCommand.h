#pragma once
// pyrolog-cli ports and pyrolog-cli monitor: serial ports, and live readings of probes.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runPortsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void portsHelp(std::ostream& out);
int runMonitorCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void monitorHelp(std::ostream& out);

} // namespace pyrolog::cli
