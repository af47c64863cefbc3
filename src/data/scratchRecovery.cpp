/*
 * Keeps a channel's run recoverable and recovers it. During a run, describeScratchRun writes an
 * ini description beside the channel's scratch file. After the owning process has ended, leftRuns
 * groups the scratch files it left by owner and reads what their descriptions say. discardLeftRun
 * deletes such a run, and saveRecoveredRun turns its scratch files into a saved recording. A
 * scratch file is a ring of raw TDataPointV3 records that may have wrapped, so oldestSlot is used
 * both by readScratchRecords and by saveRecoveredRun to find where time order starts.
 */
#include "data/scratchRecovery.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "data/DataBuffer.h"
#include "data/fileUtils.h"
#include "data/recording.h"
#include "platform/iniFileEx.h"

namespace pyrolog::data {

namespace fs = std::filesystem;

// Returns false for a channel without a buffer. Otherwise it writes all keys inside one batch and
// returns the batch's EndBatch result.
bool describeScratchRun(const SaveChannel& c, float msPerPoint) {
    if (!c.buffer) return false;
    const std::string path = scratchDescriptionPath(c.buffer->SaveFileName());
    std::error_code ec;
    // The error_code overload makes a missing earlier description no error.
    fs::remove(path, ec); // the description of an earlier run of this channel
    bool written = false;
    {
        platform::TIniFileEx ini(path);
        ini.BeginBatch();
        ini.WriteFloat("global", "msPerPoint", msPerPoint);
        ini.WriteInteger("global", "dataVersion", 3);
        ini.WriteString("file " + std::to_string(c.index), "name",
                        fileNamePart(c.buffer->SaveFileName()));
        // The section names the buffer by the identity a save gives it; the run keeps its own.
        const std::string identity = c.buffer->GetProbeId();
        writeChannelSection(ini, c);
        c.buffer->SetProbeId(identity);
        // The inner scope ends the ini object before the path is handed on.
        written = ini.EndBatch();
    }
    // The path is handed to the buffer even when the write failed.
    c.buffer->setDescriptionFile(path);
    return written;
}

namespace {

// Reads the whole file as raw bytes and keeps only whole records: a trailing partial record is
// dropped by the integer division. A missing or unreadable file gives an empty vector, so memcpy
// is skipped.
std::vector<core::TDataPointV3> readRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<core::TDataPointV3> records(bytes.size() / sizeof(core::TDataPointV3));
    if (!records.empty())
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(core::TDataPointV3));
    return records;
}

// The slot of the oldest record of a scratch ring: the one after the newest, which is followed by
// a step back in time; 0 when the ring never wrapped.
size_t oldestSlot(const std::vector<core::TDataPointV3>& slots) {
    // Returns the first index whose stamp is lower than its predecessor's. For stamps
    // 40,50,60,10,20,30 it returns 3. Equal stamps do not count as a step back.
    for (size_t i = 1; i < slots.size(); ++i)
        if (slots[i].TimeStamp < slots[i - 1].TimeStamp) return i;
    return 0;
}

// The period of most records: the median of the steps between time stamps.
float periodOf(const std::vector<core::TDataPointV3>& r) {
    // Only rising pairs give a step, so the wrap's backward step and repeated stamps are left out.
    std::vector<uint32_t> steps;
    for (size_t i = 1; i < r.size(); ++i)
        if (r[i].TimeStamp > r[i - 1].TimeStamp)
            steps.push_back(r[i].TimeStamp - r[i - 1].TimeStamp);
    // Falls back to 1000 when no two records rise in time, such as with zero or one record.
    if (steps.empty()) return 1000;
    // Partitions to the upper median. The steps {10,30,10,20} give index 2, which is 20 once
    // ordered.
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    return float(steps[steps.size() / 2]);
}

// The section "file <n>" of a description, or "" when it has none.
std::string channelSectionOf(const platform::TIniFileEx& ini, int& index) {
    // Takes the first section of 6 to 14 characters whose first five match "file " in any case and
    // whose rest is all digits. "File 12" sets index to 12. At most 9 digits are left, so stoi
    // stays within int.
    for (const std::string& s : ini.ReadSections()) {
        if (s.size() < 6 || s.size() > 14) continue;
        std::string head = s.substr(0, 5);
        for (char& ch : head)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const std::string digits = s.substr(5);
        if (head != "file " ||
            !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
            continue;
        index = std::stoi(digits);
        return s;
    }
    return {};
}

// Turns the file's age in whole seconds into a day offset from now (86400 seconds a day), because
// TDateTime counts days. It gives now when the time cannot be read.
TDateTime modificationTime(const std::string& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return dateTimeNow();
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
        fs::file_time_type::clock::now() - written);
    return dateTimeNow() - double(age.count()) / 86400.0;
}

} // namespace

std::vector<core::TDataPointV3> readScratchRecords(const std::string& path) {
    std::vector<core::TDataPointV3> records = readRecords(path);
    // With stamps 40,50,60,10,20,30 the rotation yields 10,20,30,40,50,60. An unwrapped ring is
    // left as it is.
    std::rotate(records.begin(), records.begin() + long(oldestSlot(records)), records.end());
    return records;
}

// Files go into a std::map keyed by owner, so runs come out in ascending key order with their
// channels in file order.
std::vector<LeftRun> leftRuns(const std::string& dir) {
    std::map<long, LeftRun> runs;
    for (const std::string& file : staleScratchFiles(dir)) {
        LeftRun& run = runs[scratchOwner(file)];
        run.pid = scratchOwner(file);
        LeftChannel c;
        c.scratchFile = file;
        // The two stem() calls strip two extensions from the file name.
        c.probe = fs::path(file).stem().stem().string(); // "Probe 1 data"
        std::error_code ec;
        c.records = fs::file_size(file, ec) / sizeof(core::TDataPointV3);
        const std::string description = scratchDescriptionPath(file);
        if (fs::is_regular_file(description, ec)) {
            c.description = description;
            platform::TIniFileEx ini(description);
            ini.BeginBatch();
            int index = 0;
            // A description's ProbeDesc replaces the file name. A start time counts only if it
            // parses, and the earliest one wins. Because the fixed-width "yyyy-mm-dd hh:nn:ss"
            // text sorts like the time it names, a plain string comparison is enough.
            if (const std::string s = channelSectionOf(ini, index); !s.empty()) {
                if (const std::string d = ini.ReadString(s, "ProbeDesc", ""); !d.empty())
                    c.probe = d;
                c.port = ini.ReadString(s, "port", "");
                const std::string started = ini.ReadString(s, "startTime", "");
                TDateTime t;
                if (parseDateTime(started, t) && (run.started.empty() || started < run.started))
                    run.started = started;
            }
            (void)ini.takeWarnings();
        }
        run.channels.push_back(std::move(c));
    }
    std::vector<LeftRun> out;
    for (auto& [pid, run] : runs)
        out.push_back(std::move(run));
    return out;
}

// Errors are ignored per file, so one file that cannot be removed does not stop the rest.
void discardLeftRun(const LeftRun& run) {
    for (const LeftChannel& c : run.channels) {
        std::error_code ec;
        fs::remove(c.scratchFile, ec);
        fs::remove(scratchDescriptionPath(c.scratchFile), ec);
    }
}

// The buffers vector owns each TDiskDataBuffer until saveRecording returns; a SaveChannel only
// holds a raw pointer into it.
bool saveRecoveredRun(const std::vector<std::string>& scratchFiles, const std::string& headerPath,
                      std::string& error) {
    std::vector<std::unique_ptr<TDiskDataBuffer>> buffers;
    std::vector<SaveChannel> channels;
    std::set<int> indices;
    SaveGlobals globals;
    bool rateKnown = false;
    globals.comment = "Recovered after the program ended before this run was saved.";
    for (const std::string& file : scratchFiles) {
        const std::vector<core::TDataPointV3> slots = readRecords(file);
        // Empty or unreadable files are skipped and take no index.
        if (slots.empty()) continue;
        const size_t oldest = oldestSlot(slots);

        auto description = std::make_shared<platform::TIniFileEx>(scratchDescriptionPath(file));
        std::error_code ec;
        // Stays -1 when there is no description or no "file <n>" section.
        int described = -1;
        std::string section;
        if (fs::is_regular_file(description->FileName(), ec)) {
            description->BeginBatch();
            section = channelSectionOf(*description, described);
        }
        // A taken index is bumped to the next free one, so the result depends on file order. Two
        // undescribed files get 0 and 1. An undescribed file followed by one described as 0 gives
        // 0 and then 1.
        int index = described >= 0 ? described : 0;
        while (indices.count(index))
            ++index;
        indices.insert(index);

        // The scratch file is read where it lies, as the ring it is: the save copies it whole.
        const bool isVirtual =
            !section.empty() && description->ReadBool(section, "IsVirtual", false);
        // The ring has one slot per record read, and the buffer opens the scratch file in place.
        auto buffer = std::make_unique<TDiskDataBuffer>(file, isVirtual, uint32_t(slots.size()));
        SaveChannel c;
        c.index = index;
        c.buffer = buffer.get();
        c.isVirtual = isVirtual;
        // The copy is in time order, the same rotation readScratchRecords makes. It feeds the
        // period, the start time and the dropped count.
        std::vector<core::TDataPointV3> ordered(slots.begin() + long(oldest), slots.end());
        ordered.insert(ordered.end(), slots.begin(), slots.begin() + long(oldest));
        float period = periodOf(ordered);
        if (!section.empty()) {
            // The period is replaced only when the description has a global msPerPoint and the
            // buffer's value is positive after readChannelKeys.
            buffer->readChannelKeys(*description, section);
            if (description->ValueExists("global", "msPerPoint") && buffer->msPerPoint > 0)
                period = buffer->msPerPoint;
            c.isDataDwl = description->ReadBool(section, "IsDataDwl", false);
            c.probeDesc = description->ReadString(section, "ProbeDesc", "");
            c.port = description->ReadString(section, "port", "");
            c.serial = buffer->GetProbeId();
            // Colours and settings are looked up by the described index, not by the possibly
            // bumped one.
            const std::string colors = "graphColors" + std::to_string(described);
            const char* colorKeys[5] = {"Temp", "Temp1", "Temp2", "Current", "Current2"};
            c.writeColors = description->SectionExists(colors);
            for (size_t i = 0; i < 5; ++i)
                c.colors[i] = description->ReadInteger(colors, colorKeys[i], 0);
            // The probe's settings as they were when the run started.
            const std::string settings = "Settings " + std::to_string(described);
            // The lambda holds the shared_ptr, which keeps the description open until the save
            // calls it. Each "key=value" line is split at its first '=' and written under the
            // header's channel n. Lines without '=' are skipped.
            c.saveSettings = [description, settings](platform::TIniFileEx& header, int n) {
                for (const std::string& line : description->ReadSectionValues(settings)) {
                    const size_t eq = line.find('=');
                    if (eq != std::string::npos)
                        header.WriteString("Settings " + std::to_string(n), line.substr(0, eq),
                                           line.substr(eq + 1));
                }
            };
        } else {
            // What the channel sent is not known: temperature and current are what every probe
            // sends.
            buffer->SetvalidDataFields(TDataFieldSet{params::dtTemp, params::dtCurrent});
            c.probeDesc = fs::path(file).stem().stem().string(); // "Probe 1 data"
            c.serial = c.probeDesc;
            c.writeColors = false;
            // Stamps are in milliseconds, and a day has 86,400,000 ms. A span of 3,600,000 ms puts
            // the start 1/24 day before the file's modification time.
            buffer->StartTime =
                modificationTime(file) -
                double(ordered.back().TimeStamp - ordered.front().TimeStamp) / 86400000.0;
        }
        // The global rate comes from the first channel. If that channel had no description, later
        // channels overwrite it until a described one fixes it.
        if (!rateKnown) {
            globals.msPerPoint = period;
            rateKnown = !section.empty();
        }
        // A ring that wrapped dropped the readings before its oldest one: as many as its time
        // stamp counts periods since the run's first reading.
        const uint64_t dropped =
            oldest == 0
                ? 0
                : std::max<uint64_t>(
                      1, uint64_t(std::llround(double(ordered.front().TimeStamp) / period)));
        buffer->adoptRing(uint32_t(slots.size()), uint32_t(oldest), dropped);
        buffer->msPerPoint = period;
        // The stop time is the time the scratch file was last written.
        buffer->StopTime = modificationTime(file);
        channels.push_back(std::move(c));
        buffers.push_back(std::move(buffer));
    }
    // Every file was empty or unreadable.
    if (channels.empty()) {
        error = "The files hold no readings.";
        return false;
    }
    // A false result from saveRecording and any exception both become the message in error.
    try {
        if (saveRecording(headerPath, channels, globals)) return true;
        error = "No channel had readings to save.";
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

} // namespace pyrolog::data
