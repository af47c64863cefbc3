#pragma once
// File helpers of the recordings: unique temporary names, copies with progress, name parts.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pyrolog::data {

// Makes a new empty file in `dir` whose name starts with `prefix` and is unique to this process;
// returns its path, or "" when none could be made.
std::string makeUniqueFile(const std::string& dir, const std::string& prefix);

// Copies `from` to `to` in chunks; `progress` gets the bytes copied so far and returns false to
// cancel. On failure returns false with the system's reason in `error` (empty when cancelled)
// and removes a partial target.
bool copyFileWithProgress(const std::string& from, const std::string& to,
                          const std::function<bool(uint64_t)>& progress, std::string& error,
                          bool& cancelled);

// Removes from `dir` the scratch files ("Probe 1 data.<pid>.bin", "<identity>_data.<pid>.bin",
// "no probe <n>.<pid>.bin"), the descriptions of their runs beside them (".ini" in place of
// ".bin") and temporary files ("<name>.<pid>.<n>.tmp") that processes which have ended left
// behind (a killed run). Files of running processes are kept. Returns the paths removed.
std::vector<std::string> removeStaleScratchFiles(const std::string& dir);
// The same for the temporary files only: the readings of a run that was never saved stay.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& dir);
// The process that made a scratch file, a description or a temporary file (by its name), or 0.
long scratchOwner(const std::string& path);
// The description of a scratch file's run: the same name with ".ini" for ".bin".
std::string scratchDescriptionPath(const std::string& scratchPath);
// The scratch files (".bin", not empty) of those in `dir`, sorted by name: the readings of a run
// that was never saved.
std::vector<std::string> staleScratchFiles(const std::string& dir);

// The last component of a path written on any system ("C:\data\x 0.bin" gives "x 0.bin").
std::string fileNamePart(const std::string& path);

// Text usable inside a file name: path separators and control characters become "_".
std::string safeFileNamePart(const std::string& text);

} // namespace pyrolog::data
