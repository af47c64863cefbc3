#pragma once
// pyrolog-cli formula: parse a virtual-probe formula, show how it groups and what it gives.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runFormulaCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void formulaHelp(std::ostream& out);

} // namespace pyrolog::cli
