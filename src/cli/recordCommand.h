#pragma once
// pyrolog-cli record and pyrolog-cli info: a recording made without a window, and the figures of a
// saved recording.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runRecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void recordHelp(std::ostream& out);
int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void infoHelp(std::ostream& out);

} // namespace pyrolog::cli
