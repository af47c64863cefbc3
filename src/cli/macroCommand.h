#pragma once
// pyrolog-cli macro: record-and-pause cycles with automatic export, without a window.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runMacroCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void macroHelp(std::ostream& out);

} // namespace pyrolog::cli
