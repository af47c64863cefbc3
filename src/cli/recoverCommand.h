#pragma once
// pyrolog-cli recover: the readings of runs whose program ended before they were saved (a killed
// process, a save that failed), listed, saved as recordings or discarded.

#include <iosfwd>
#include <string>
#include <vector>

namespace pyrolog::cli {

int runRecoverCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void recoverHelp(std::ostream& out);

// For the commands that record: removes the temporary files ended processes left in the program
// folder and says on `err` when unsaved runs wait there for `pyrolog-cli recover`.
void noticeLeftRuns(std::ostream& err);

// The lines that tell where the readings of `scratchFiles` are kept and how to save them.
std::string keptReadingsText(const std::vector<std::string>& scratchFiles);

} // namespace pyrolog::cli
