#pragma once
// The readings of a run whose program ended before they were saved: its channels' scratch files
// are still there, and are saved as a recording of their own.
#include <string>
#include <vector>

#include "core/dataPoint.h"

namespace pyrolog::data {

// The records of a scratch file in time order. The file is a ring that may have wrapped: it is
// read from the record after the newest one on.
std::vector<core::TDataPointV3> readScratchRecords(const std::string& path);

// Saves the scratch files as the channels of a recording under `headerPath`, one channel a file
// in their order, the time base from the records' own time stamps. False with the reason in
// `error` when nothing could be saved.
bool saveRecoveredRun(const std::vector<std::string>& scratchFiles, const std::string& headerPath,
                      std::string& error);

} // namespace pyrolog::data
