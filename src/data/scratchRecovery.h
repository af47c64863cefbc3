#pragma once
// The readings of a run whose program ended before they were saved: its channels' scratch files
// are still there, each with a description of its run beside it (the probe, its link and
// settings, the run's start and rate), and are saved as a recording of their own.
#include <cstdint>
#include <string>
#include <vector>

#include "core/dataPoint.h"

namespace pyrolog::data {

struct SaveChannel;

// Writes the description of a channel's run beside its scratch file (the channel's header section
// as a save writes it, its colours and probe settings, the run's milliseconds per point), and
// hands it to the buffer, which removes it with the scratch file. False when it could not be
// written (the readings are recorded all the same; recovery then knows less of them).
bool describeScratchRun(const SaveChannel& channel, float msPerPoint);

// The records of a scratch file in time order. The file is a ring that may have wrapped: it is
// read from the record after the newest one on.
std::vector<core::TDataPointV3> readScratchRecords(const std::string& path);

// One channel of a run that was never saved, as far as its description tells.
struct LeftChannel {
    std::string scratchFile;
    std::string description; // its path; empty when there is none
    std::string probe;       // the probe's description, or the scratch file's name
    std::string port;        // the link, when known
    uint64_t records = 0;
};

// The scratch files one ended process left in a folder.
struct LeftRun {
    long pid = 0;
    std::string started; // "yyyy-mm-dd hh:nn:ss" from a description; empty when none says
    std::vector<LeftChannel> channels;
};

// The runs that ended processes left unsaved in `dir`, oldest process first.
std::vector<LeftRun> leftRuns(const std::string& dir);
// Removes a run's scratch files and descriptions.
void discardLeftRun(const LeftRun& run);

// Saves the scratch files as the channels of a recording under `headerPath`: each channel as its
// description gives it (index, probe, link, settings, start), or without one as channel 0, 1...
// in their order; the time base from the description or the records' own time stamps. False with
// the reason in `error` when nothing could be saved.
bool saveRecoveredRun(const std::vector<std::string>& scratchFiles, const std::string& headerPath,
                      std::string& error);

} // namespace pyrolog::data
