#pragma once
// pyrolog-cli plot: a recording drawn as the window's graph shows it, into PNG, SVG or PDF.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runPlotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void plotHelp(std::ostream& out);

} // namespace pyrolog::cli
