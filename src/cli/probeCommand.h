#pragma once
// pyrolog-cli probe PORT VERB: one probe's parameters, EEPROM image and calibration tables.
#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runProbeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void probeHelp(std::ostream& out);

} // namespace pyrolog::cli
