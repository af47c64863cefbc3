#pragma once
// pyrolog-cli mux: finding multiplexers, their console and their version banner.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runMuxCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void muxHelp(std::ostream& out);

} // namespace pyrolog::cli
