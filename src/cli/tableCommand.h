#pragma once
// pyrolog-cli table: inspect lookup-table files and encipher or decipher them.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runTableCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void tableHelp(std::ostream& out);

} // namespace pyrolog::cli
