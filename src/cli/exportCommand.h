#pragma once
// pyrolog-cli export: a saved recording as ASCII text.

#include <iosfwd>
#include <string>
#include <vector>

#include "data/asciiExport.h"

namespace pyrolog::cli {

int runExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void exportHelp(std::ostream& out);

// "--columns T,I,...": the columns chosen (EUsageError for an unknown one).
void parseExportColumns(const std::string& list, data::TExportOptions& options);
// Degrees Celsius unless asked otherwise, "." in numbers under any locale.
data::TExportEnvironment cliExportEnvironment();
// "--separator tab|comma|fixed".
data::TExportFormat exportSeparator(const std::string& text);

} // namespace pyrolog::cli
