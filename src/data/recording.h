#pragma once
// A whole recording: the header (.dat) with one section per channel and one data file per channel
// (.bin), saved from the live channels and opened again for viewing or inspection.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/DataBuffer.h"
#include "platform/wholeFile.h"

namespace pyrolog::platform {
class TIniFileEx;
}

namespace pyrolog::data {

// One channel as the save needs it; the display channel fills it.
struct SaveChannel {
    int index = 0; // n: the channel's index in the channel list (its colour index)
    // The recording saved. A front end names it by the view it holds (`recording`); its writer
    // (the acquisition session) fills `buffer` from that.
    TDiskDataBuffer* buffer = nullptr;
    const TDiskDataBuffer* recording = nullptr;
    bool isVirtual = false;
    bool isDataDwl = false;
    std::string probeDesc;
    // The probe thread's user serial number ("virtual" is used for a virtual channel).
    std::string serial;
    // The link the probe was on ("COM3", a multiplexer port); stored as "port" when known.
    std::string port;
    // Line colours Temp, Temp1, Temp2, Current, Current2; none written without writeColors (the
    // viewer then takes the palette's).
    std::array<int32_t, 5> colors{};
    bool writeColors = true;
    // The probe thread writes its settings section (save_settings); empty for virtual channels.
    std::function<void(platform::TIniFileEx& header, int index)> saveSettings;
};

struct SaveGlobals {
    float msPerPoint = 10;
    std::string comment; // lines separated by "\r\n"
    std::string programVersion;
    std::vector<std::string> muxHeader;                      // up to five lines
    std::vector<std::pair<std::string, std::string>> muxCfg; // name, value
    std::vector<std::string> muxStatLines;                   // appended as plain text
};

// Saves the channels that have data under `headerPath` (folder + base + ".dat"); channel n's data
// goes to folder + base + " " + n + ".bin", or, when a recording saved there before names that
// file, to folder + base + " " + n + " (2).bin" (a free number). The data files are completed
// first and the header is put in place last, so a cancelled, failed or killed save never leaves a
// header beside data that is not its own; the replaced recording's data files that the new header
// does not name are removed afterwards. Returns false when nothing was saved because no channel
// has data. Raises EDataError on failure and ECancelled when `progress` says cancel.
// `beforeHeader` runs once every data file has its name, just before the header takes its own
// (where a kill does the most harm; the tests end a process there).
bool saveRecording(const std::string& headerPath, const std::vector<SaveChannel>& channels,
                   const SaveGlobals& globals, const TProgressCallback& progress = {},
                   const std::function<void()>& beforeHeader = {});

// Section "file <n>" of a channel without its "name" (its description and the buffer's keys),
// "graphColors<n>" and the probe's settings section: what a header says of one channel.
void writeChannelSection(platform::TIniFileEx& header, const SaveChannel& channel);

// The "comment" text of a header: "\r\n" stored as "#&".
std::string encodeComment(const std::string& text);
std::string decodeComment(const std::string& text);

struct OpenedChannel {
    int index = 0;
    std::string section;
    std::shared_ptr<TDiskDataBuffer> buffer;
    bool isVirtual = false;
    bool isDataDwl = false;
    std::string probeDesc; // the "serial" value when the header gives none
    std::string port;      // the link the probe was on; empty when the header does not say
    std::array<int32_t, 5> colors{};
    bool hasColors = false;
};

struct OpenedRecording {
    std::string headerPath;
    float msPerPoint = 10;
    std::string comment;
    int dataVersion = 2;
    std::vector<OpenedChannel> channels;
    // Channels that could not be loaded, and what could be shown only in part.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// What a viewer tells the user after opening a recording that could be shown only in part (a
// truncated data file, a value that could not be used): the warnings, one per line, under one
// heading; empty when there is nothing to tell.
std::string loadNotice(const OpenedRecording& recording);

// A recording header: a few sections per channel, well above any real one.
inline constexpr platform::FileKind recordingHeaderFile{"a recording header", 64u << 20};

struct OpenOptions {
    // Progress of the rewrite of an older peak recording; false cancels (ECancelled).
    TProgressCallback progress;
    // Asked with the message of a channel that failed; false stops loading (ECancelled).
    std::function<bool(const std::string& message)> askContinue;
    // Older peak recordings are given back-links on open; inspection leaves files untouched.
    bool allowRewrite = true;
};

// Opens a recording for viewing. Raises EDataError for a header that cannot be used at all (no
// sections, a later version, no channel); a channel that fails is reported in `errors` (after
// askContinue) and the others are loaded.
OpenedRecording openRecording(const std::string& headerPath, const OpenOptions& options = {});

// The figures `pyrolog-cli info` shows for a recording.
struct ChannelInfo {
    int index = 0;
    std::string serial;
    std::string probeDesc;
    std::string port;     // empty when the header does not say
    std::string settings; // the channel's "Settings n": model and serial number, when saved
    bool isVirtual = false;
    int version = 3;
    uint32_t records = 0; // records held
    uint64_t samples = 0; // samples covered (more than records in a peak-only recording)
    uint64_t pointsDropped = 0;
    bool peaks = false, peakOnly = false, variance = false;
    // As the header gives them; empty when it gives none (or none that is a date).
    std::string startTime, stopTime;
    // Milliseconds per sample of this channel; 0 when unknown.
    double msPerPoint = 0;
    uint32_t firstTimeStamp = 0, lastTimeStamp = 0; // milliseconds
    // Of the finite TemperatureValues among the records held; `temps` counts them.
    uint64_t temps = 0;
    double minTemp = 0, meanTemp = 0, maxTemp = 0;
};

struct RecordingInfo {
    std::string headerPath;
    int dataVersion = 2;
    float msPerPoint = 10;
    std::string comment;
    std::vector<std::string> probes; // "Settings n": serial number and model number
    std::vector<ChannelInfo> channels;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// Reads a saved recording without changing it and scans every channel once.
RecordingInfo recordingInfo(const std::string& headerPath);

} // namespace pyrolog::data
