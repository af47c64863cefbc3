#pragma once
// ASCII export of recordings: one text row per record position, a time stamp first, then the
// chosen columns of every channel that holds records; fixed width, tab or comma separated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/DataBuffer.h"

namespace pyrolog::core {
class TConfig;
}

namespace pyrolog::data {

struct OpenedRecording;

enum TExportFormat : uint8_t { xfFixedWidth = 0, xfTabSep = 1, xfCommaSep = 2 };

// What an export writes. All but the last two are kept in section "export" of prb.ini.
struct TExportOptions {
    bool T = true;           // temperature columns
    bool I = true;           // current columns
    bool P = false;          // peak column
    bool V = false;          // mean and standard deviation columns
    bool TA2 = false;        // electronics (ambient) temperature
    bool E = false;          // emissivity
    bool CAL = false;        // calibration factor
    bool TX = false;         // transmission factor
    bool OFF = false;        // current offset
    bool annotation = false; // the annotation text before the header
    bool startTime = false;  // the recording's start and stop time before the header
    TExportFormat FormatStyle = xfTabSep;
    int ExportRange = 0; // 0 all data, 1 the graph window
    // Not stored: on when the program starts, absolute time off.
    bool repeatPeakVar = true;
    bool absoluteTime = false;
};

// Reads the [export] keys; when "T" is missing the defaults are written first.
TExportOptions loadExportOptions(core::TConfig& config);
void saveExportOptions(core::TConfig& config, const TExportOptions& options);

// How values are shown: unit, mode flags and the decimal separator of the user's locale.
struct TExportEnvironment {
    bool fahrenheit = false;
    bool advancedMode = false;
    bool allowNegative = false;
    char decimalSeparator = '.';
    std::string annotation; // written as it stands with the "annotation" option
    // The process flags and the system locale.
    static TExportEnvironment current();
};

// One channel as the export sees it; channels without records are left out.
struct ExportChannel {
    std::string identity;
    const TDiskDataBuffer* buffer = nullptr; // not owned
};

// The channel identity of headers: the probe description; else the buffer's probe identity for a
// channel with a probe; else "Virtual" + number for a virtual channel; else "?" + index.
std::string exportIdentity(const std::string& probeDesc, bool hasProbe, const std::string& probeId,
                           bool isVirtual, int virtualId, int index);

// The channels of an opened recording, in the recording's order.
std::vector<ExportChannel> exportChannels(OpenedRecording& recording);

struct TExportRange {
    uint32_t first = 0;
    std::optional<uint32_t> last; // none: to the end
};

// The records on screen: from the left record to min(present, left + displayed) - 1. A window
// that ends at record 0 is that one record, not the whole recording.
TExportRange graphWindowRange(int64_t leftPoint, int64_t pointsDisplayed, int64_t pointsPresent);

struct TExportRequest {
    std::string fileName;
    // Time stamp of the run's first reading: relative times count from it.
    uint32_t startTimeStamp = 0;
    // Rows go to the end of an existing file without preamble or header (timed recordings).
    bool append = false;
    TExportRange range;
    TExportFormat format = xfTabSep;
};

struct TExportResult {
    bool written = false; // false: no channel holds records in the range
    uint64_t rows = 0;
    // Records that could not be read (a damaged data file), one text per channel and range;
    // their cells read "FALSE".
    std::vector<std::string> skipped;
};

// Writes the export. A failed write raises EDataError naming the file: a new file is written
// under a temporary name and never replaces the target unless complete (the partial file is
// removed); an append that fails is cut back to the rows the file held before.
TExportResult exportAscii(const std::vector<ExportChannel>& channels, const TExportRequest& request,
                          const TExportOptions& options, const TExportEnvironment& env);

// "yyyy-mm-dd hh nn ss": the date-time names of exports and saved recordings.
std::string fileDateTime(TDateTime t);
// "x-yyyy-mm-dd hh nn ss.txt" for the date-time `now`.
std::string exportFileName(TDateTime now);
// "x-" + the recording's file name with the extension ".txt".
std::string exportFileNameFor(const std::string& recordingPath);
// `name` in `dir` (a separator added when missing); when that file exists, "-2", "-3", ... is put
// before the extension until the name is free.
std::string uniqueFilePath(const std::string& dir, const std::string& name);

} // namespace pyrolog::data
