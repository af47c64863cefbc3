#pragma once
// pyrolog-cli export: a saved recording as ASCII text.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void exportHelp(std::ostream& out);

} // namespace pyrolog::cli
