#pragma once
// pyrolog-cli firmware-info FILE and firmware PORT FILE: firmware files and their programming.
#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runFirmwareInfoCommand(const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err);
void firmwareInfoHelp(std::ostream& out);
int runFirmwareCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void firmwareHelp(std::ostream& out);

} // namespace pyrolog::cli
