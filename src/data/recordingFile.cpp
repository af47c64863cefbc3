// A channel's part of a saved recording: its header section, its copied data file, and reading
// both back.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "data/DataBuffer.h"
#include "data/fileUtils.h"
#include "platform/iniFileEx.h"

namespace fs = std::filesystem;

namespace pyrolog::data {

namespace {

// A header's record version, or 0 when it gives none that can be used (missing, "3.0", junk).
int givenVersion(const platform::TIniFileEx& h, const std::string& section) {
    int64_t v = 0;
    return platform::parseInt64(h.ReadString(section, "dataVersion", ""), v) && (v == 2 || v == 3)
               ? int(v)
               : 0;
}

// Whether the first records of a data file read as records of `version` look like readings:
// time stamps that go forward (a ring that wrapped goes back once) and temperatures of a real
// probe. Records of the other size read as these give time stamps and temperatures out of the
// middle of other fields. Fewer than three records tell nothing and pass.
bool recordsLookRight(const std::string& path, int version) {
    constexpr uint32_t sample = 64;
    const uint32_t rs = recordSizeOf(version);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(size_t(sample) * rs);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    const auto n = uint32_t(std::max<std::streamsize>(in.gcount(), 0) / rs);
    if (n < 3) return true;
    uint32_t backwards = 0, wild = 0, last = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char* r = bytes.data() + size_t(i) * rs;
        uint32_t stamp;
        std::memcpy(&stamp, r, 4);
        double t;
        if (version == 2) {
            std::memcpy(&t, r + 8, 8);
        } else {
            float f;
            std::memcpy(&f, r + 4, 4);
            t = f;
        }
        if (i > 0 && stamp < last) ++backwards;
        last = stamp;
        // No probe measures beyond 100000 degrees; a zero or NaN is a reading without a value.
        if (std::isinf(t) || std::fabs(t) > 1.0e5 || (t != 0 && std::fabs(t) < 1.0e-6)) ++wild;
    }
    return backwards <= 1 && wild * 10 <= n;
}

// The record version of a channel's data file of `bytes` bytes that should hold `slots` records.
// A version the channel's own section gives is checked against the size: a file that fits only
// the other record size is refused (`error`). A version only the global section gives, or none,
// yields to the size. A file that fits neither size exactly (cut short) is read with the version
// whose records look like readings: the given one when both do (or without one the size that
// divides the file), and the channel is refused when neither does.
int recordVersionFor(const platform::TIniFileEx& h, const std::string& section, int hinted,
                     uint64_t slots, const std::string& path, uint64_t bytes, std::string& warning,
                     std::string& error) {
    const int own = givenVersion(h, section);
    const int global = givenVersion(h, "global");
    const int given = own ? own : global ? global : hinted;
    if (given != 2 && given != 3) return given;
    const int other = given == 2 ? 3 : 2;
    auto exact = [&](int v) { return bytes == slots * recordSizeOf(v); };
    auto describe = [](int v) {
        return "version " + std::to_string(v) + " (" + std::to_string(recordSizeOf(v)) +
               "-byte records)";
    };
    const std::string sizeText =
        "holds " + std::to_string(bytes) + " bytes for " + std::to_string(slots) + " records";
    auto readAsOther = [&](const std::string& why) {
        if (own) {
            error = why + ", but [" + section + "] of \"" + h.FileName() + "\" gives it " +
                    describe(given) + ".";
            return given;
        }
        if (global)
            warning = why + ", though \"" + h.FileName() + "\" gives " + describe(given) +
                      "; it is read as " + describe(other) + ".";
        return other;
    };
    if (exact(given)) return given;
    if (exact(other)) return readAsOther(sizeText + ": " + describe(other));
    const bool givenLooksRight = recordsLookRight(path, given);
    const bool otherLooksRight = recordsLookRight(path, other);
    if (!givenLooksRight && !otherLooksRight) {
        error = sizeText + ", and its records read as neither " + describe(2) + " nor " +
                describe(3) + " as readings; \"" + h.FileName() + "\" gives " +
                (own || global ? describe(given)
                               : "no usable record version (dataVersion=" +
                                     h.ReadString(section, "dataVersion",
                                                  h.ReadString("global", "dataVersion", "")) +
                                     ")") +
                ". The channel is not shown.";
        return given;
    }
    if (!givenLooksRight)
        return readAsOther(sizeText + " whose records read as readings only as " + describe(other));
    if (!otherLooksRight) return given;
    if (!own && !global && bytes % recordSizeOf(other) == 0 && bytes % recordSizeOf(given) != 0 &&
        bytes < slots * recordSizeOf(other))
        return other;
    return given;
}

} // namespace

float headerMsPerPoint(const platform::TIniFileEx& header, std::string& warning) {
    warning.clear();
    constexpr double fallback = 10;
    const double ms = header.ReadFloat("global", "msPerPoint", fallback);
    // Checked as a double: 1e-40 or 1e300 as a time step would overflow every count derived
    // from it.
    if ((ms >= kMinMsPerPoint && ms <= kMaxMsPerPoint) || ms == 0) return float(ms);
    warning = "\"msPerPoint\" of [global] in \"" + header.FileName() + "\" is " +
              platform::formatFloat(ms) + ", outside the time between records of a recording (" +
              platform::formatFloat(kMinMsPerPoint) + " to " +
              platform::formatFloat(kMaxMsPerPoint) + " ms); the rate is taken as unknown.";
    return 0;
}

void TDiskDataBuffer::saveAs(const std::string& name,
                             const std::function<bool(uint64_t)>& progressBytes) {
    {
        // Readings still staged belong to the recording being saved.
        std::unique_lock<std::recursive_mutex> lk(group ? group->allChannelLock : mutex);
        WriteTemporaryBufferToDisk();
    }
    std::lock_guard g(mutex);
    Close();
    if (!FHasData || !IsOnDisk()) return;
    std::string error;
    bool cancelled = false;
    const std::string source = fullPath;
    if (!copyFileWithProgress(source, name, progressBytes, error, cancelled)) {
        Open(true, false);
        if (cancelled) throw ECancelled("Saving \"" + name + "\" was cancelled.");
        throw EDataError(
            "DiskDataBuffer:SaveAs(" + name + ")" + "\n\r" + "Saving \"" + source + "\"  to  \"" +
            name + "\" failed." + "\n\r" +
            (error.empty() ? std::string("CopyFile error.") : "CopyFile error: " + error));
    }
    Open(true, false);
}

void TDiskDataBuffer::writeHeaderInfo(platform::TIniFileEx& h, const std::string& s) {
    std::lock_guard g(mutex);
    h.WriteCardinal(s, "head", Head);
    h.WriteCardinal(s, "tail", Tail);
    h.WriteCardinal(s, "count", count);
    h.WriteCardinal(s, "size", Size);
    h.WriteString(s, "pointsDropped", std::to_string(pointsDropped));
    h.WriteInteger(s, "dataVersion", version);
    h.WriteBool(s, "peaksPresent", has_peaks);
    // Records without back-links (an older recording whose upgrade was skipped) must not be
    // described as having them.
    h.WriteBool(s, "peakCounts", has_peaks && peakLinks);
    h.WriteBool(s, "saveOnlyPeaks", saveOnlyPeaks);
    if (saveOnlyPeaks) h.WriteCardinal(s, "sampleCount", sampleCount);
    h.WriteBool(s, "tempValid", fValidTypes.contains(params::dtTemp));
    h.WriteBool(s, "temp1Valid", fValidTypes.contains(params::dtTemp1));
    h.WriteBool(s, "temp2Valid", fValidTypes.contains(params::dtTemp2));
    h.WriteBool(s, "currentValid", fValidTypes.contains(params::dtCurrent));
    h.WriteBool(s, "current2Valid", fValidTypes.contains(params::dtCurrent2));
    h.WriteFloat(s, "calfactor", extras.calfactor);
    h.WriteFloat(s, "txfactor", extras.txfactor);
    h.WriteFloat(s, "ioffset", extras.ioffset);
    h.WriteFloat(s, "calfactor2", extras.calfactor2);
    h.WriteFloat(s, "txfactor2", extras.txfactor2);
    h.WriteFloat(s, "ioffset2", extras.ioffset2);
    h.WriteBool(s, "hasVariance", has_variance);
    h.WriteString(s, "serial", probe_id);
    h.WriteString(s, "startTime", GetStartTimeStr());
    h.WriteString(s, "stopTime", GetStopTimeStr());
}

void TDiskDataBuffer::readChannelKeys(const platform::TIniFileEx& h, const std::string& s) {
    std::lock_guard g(mutex);
    const std::string hdr = h.FileName();
    has_peaks = h.ReadBool(s, "peaksPresent", false);
    saveOnlyPeaks = h.ReadBool(s, "saveOnlyPeaks", false);
    fValidTypes = TDataFieldSet{};
    if (!isVirtual) fValidTypes.include(params::dtAmb);
    const std::pair<const char*, TDataFields> valid[] = {{"tempValid", params::dtTemp},
                                                         {"temp1Valid", params::dtTemp1},
                                                         {"temp2Valid", params::dtTemp2},
                                                         {"currentValid", params::dtCurrent},
                                                         {"current2Valid", params::dtCurrent2}};
    const bool validDefaults[] = {true, false, false, true, false};
    for (size_t i = 0; i < 5; ++i)
        if (h.ReadBool(s, valid[i].first, validDefaults[i])) fValidTypes.include(valid[i].second);
    extras.calfactor = float(h.ReadFloat(s, "calfactor", 1));
    extras.txfactor = float(h.ReadFloat(s, "txfactor", 1));
    extras.ioffset = float(h.ReadFloat(s, "ioffset", 0));
    extras.calfactor2 = float(h.ReadFloat(s, "calfactor2", 1));
    extras.txfactor2 = float(h.ReadFloat(s, "txfactor2", 1));
    extras.ioffset2 = float(h.ReadFloat(s, "ioffset2", 0));
    has_variance = h.ReadBool(s, "hasVariance", false);
    probe_id = h.ReadString(s, "serial", "");
    for (auto [key, field] :
         {std::pair{"startTime", &StartTime}, std::pair{"stopTime", &StopTime}}) {
        const std::string text = h.ReadString(s, key, "");
        TDateTime t;
        if (!text.empty()) {
            if (parseDateTime(text, t))
                *field = t;
            else
                loadWarnings.push_back("\"" + std::string(key) + "\" of [" + s + "] in \"" + hdr +
                                       "\" is not a date and time: " + text);
        }
    }
    std::string unused; // told once for the recording, not per channel
    msPerPoint = headerMsPerPoint(h, unused);
}

void TDiskDataBuffer::readSavedFile(platform::TIniFileEx& h, const std::string& s, int dataVersion,
                                    const TProgressCallback& progress, bool allowRewrite) {
    std::lock_guard g(mutex);
    const std::string hdr = h.FileName();
    loadWarnings.clear();
    Head = h.ReadCardinal(s, "head", 0);
    Tail = h.ReadCardinal(s, "tail", 0);
    count = h.ReadCardinal(s, "count", 0);
    Size = h.ReadCardinal(s, "size", 1000000);
    pointsDropped = 0;
    if (const std::string dropped = h.ReadString(s, "pointsDropped", ""); !dropped.empty()) {
        int64_t v = 0;
        if (platform::parseInt64(dropped, v) && v >= 0)
            pointsDropped = uint64_t(v);
        else
            loadWarnings.push_back("The header \"" + hdr + "\" gives [" + s + "] pointsDropped=" +
                                   dropped + ", which is no count; 0 is used.");
    }
    const bool peakCounts = h.ReadBool(s, "peakCounts", false);
    readChannelKeys(h, s);
    version = dataVersion;

    auto bad = [&](const std::string& what) {
        fOpen = false;
        FHasData = false;
        return EDataError("Section [" + s + "] of \"" + hdr + "\" " + what);
    };
    if (version != 2 && version != 3)
        throw bad("gives the record version " + std::to_string(version) +
                  ", which this program does not know (Invalid data version number).");
    if (Size == 0) throw bad("gives a ring size of 0.");
    // Older peak-only recordings count every sample in "count", stored or not, so it may exceed
    // the ring; what the ring holds then follows from head and tail alone.
    const bool olderPeakOnly = saveOnlyPeaks && !h.ValueExists(s, "sampleCount");
    if (Head >= Size || Tail >= Size || (count > Size && !olderPeakOnly))
        throw bad("contradicts itself: head " + std::to_string(Head) + ", tail " +
                  std::to_string(Tail) + ", count " + std::to_string(count) + " in a ring of " +
                  std::to_string(Size) + ".");
    if (count > Size || (uint64_t(Tail) + count) % Size != Head) {
        if (!olderPeakOnly)
            throw bad("contradicts itself: head " + std::to_string(Head) + " is not tail " +
                      std::to_string(Tail) + " plus count " + std::to_string(count) + ".");
        sampleCount = count;
        count = (Tail == 0 && pointsDropped == 0) ? Head : Size;
    }

    // Only the file-name part of "name" is used: the data file lies beside its header.
    const std::string nameKey = h.ReadString(s, "name", "");
    if (nameKey.empty()) throw bad("names no data file.");
    SetFileName((fs::path(hdr).parent_path() / fileNamePart(nameKey)).string());
    std::error_code sizeError;
    const uint64_t fileBytes = fs::file_size(fullPath, sizeError);
    if (!sizeError) {
        const uint64_t slots = std::min<uint64_t>(uint64_t(count) + pointsDropped, Size);
        std::string warning, error;
        version = recordVersionFor(h, s, version, slots, fullPath, fileBytes, warning, error);
        if (!error.empty()) {
            FHasData = false;
            throw EDataError("The data file \"" + fullPath + "\" " + error);
        }
        if (!warning.empty())
            loadWarnings.push_back("The data file \"" + fullPath + "\" " + warning);
    }
    Close();
    fileSlots = UINT32_MAX;
    Open(true, false);
    FHasData = true;

    const uint32_t rs = recordSizeOf(version);
    const int64_t bytes = rfile.fileSize();
    const uint64_t needed = std::min<uint64_t>(uint64_t(Tail) + count, Size);
    if (bytes % rs != 0) {
        const uint32_t other = version == 2 ? 36 : 80;
        if (bytes % other == 0 && uint64_t(bytes) / other >= needed) {
            Close();
            FHasData = false;
            throw EDataError("The data file \"" + fullPath + "\" holds " + std::to_string(other) +
                             "-byte records, but \"" + hdr + "\" gives it version " +
                             std::to_string(version) + " (" + std::to_string(rs) +
                             "-byte records).");
        }
    }
    fileSlots = uint32_t(std::min<uint64_t>(uint64_t(bytes) / rs, UINT32_MAX));
    if (fileSlots < needed) {
        // A truncated data file: show the records it still holds from the oldest on.
        const uint32_t readable = Tail < fileSlots ? std::min(count, fileSlots - Tail) : 0;
        loadWarnings.push_back("The data file \"" + fullPath + "\" is shorter than \"" + hdr +
                               "\" says: " + std::to_string(readable) + " of " +
                               std::to_string(count) + " records can be shown.");
        count = readable;
        Head = (Tail + count) % Size;
    }
    if (saveOnlyPeaks) {
        if (!olderPeakOnly)
            sampleCount = h.ReadCardinal(s, "sampleCount", 0);
        else if (count > 0 && peakCounts)
            sampleCount = std::max(sampleCount, idxOf(count - 1) + 1);
    }
    peakLinks = !has_peaks || peakCounts;
    if (has_peaks && !peakCounts && allowRewrite) {
        std::string message;
        if (!RewriteWithPeakLinks(progress, message)) loadWarnings.push_back(message);
    }
}

} // namespace pyrolog::data
