/*
 * Saves a recording as an INI header plus one binary data file per channel, and opens such a
 * recording again. saveRecording writes every data file and the header under temporary names of
 * this process. It then renames the data files to their final names, the header last, and deletes
 * the replaced recording's data files. openRecording reads the header once into memory and builds
 * a disk buffer per "file N" section. It collects per-channel failures as errors and rewrites a
 * section whose data file loading upgraded. recordingInfo opens a recording read-only and
 * summarises each channel by scanning its records.
 */
#include "data/recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "data/fileUtils.h"
#include "platform/iniFileEx.h"

namespace fs = std::filesystem;

namespace pyrolog::data {

// Each CR LF pair becomes "#&" so a multi-line comment fits one INI value: "a\r\nb" gives "a#&b".
// A lone CR or LF is copied unchanged.
std::string encodeComment(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "#&";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each "#&" becomes CR LF; a comment that held "#&" itself before encoding also comes back with a
// line break there.
std::string decodeComment(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == '&') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// An empty path is skipped and a failed removal ignored; used where a leftover file only costs
// room.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
}

// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values; used for case-insensitive section prefixes.
std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Writes the channel's keys into "file <index>" and, when asked, its five graph colours into
// "graphColors<index>". The probe id is set on the buffer before writeHeaderInfo writes the
// buffer's own keys; a virtual channel gets "virtual" instead of a serial. The settings callback,
// when set, adds the probe's settings with the channel index.
void writeChannelSection(platform::TIniFileEx& hdr, const SaveChannel& c) {
    const std::string n = std::to_string(c.index);
    const std::string section = "file " + n;
    TDiskDataBuffer& b = *c.buffer;
    b.SetProbeId(c.isVirtual ? "virtual" : c.serial);
    hdr.WriteBool(section, "IsDataDwl", c.isDataDwl);
    hdr.WriteString(section, "ProbeDesc", c.probeDesc);
    if (!c.port.empty()) hdr.WriteString(section, "port", c.port);
    hdr.WriteBool(section, "IsVirtual", c.isVirtual);
    b.writeHeaderInfo(hdr, section);
    const std::string colors = "graphColors" + n;
    const char* colorKeys[5] = {"Temp", "Temp1", "Temp2", "Current", "Current2"};
    for (int i = 0; c.writeColors && i < 5; ++i)
        hdr.WriteInteger(colors, colorKeys[i], c.colors[size_t(i)]);
    if (c.saveSettings) c.saveSettings(hdr, c.index);
}

namespace {

// The file-name parts of the channel data files a header names ("name" of each "file" section);
// none when there is no header or it cannot be read.
std::set<std::string> channelFilesNamedBy(const std::string& headerPath) {
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::is_regular_file(headerPath, ec)) return names;
    platform::TIniFileEx hdr(headerPath);
    // The batch loads the header so the section lookups run in memory. Its warnings are taken and
    // dropped: a header that cannot be read simply names nothing.
    hdr.BeginBatch();
    for (const std::string& section : hdr.ReadSections())
        if (lower(section).rfind("file ", 0) == 0)
            if (const std::string name = fileNamePart(hdr.ReadString(section, "name", ""));
                !name.empty())
                names.insert(name);
    (void)hdr.takeWarnings();
    return names;
}

// A channel data file name that `taken` does not hold: "<base> <n>.bin", else
// "<base> <n> (2).bin", "(3)"... The files of a recording being replaced keep their names until
// the new header is in place, so a header always stands beside the data written with it.
std::string freshChannelFileName(const std::string& base, int index,
                                 const std::set<std::string>& taken) {
    // With base "Run", index 2 and taken {"Run 2.bin", "Run 2 (2).bin"}, the result is "Run 2
    // (3).bin".
    const std::string stem = base + " " + std::to_string(index);
    std::string name = stem + ".bin";
    for (int k = 2; taken.count(name); ++k)
        name = stem + " (" + std::to_string(k) + ").bin";
    return name;
}

} // namespace

bool saveRecording(const std::string& headerPath, const std::vector<SaveChannel>& channels,
                   const SaveGlobals& globals, const TProgressCallback& progress,
                   const std::function<void()>& beforeHeader) {
    const fs::path header(headerPath);
    // A bare file name saves into "."; the header's stem is the base of every channel file name.
    const std::string folder = header.parent_path().empty() ? "." : header.parent_path().string();
    const std::string base = header.stem().string();

    std::vector<const SaveChannel*> withData;
    uint64_t total = 0;
    for (const SaveChannel& c : channels) {
        if (!c.buffer) continue;
        // Readings still staged belong to the recording: a run not ended yet ends now.
        if (c.buffer->stagedCount() > 0) c.buffer->EndRun();
        // Channels with nothing recorded, or whose readings are not in a file, are left out of the
        // recording; with none left the save writes nothing and returns false.
        if (!c.buffer->hasData() || !c.buffer->IsOnDisk()) continue;
        withData.push_back(&c);
        std::error_code ec;
        // The sum of the data file sizes is the 100% of the progress; a size that cannot be read
        // counts as 0.
        const auto sz = fs::file_size(c.buffer->FullPath(), ec);
        if (!ec) total += sz;
    }
    if (withData.empty()) return false;

    // Temporary files an ended save left here (a killed process) would only take room.
    removeStaleTemporaryFiles(folder);
    // The data files of a recording this save replaces: the new ones take other names.
    const std::set<std::string> replaced = channelFilesNamedBy(headerPath);
    // Names given to the new data files, checked against the replaced names after the save.
    std::set<std::string> written;

    // Everything goes to names of this process first; the real names are taken only when every
    // part is complete.
    std::vector<std::pair<std::string, std::string>> renames; // temporary, final
    std::string tmpHeader;
    // Removes each file still at its temporary name; renames is cleared once the data files are
    // renamed, and tmpHeader once the header took its final name.
    auto cleanup = [&] {
        for (auto& r : renames)
            removeQuietly(r.first);
        removeQuietly(tmpHeader);
    };
    try {
        // The name takes the form "<base>.dat.<pid>.<n>.tmp", which removeStaleTemporaryFiles
        // recognises if this process dies before the final rename.
        tmpHeader = makeUniqueFile(folder, base + ".dat");
        if (tmpHeader.empty())
            throw EDataError("The recording \"" + headerPath +
                             "\" could not be saved: no file can be made in \"" + folder + "\".");
        platform::TIniFileEx hdr(tmpHeader);
        // The header is a new file of many keys: built in memory, written once.
        hdr.BeginBatch();
        uint64_t doneBefore = 0;
        int lastPercent = -1;
        // Turns the bytes of the current copy into a whole-save percentage and calls `progress`
        // only when that percentage changes. With 200 MB in total, a first file of 100 MB done and
        // 50 MB of the second copied, it reports 75; a zero total reports 100. The callback's
        // answer is returned to saveAs.
        auto report = [&](uint64_t bytes) {
            if (!progress) return true;
            const int pct = total ? int((doneBefore + bytes) * 100 / total) : 100;
            if (pct == lastPercent) return true;
            lastPercent = pct;
            return progress(pct);
        };
        for (const SaveChannel* c : withData) {
            const std::string name = freshChannelFileName(base, c->index, replaced);
            written.insert(name);
            const std::string finalBin = (fs::path(folder) / name).string();
            const std::string tmpBin = makeUniqueFile(folder, name);
            if (tmpBin.empty())
                throw EDataError("The recording \"" + headerPath +
                                 "\" could not be saved: no file can be made in \"" + folder +
                                 "\".");
            // Listed before the copy, so a failing saveAs leaves its temporary file in the list
            // for cleanup.
            renames.emplace_back(tmpBin, finalBin);
            TDiskDataBuffer& b = *c->buffer;
            std::error_code ec;
            const uint64_t size = fs::file_size(b.FullPath(), ec);
            b.saveAs(tmpBin, report);
            // The finished file's size moves into doneBefore so the next file's percentages
            // continue from it; a size that could not be read adds nothing.
            doneBefore += ec ? 0 : size;
            // The header names the data file by its final path, which exists only after the
            // renames below.
            hdr.WriteString("file " + std::to_string(c->index), "name", finalBin);
            writeChannelSection(hdr, *c);
        }
        hdr.WriteFloat("global", "msPerPoint", globals.msPerPoint);
        hdr.WriteString("global", "comment", encodeComment(globals.comment));
        // The global version is always 3; openRecording lets a channel's own dataVersion key
        // override it.
        hdr.WriteInteger("global", "dataVersion", 3);
        hdr.WriteString("global", "PL_Version", globals.programVersion);
        // At most five mux header lines are kept, as muxHeader1 to muxHeader5.
        for (size_t i = 0; i < globals.muxHeader.size() && i < 5; ++i)
            hdr.WriteString("global", "muxHeader" + std::to_string(i + 1), globals.muxHeader[i]);
        for (const auto& [key, value] : globals.muxCfg)
            hdr.WriteString("global", "muxCfg_" + key, value);
        // EndBatch writes the whole header file at once; its failure stops the save before any
        // rename.
        if (!hdr.EndBatch())
            throw EDataError("The recording header \"" + tmpHeader + "\" could not be written.");
        // Mux status lines are appended as raw text after the INI content, outside any key, so
        // they can only follow the completed batch.
        if (!globals.muxStatLines.empty()) {
            std::ofstream out(tmpHeader, std::ios::app | std::ios::binary);
            for (const std::string& l : globals.muxStatLines)
                out << l << '\n';
            if (!out.flush())
                throw EDataError("The recording header \"" + tmpHeader +
                                 "\" could not be written.");
        }
        // A header that does not report dataVersion is refused, so no data file is renamed under a
        // header that openRecording would read as version 2.
        if (!hdr.ValueExists("global", "dataVersion"))
            throw EDataError("The recording header \"" + tmpHeader + "\" could not be written.");

        // The data files take their names first and the new header replaces an older one last,
        // in one rename: whenever the process ends, the header at that name describes the data
        // files it names.
        std::error_code ec;
        for (const auto& [from, to] : renames) {
            fs::rename(from, to, ec);
            if (ec) throw EDataError("Saving \"" + to + "\" failed: " + ec.message());
        }
        // The temporary data names no longer exist, so cleanup has none of them left to remove;
        // only the header rename can still fail.
        renames.clear();
        // The callback runs once the data files are in place and before the header replaces the
        // old one.
        if (beforeHeader) beforeHeader();
        fs::rename(tmpHeader, headerPath, ec);
        if (ec) throw EDataError("Saving \"" + headerPath + "\" failed: " + ec.message());
        tmpHeader.clear();
    } catch (...) {
        // Any exception removes the temporary files that remain and is rethrown; data files
        // already at their final names stay.
        cleanup();
        throw;
    }
    // The data files of the replaced recording that the new header does not name go; only
    // names of this recording's own form are touched.
    for (const std::string& old : replaced)
        if (!written.count(old) && old.rfind(base + " ", 0) == 0 && old.size() > 4 &&
            old.compare(old.size() - 4, 4, ".bin") == 0)
            removeQuietly((fs::path(folder) / old).string());
    // The replaced data files are deleted only after the new header is in place; a failed deletion
    // does not change the result.
    return true;
}

namespace {

// Writes the channel's section again after its data file was rewritten, through a copy of the
// header that replaces it in one rename.
bool rewriteHeaderSection(const std::string& headerPath, const std::string& section,
                          TDiskDataBuffer& buffer, std::string& error) {
    const fs::path header(headerPath);
    // The copy is made beside the header so that the final rename stays within one folder.
    const std::string tmp =
        makeUniqueFile(header.parent_path().string(), header.filename().string());
    if (tmp.empty()) {
        error = "no temporary file can be made beside it";
        return false;
    }
    bool cancelled = false;
    // The header is copied whole so every other section survives; only `section` is rewritten in
    // the copy.
    if (!copyFileWithProgress(headerPath, tmp, {}, error, cancelled)) {
        removeQuietly(tmp);
        return false;
    }
    platform::TIniFileEx copy(tmp);
    copy.BeginBatch();
    buffer.writeHeaderInfo(copy, section);
    copy.EndBatch();
    // Success is judged by reading tail back from the copy: it must equal the buffer's Tail, and a
    // missing key reads as 1.
    if (copy.ReadCardinal(section, "tail", 1) != buffer.Tail) {
        error = "it could not be written";
        removeQuietly(tmp);
        return false;
    }
    std::error_code ec;
    fs::rename(tmp, headerPath, ec);
    if (ec) {
        error = ec.message();
        removeQuietly(tmp);
        return false;
    }
    return true;
}

bool isWritable(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    // Rewriting needs a writable header and a writable folder, since the new header is made beside
    // it and renamed over it.
    return info.isWritable() && info.dir().exists() && QFileInfo(info.absolutePath()).isWritable();
}

} // namespace

OpenedRecording openRecording(const std::string& headerPath, const OpenOptions& options) {
    OpenedRecording rec;
    rec.headerPath = headerPath;
    std::error_code ec;
    // Only a path that neither is a regular file nor exists at all is refused here.
    if (!fs::is_regular_file(headerPath, ec) && !fs::exists(headerPath, ec))
        throw EDataError("The saved file, \"" + headerPath + "\", does not exist.");
    platform::TIniFileEx hdr(headerPath, recordingHeaderFile);
    // The header is read once and every key looked up in memory.
    try {
        // The whole file is read up front; a read failure becomes an EDataError with the same
        // text.
        hdr.BeginBatch(platform::readWholeFile(headerPath, recordingHeaderFile));
    } catch (const platform::WholeFileError& e) {
        throw EDataError(e.what());
    }
    const std::vector<std::string> sections = hdr.ReadSections();
    if (sections.empty())
        throw EDataError("No sections were found in the saved file: " + headerPath);
    // A header without dataVersion is read as version 2; 4 and above are refused before any
    // channel is touched.
    rec.dataVersion = hdr.ReadInteger("global", "dataVersion", 2);
    if (rec.dataVersion >= 4)
        throw EDataError("Pyrolog could not read this file because it was created with a later "
                         "version of Pyrolog.  Please contact customer support for an updated "
                         "version of Pyrolog.");
    std::string rateWarning;
    rec.msPerPoint = headerMsPerPoint(hdr, rateWarning);
    if (!rateWarning.empty()) rec.warnings.push_back(rateWarning);
    rec.comment = decodeComment(hdr.ReadString("global", "comment", ""));
    // Upgrading data files during the load needs both the caller's consent and write access to the
    // header and its folder.
    const bool mayRewrite = options.allowRewrite && isWritable(headerPath);
    const std::string headerName = fs::path(headerPath).filename().string();
    // On error ec is set and the path comes back empty.
    const std::string tmpDir = fs::temp_directory_path(ec).string();

    bool anyFileSection = false;
    for (const std::string& section : sections) {
        if (lower(section).rfind("file ", 0) != 0) continue;
        anyFileSection = true;
        try {
            // Section names match case-insensitively, so substr(5) skips "file " in any case. One
            // to nine digits keep stoi within int: "file 12" gives channel 12, while "file x" or a
            // ten-digit number fails this channel only.
            const std::string digits = section.substr(5);
            if (digits.empty() || digits.size() > 9 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                throw EDataError("\"" + section + "\" is not a channel number.");
            OpenedChannel ch;
            ch.index = std::stoi(digits);
            ch.section = section;
            ch.isVirtual = hdr.ReadBool(section, "IsVirtual", false);
            int version = rec.dataVersion;
            // A channel's own record version wins: re-saving an older recording keeps its
            // 80-byte data files under a header whose global version is 3.
            if (hdr.ValueExists(section, "dataVersion"))
                version = hdr.ReadInteger(section, "dataVersion", version);
            if (version >= 4)
                throw EDataError("Pyrolog could not read this file because it was created with a "
                                 "later version of Pyrolog.  Please contact customer support for "
                                 "an updated version of Pyrolog.");
            // A viewer's buffer never records; its scratch name is only a place holder.
            ch.buffer = std::make_unique<TDiskDataBuffer>(
                scratchFileName(tmpDir, false, "", ch.index), ch.isVirtual, 1000000);
            // Read before loading, because readSavedFile may upgrade the data file to carry peak
            // links.
            const bool hadLinks = hdr.ReadBool(section, "peakCounts", false);
            ch.buffer->readSavedFile(hdr, section, version, options.progress, mayRewrite);
            // The data file gained its peak links during this load, so its section is written
            // again; a failure there is only an error entry and the channel still loads.
            if (ch.buffer->has_peaks && !hadLinks && ch.buffer->PeakLinks()) {
                std::string why;
                if (!rewriteHeaderSection(headerPath, section, *ch.buffer, why))
                    rec.errors.push_back("The header \"" + headerPath +
                                         "\" could not be updated "
                                         "after its data file \"" +
                                         ch.buffer->FullPath() + "\" was upgraded: " + why + ".");
            }
            for (const std::string& w : ch.buffer->LoadWarnings())
                rec.warnings.push_back(w);
            const std::string colors = "graphColors" + std::to_string(ch.index);
            // Missing colour keys read 0; hasColors tells the caller whether the colours were
            // saved at all.
            ch.hasColors = hdr.SectionExists(colors);
            const char* colorKeys[5] = {"Temp", "Temp1", "Temp2", "Current", "Current2"};
            for (size_t i = 0; i < 5; ++i)
                ch.colors[i] = hdr.ReadInteger(colors, colorKeys[i], 0);
            ch.isDataDwl = hdr.ReadBool(section, "IsDataDwl", false);
            ch.probeDesc = hdr.ReadString(section, "ProbeDesc", "");
            // An empty description falls back to the buffer's probe id.
            if (ch.probeDesc.empty()) ch.probeDesc = ch.buffer->GetProbeId();
            ch.port = hdr.ReadString(section, "port", "");
            rec.channels.push_back(std::move(ch));
        } catch (const ECancelled&) {
            // A cancel ends the whole load, whether it came from progress during readSavedFile or
            // from askContinue.
            throw;
        } catch (const std::exception& e) {
            // Any other failure costs only this channel: its message joins errors and, when
            // askContinue is set, the user decides whether to go on; without askContinue the load
            // always continues.
            const std::string msg = "An error occured while reading the data file \"" + section +
                                    "\" from the saved file, \"" + headerName + "\"." + "\n\r" +
                                    e.what();
            rec.errors.push_back(msg);
            if (options.askContinue &&
                !options.askContinue(msg + "\n\r\n\r" +
                                     "Do you want to continue loading the file?"))
                throw ECancelled(msg);
        }
    }
    // A header whose channel sections all failed still loads, with errors; only one with no such
    // section at all is refused.
    if (!anyFileSection)
        throw EDataError("The saved file, \"" + headerPath +
                         "\", did not contain any data to display.");
    // The header reader's warnings go last, after every channel's load warnings.
    for (std::string& w : hdr.takeWarnings())
        rec.warnings.push_back(std::move(w));
    return rec;
}

std::string loadNotice(const OpenedRecording& recording) {
    // Only warnings make a notice; errors are left to the caller.
    if (recording.warnings.empty()) return {};
    std::string text =
        "Some of the recording \"" + recording.headerPath + "\" could not be read as saved:";
    for (const std::string& w : recording.warnings)
        text += "\n" + w;
    return text;
}

RecordingInfo recordingInfo(const std::string& headerPath) {
    OpenOptions opt;
    opt.allowRewrite = false;
    // Opened without rewriting, so looking at a recording never upgrades its files; the header is
    // then read again for settings and time keys.
    OpenedRecording rec = openRecording(headerPath, opt);
    RecordingInfo info;
    info.headerPath = headerPath;
    info.dataVersion = rec.dataVersion;
    info.msPerPoint = rec.msPerPoint;
    info.comment = rec.comment;
    info.errors = rec.errors;
    info.warnings = rec.warnings;
    platform::TIniFileEx hdr(headerPath);
    hdr.BeginBatch();
    // The model number, then " serial <n>" when a serial is saved; with neither the text is empty.
    auto settingsOf = [&](const std::string& s) {
        std::string text = hdr.ReadString(s, "modelNumber", "");
        const std::string serial = hdr.ReadString(s, "serialNumber", "");
        if (!serial.empty()) text += " serial " + serial;
        return text;
    };
    for (const std::string& s : hdr.ReadSections())
        if (lower(s).rfind("settings ", 0) == 0)
            info.probes.push_back(s.substr(9) + ": " + settingsOf(s));
    // Records are read in batches of 65536, so memory stays fixed however long the channel is.
    std::vector<TDataPointV3> batch(65536);
    for (OpenedChannel& ch : rec.channels) {
        TDiskDataBuffer& b = *ch.buffer;
        ChannelInfo ci;
        ci.index = ch.index;
        ci.serial = b.GetProbeId();
        ci.probeDesc = ch.probeDesc;
        ci.isVirtual = ch.isVirtual;
        ci.version = b.Version();
        ci.records = b.StoredCount();
        ci.samples = b.LogicalCount();
        ci.pointsDropped = b.PointsDropped();
        ci.peaks = b.has_peaks;
        ci.peakOnly = b.SaveOnlyPeaks();
        ci.variance = b.has_variance;
        ci.port = hdr.ReadString(ch.section, "port", "");
        const std::string settings = "Settings " + std::to_string(ch.index);
        if (hdr.SectionExists(settings)) ci.settings = settingsOf(settings);
        // Only times the header really holds: a buffer without them keeps the time it was made.
        TDateTime t;
        // The parsed time is not used; parsing only proves the key holds a time before the
        // buffer's own text is taken.
        if (parseDateTime(hdr.ReadString(ch.section, "startTime", ""), t))
            ci.startTime = b.GetStartTimeStr();
        if (parseDateTime(hdr.ReadString(ch.section, "stopTime", ""), t))
            ci.stopTime = b.GetStopTimeStr();
        if (std::isfinite(b.msPerPoint) && b.msPerPoint > 0) ci.msPerPoint = b.msPerPoint;
        // Min starts at plus infinity and max at minus infinity so the first finite temperature
        // sets both; non-finite readings are skipped and not counted.
        double mn = std::numeric_limits<double>::infinity(), mx = -mn, sum = 0;
        uint64_t used = 0;
        for (uint32_t at = 0; at < ci.records;) {
            const uint32_t got = b.GetPoints(
                at, std::min<uint32_t>(uint32_t(batch.size()), ci.records - at), batch.data());
            // A read that returns nothing ends the scan early, and the statistics then cover only
            // the records read.
            if (got == 0) break;
            // First and last time stamps come from the first and last records actually read.
            if (at == 0) ci.firstTimeStamp = batch[0].TimeStamp;
            ci.lastTimeStamp = batch[got - 1].TimeStamp;
            for (uint32_t i = 0; i < got; ++i) {
                const double t = batch[i].TemperatureValue;
                if (!std::isfinite(t)) continue;
                mn = std::min(mn, t);
                mx = std::max(mx, t);
                sum += t;
                ++used;
            }
            at += got;
        }
        ci.temps = used;
        // With no finite temperature, min, max and mean keep ChannelInfo's defaults and temps
        // stays 0.
        if (used) {
            ci.minTemp = mn;
            ci.maxTemp = mx;
            ci.meanTemp = sum / double(used);
        }
        info.channels.push_back(ci);
    }
    return info;
}

} // namespace pyrolog::data
