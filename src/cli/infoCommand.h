#pragma once
// pyrolog-cli info: the figures of a saved recording.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void infoHelp(std::ostream& out);

} // namespace pyrolog::cli
