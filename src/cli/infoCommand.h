#pragma once
// pyrolog-cli info: the figures of a saved recording.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void infoHelp(std::ostream& out);

// Text from a file made safe for a terminal: control characters and DEL as \r, \n, \t or \xNN,
// and a backslash doubled.
std::string escapeControls(const std::string& text);

} // namespace pyrolog::cli
