#pragma once
// pyrolog-cli record: a recording made without a window.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runRecordCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void recordHelp(std::ostream& out);

} // namespace pyrolog::cli
