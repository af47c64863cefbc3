/*
 * Writes recordings out as text tables, one row per record position. Export options go to and from
 * the "export" config section through a single table of bool member pointers. exportChannels and
 * graphWindowRange prepare the channel list and record range that exportAscii consumes.
 * exportAscii gives each channel a cursor that reads records in batches, writes an optional
 * preamble and header, then builds each row's cells through ExportRowWriter, flushing buffered
 * rows into a TExportFile. A TExportFile either renames a synced temporary file into place or cuts
 * an appended file back when a write fails.
 */
#include "data/asciiExport.h"

#include "data/channelNames.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "core/globals.h"
#include "core/prbConfig.h"
#include "data/exportRowWriter.h"
#include "data/fileUtils.h"
#include "data/recording.h"

namespace fs = std::filesystem;

namespace pyrolog::data {

namespace {

// The single section name used by both load and save, so the two always touch the same keys.
const char* const exportSection = "export";

// Pairs a config key with a pointer to a bool member, so that loading and saving both walk the
// same table.
struct TBoolKey {
    const char* key;
    bool TExportOptions::*field;
};
// The 11 in the type must equal the number of entries listed; adding an option means adding an
// entry here and raising the count.
const std::array<TBoolKey, 11> boolKeys = {{{"T", &TExportOptions::T},
                                            {"I", &TExportOptions::I},
                                            {"P", &TExportOptions::P},
                                            {"V", &TExportOptions::V},
                                            {"TA2", &TExportOptions::TA2},
                                            {"E", &TExportOptions::E},
                                            {"CAL", &TExportOptions::CAL},
                                            {"TX", &TExportOptions::TX},
                                            {"OFF", &TExportOptions::OFF},
                                            {"annotation", &TExportOptions::annotation},
                                            {"startTime", &TExportOptions::startTime}}};

} // namespace

TExportOptions loadExportOptions(core::TConfig& config) {
    TExportOptions o;
    // A missing "T" key marks a section that was never written, so the full set of defaults is
    // stored once.
    if (!config.ValueExists(exportSection, "T")) saveExportOptions(config, o);
    // Each read passes the current (default) value as its fallback, so a missing key keeps the
    // default.
    for (const TBoolKey& k : boolKeys)
        o.*k.field = config.readBool(exportSection, k.key, o.*k.field);
    const int style = config.readInteger(exportSection, "FormatStyle", o.FormatStyle);
    // A stored style outside 0..2 (e.g. 5 or -1) falls back to tab-separated instead of becoming
    // an invalid enum value.
    o.FormatStyle = style >= 0 && style <= 2 ? TExportFormat(style) : xfTabSep;
    // Any stored value other than 1 gives 0 (all data); e.g. 7 reads as 0.
    o.ExportRange = config.readInteger(exportSection, "ExportRange", 0) == 1 ? 1 : 0;
    return o;
}

// Writes exactly the keys that load reads; repeatPeakVar and absoluteTime are not stored.
void saveExportOptions(core::TConfig& config, const TExportOptions& options) {
    for (const TBoolKey& k : boolKeys)
        config.writeBool(exportSection, k.key, options.*k.field);
    config.WriteInteger(exportSection, "FormatStyle", options.FormatStyle);
    config.WriteInteger(exportSection, "ExportRange", options.ExportRange);
}

TExportEnvironment TExportEnvironment::current() {
    TExportEnvironment env;
    const core::TGlobals& g = core::globals();
    env.fahrenheit = g.useFahrenheit;
    env.advancedMode = g.advancedMode;
    env.allowNegative = g.allowNegative;
    const QString point = QLocale::system().decimalPoint();
    // The locale's decimal point is used only when it is one ASCII character; otherwise the
    // default '.' stays.
    if (point.size() == 1 && point[0].unicode() < 0x80)
        env.decimalSeparator = char(point[0].unicode());
    return env;
}

std::string exportIdentity(const std::string& probeDesc, bool hasProbe, const std::string& probeId,
                           bool isVirtual, int virtualId, int index) {
    // The first that applies wins: description, probe identity, virtual number, then "?" + index.
    if (!probeDesc.empty()) return probeDesc;
    if (hasProbe) return probeId;
    if (isVirtual) return "Virtual" + std::to_string(virtualId);
    return "?" + std::to_string(index);
}

std::vector<ExportChannel> exportChannels(OpenedRecording& recording) {
    std::vector<ChannelIdentity> ids;
    for (const OpenedChannel& ch : recording.channels)
        ids.push_back(
            {exportIdentity(ch.probeDesc, false, "", ch.isVirtual, ch.index, ch.index), ch.port});
    const std::vector<std::string> names = distinctChannelNames(ids);
    std::vector<ExportChannel> out;
    // names[i] is paired with channel i, which relies on names holding one entry per channel, in
    // the same order.
    for (size_t i = 0; i < recording.channels.size(); ++i)
        out.push_back({names[i], recording.channels[i].buffer.get()});
    return out;
}

// Example: left 10, displayed 100, present 50 gives first 10, last 49; left -5 is clamped to 0;
// left 0, displayed 1 gives the single record 0.
TExportRange graphWindowRange(int64_t leftPoint, int64_t pointsDisplayed, int64_t pointsPresent) {
    TExportRange r;
    const int64_t left = std::max<int64_t>(leftPoint, 0);
    const int64_t end = std::min(pointsPresent, left + pointsDisplayed) - 1;
    r.first = uint32_t(std::min<int64_t>(left, UINT32_MAX));
    // An empty window gives last < first: nothing is exported.
    if (end < left) {
        // first 1, last 0 still sets last, so exportAscii sees last < first and writes nothing,
        // rather than treating a missing last as "to the end".
        r.first = 1;
        r.last = 0;
    } else {
        r.last = uint32_t(std::min<int64_t>(end, UINT32_MAX));
    }
    return r;
}

namespace {

// ---- dates ----

int64_t dateTimeToMs(TDateTime t) {
    // The value is taken as days and rounded to the nearest millisecond; e.g. 0.5 gives 43200000.
    return std::llround(t * 86400000.0);
}

// ---- the columns of one channel ----

enum class TColumn { T, T1, T2, I, I2, P, Mean, StdDev, Tamb, E, Cal, TF, Off };

// headerWidth and valueWidth are the widths passed to the row writer for the header cell and the
// value cells.
struct TColumnSpec {
    const char* header; // "%s" stands for the unit letter
    int headerWidth, valueWidth;
};

TColumnSpec specOf(TColumn c) {
    switch (c) {
    case TColumn::T:
        return {"T(%s)", 16, 11};
    case TColumn::T1:
        return {"T1(%s)", 16, 11};
    case TColumn::T2:
        return {"T2(%s)", 16, 11};
    case TColumn::I:
        return {"I", 16, 14};
    case TColumn::I2:
        return {"I2", 16, 14};
    case TColumn::P:
        return {"P(%s)", 16, 11};
    case TColumn::Mean:
        return {"Mean(%s)", 16, 11};
    case TColumn::StdDev:
        return {"Std.dev.(%s)", 16, 11};
    case TColumn::Tamb:
        return {"Tamb", 18, 11};
    case TColumn::E:
        return {"E", 16, 10};
    case TColumn::Cal:
        return {"Cal", 16, 10};
    case TColumn::TF:
        return {"TF", 16, 10};
    case TColumn::Off:
        return {"OFF", 16, 10};
    }
    // Reached only for a value outside the enumerators.
    return {"", 16, 10};
}

// Gives the channel's columns in the fixed order used for both header and rows. T1 and T2 appear
// only in advanced mode when the buffer marks them valid. Current columns are left out for buffers
// that record peaks or variance, and I2 also needs a non-virtual buffer with dtCurrent2.
std::vector<TColumn> columnsOf(const TDiskDataBuffer& b, const TExportOptions& o, bool advanced) {
    std::vector<TColumn> cols;
    const TDataFieldSet valid = b.validDataFields();
    if (o.T) {
        cols.push_back(TColumn::T);
        if (advanced && valid.contains(TDataFields::dtTemp1)) cols.push_back(TColumn::T1);
        if (advanced && valid.contains(TDataFields::dtTemp2)) cols.push_back(TColumn::T2);
    }
    if (o.I && !b.has_peaks && !b.has_variance) {
        cols.push_back(TColumn::I);
        if (!b.IsVirtual() && valid.contains(TDataFields::dtCurrent2)) cols.push_back(TColumn::I2);
    }
    if (o.P) cols.push_back(TColumn::P);
    if (o.V) {
        cols.push_back(TColumn::Mean);
        cols.push_back(TColumn::StdDev);
    }
    if (o.TA2) cols.push_back(TColumn::Tamb);
    if (o.E) cols.push_back(TColumn::E);
    if (o.CAL) cols.push_back(TColumn::Cal);
    if (o.TX) cols.push_back(TColumn::TF);
    if (o.OFF) cols.push_back(TColumn::Off);
    return cols;
}

// A record that carries a peak, and one that carries a group mean. The markers decide, not the
// value: cold processes and valleys are exported too.
bool carriesPeak(const TDiskDataBuffer& b, const TDataPointV3& r) {
    // noPeakMarker or NaN in CurrentValue2 means no peak; a zero or NaN TemperatureValue1 means no
    // mean.
    return b.has_peaks && r.CurrentValue2 != core::noPeakMarker && !std::isnan(r.CurrentValue2);
}
bool carriesMean(const TDiskDataBuffer& b, const TDataPointV3& r) {
    return b.has_variance && r.TemperatureValue1 != 0 && !std::isnan(r.TemperatureValue1);
}
// recordAt returns such a record past a channel's end or where reading failed, so it is treated as
// empty.
bool allZero(const TDataPointV3& r) {
    return r.TemperatureValue == 0 && r.TemperatureValue1 == 0 && r.TemperatureValue2 == 0 &&
           r.CurrentValue == 0 && r.CurrentValue2 == 0;
}

// One channel's reading position and remembered peak and mean.
struct TChannelCursor {
    const ExportChannel* channel = nullptr;
    std::vector<TColumn> columns;
    // The channel's StoredCount; records at or beyond it read as zero.
    uint32_t count = 0;
    std::vector<TDataPointV3> batch;
    // batch holds records batchFirst .. batchFirst + batchCount - 1.
    uint32_t batchFirst = 0, batchCount = 0;
    // Remembered across rows so that repeatPeakVar can repeat the last peak, mean and deviation.
    std::optional<float> lastPeak;
    std::optional<float> lastMean, lastStdDev;
    // The unreadable records of the current run of failures.
    std::optional<uint32_t> badFrom;
    uint32_t badTo = 0;
};

// Records read per GetPoints call; sequential rows cause one read per 4096 records.
constexpr uint32_t batchRecords = 4096;

// Example: "Std.dev.(%s)" with unit "F" gives "Std.dev.(F)"; headers without "%s" are unchanged.
std::string headerText(TColumn c, const char* unit) {
    std::string h = specOf(c).header;
    const size_t at = h.find("%s");
    if (at != std::string::npos) h.replace(at, 2, unit);
    return h;
}

// The output file: a new file under a temporary name put in place when complete, or the end of an
// existing file cut back on failure.
class TExportFile {
public:
    TExportFile(const std::string& target, bool append) : m_target(target) {
        std::error_code ec;
        // Appends only when the target exists; otherwise a new file is built.
        m_append = append && fs::exists(target, ec);
        if (m_append) {
            // The old size is kept so that a failed append can be cut back to it.
            m_keepSize = fs::file_size(target, ec);
            if (ec) m_keepSize = 0;
            m_file = std::fopen(target.c_str(), "ab");
            if (!m_file) fail(errno, "could not be opened for appending");
            return;
        }
        const fs::path path(target);
        const std::string dir = path.parent_path().empty() ? "." : path.parent_path().string();
        // The temporary file sits in the target's folder, so the final rename stays within one
        // file system.
        m_temp = makeUniqueFile(dir, path.filename().string());
        if (m_temp.empty())
            throw EDataError("The export file \"" + target +
                             "\" could not be created: the folder \"" + dir +
                             "\" does not exist or cannot be written.");
        m_file = std::fopen(m_temp.c_str(), "wb");
        if (!m_file) fail(errno, "could not be created");
    }
    // If finish was not reached, for example because an exception left exportAscii, the partial
    // output is removed or cut back here.
    ~TExportFile() {
        if (m_file) std::fclose(m_file);
        if (!m_done) discard();
    }
    bool appending() const { return m_append; }

    void write(std::string_view text) {
        if (text.empty()) return;
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
            fail(errno, "could not be written");
    }
    void finish() {
        // A file system may tell a full disk only when the data reach it: the file is synced
        // before it counts as written.
        int flushed = std::fflush(m_file);
        // EINVAL from fsync means the descriptor does not support syncing, and is not counted as a
        // failure.
        if (flushed == 0 && ::fsync(::fileno(m_file)) != 0 && errno != EINVAL) flushed = -1;
        // errno is saved before fclose can overwrite it.
        const int err = errno;
        const int closed = std::fclose(m_file);
        const int closeErr = errno;
        m_file = nullptr;
        // Both errors are checked only after closing, so m_file is already null and fail will not
        // close it twice.
        if (flushed != 0) fail(err, "could not be written");
        if (closed != 0) fail(closeErr, "could not be written");
        if (!m_append) {
            std::error_code ec;
            // The target is replaced only after the data are synced; if the rename fails, fail
            // removes the temporary file.
            fs::rename(m_temp, m_target, ec);
            if (ec) fail(ec.value(), "could not be put in place");
        }
        m_done = true;
    }

private:
    // Closes and discards, then sets m_done so the destructor does not discard again, and throws a
    // message telling whether earlier rows were kept or the file was removed.
    [[noreturn]] void fail(int err, const std::string& what) {
        if (m_file) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        discard();
        m_done = true;
        std::string msg = "The export file \"" + m_target + "\" " + what;
        if (err != 0) msg += ": " + std::generic_category().message(err);
        msg += m_append ? ". The rows it held before were kept; this export was not added."
                        : ". The incomplete file was removed.";
        throw EDataError(msg);
    }
    void discard() {
        std::error_code ec;
        if (m_append) {
            // Cuts only when the file grew; e.g. kept 1000 bytes and now 1500 gives 1000.
            if (fs::is_regular_file(m_target, ec) && fs::file_size(m_target, ec) > m_keepSize)
                fs::resize_file(m_target, m_keepSize, ec);
        } else if (!m_temp.empty()) {
            fs::remove(m_temp, ec);
        }
    }

    std::string m_target;
    std::string m_temp;
    bool m_append = false;
    bool m_done = false;
    uintmax_t m_keepSize = 0;
    std::FILE* m_file = nullptr;
};

// Record j of a channel; an all-zero record beyond its count or where the file could not be read.
const TDataPointV3& recordAt(TChannelCursor& c, uint32_t j, TExportResult& result) {
    static const TDataPointV3 zero{};
    if (j >= c.count) return zero;
    // The cache is reloaded from j only when j falls outside the current batch.
    if (j < c.batchFirst || j >= c.batchFirst + c.batchCount) {
        // Example: count 5000 and j 4096 gives want 904.
        const uint32_t want = std::min(batchRecords, c.count - j);
        c.batch.resize(batchRecords);
        c.batchFirst = j;
        // GetPoints returns how many records it read; fewer than asked means the rest could not be
        // read.
        c.batchCount = c.channel->buffer->GetPoints(j, want, c.batch.data());
        if (c.batchCount < want) {
            // What could not be read is exported as "FALSE" and reported once per run of records.
            std::fill(c.batch.begin() + c.batchCount, c.batch.begin() + want, TDataPointV3{});
            const uint32_t from = j + c.batchCount;
            // A run that continues the previous one is extended; e.g. bad 4096..8191 followed by a
            // failure from 8192 becomes 4096..12287. Otherwise the finished run is reported and a
            // new one starts.
            if (c.badFrom && c.badTo + 1 == from)
                c.badTo = j + want - 1;
            else {
                if (c.badFrom)
                    result.skipped.push_back("channel " + c.channel->identity + ": records " +
                                             std::to_string(*c.badFrom) + ".." +
                                             std::to_string(c.badTo) + " could not be read");
                c.badFrom = from;
                c.badTo = j + want - 1;
            }
            // Counting the zeroed records as cached serves them from the batch instead of reading
            // them again for every row.
            c.batchCount = want;
        }
    }
    return c.batch[j - c.batchFirst];
}

} // namespace

TExportResult exportAscii(const std::vector<ExportChannel>& channels, const TExportRequest& request,
                          const TExportOptions& options, const TExportEnvironment& env) {
    TExportResult result;
    std::vector<TChannelCursor> cursors;
    uint32_t maxCount = 0;
    for (const ExportChannel& ch : channels) {
        // Null or empty buffers get no cursor; cursors point into `channels`, which must live
        // until the export ends.
        if (!ch.buffer) continue;
        const uint32_t n = ch.buffer->StoredCount();
        if (n == 0) continue;
        TChannelCursor c;
        c.channel = &ch;
        c.count = n;
        c.columns = columnsOf(*ch.buffer, options, env.advancedMode);
        cursors.push_back(std::move(c));
        maxCount = std::max(maxCount, n);
    }
    // No channel holds records: nothing is opened and written stays false.
    if (cursors.empty()) return result;

    // Last index: the longest channel; when a timed recording appends, a channel only a few
    // records shorter ends the rows, so that the next run's rows follow without a gap of FALSE.
    int64_t last = int64_t(maxCount) - 1;
    if (request.range.last) {
        last = std::min<int64_t>(*request.range.last, last);
    } else if (request.append) {
        // Only channels within 10 records of the longest take part, and the shortest of them ends
        // the rows. Example: counts 100, 97 and 40 give last 96; the 40-record channel shows FALSE
        // past its end.
        uint32_t lowest = maxCount;
        for (const TChannelCursor& c : cursors)
            if (c.count + 10 > maxCount) lowest = std::min(lowest, c.count);
        last = int64_t(lowest) - 1;
    }
    const int64_t first = request.range.first;
    // Covers an empty graph window (first 1, last 0) and a first index beyond the data; the file
    // is not touched.
    if (last < first) return result;

    TExportFile file(request.fileName, request.append);
    size_t cellsPerRow = 0;
    for (const TChannelCursor& c : cursors)
        cellsPerRow += c.columns.size();
    ExportRowWriter w(request.format, env.decimalSeparator, cellsPerRow);
    const char* unit = env.fahrenheit ? "F" : "C";
    // dispDiff leaves out the +32 because a deviation is a difference; e.g. 10 C gives 18 F.
    auto disp = [&](double c) { return env.fahrenheit ? c * 9.0 / 5.0 + 32.0 : c; };
    auto dispDiff = [&](double c) { return env.fahrenheit ? c * 9.0 / 5.0 : c; };
    // Negative currents become 1e-17 unless negatives are allowed; e.g. -2e-9 gives 1e-17.
    auto current = [&](double a) { return a < 0 && !env.allowNegative ? 1.0e-17 : a; };

    // The latest StartTime among the channels is the base for absolute times.
    TDateTime base = 0;
    for (const TChannelCursor& c : cursors)
        base = std::max(base, c.channel->buffer->StartTime);
    const int64_t baseMs = dateTimeToMs(base);
    // Appended rows always carry absolute times.
    const bool absolute = request.append || options.absoluteTime;

    if (!file.appending()) {
        std::string head;
        if (options.startTime) {
            // The start and stop times come from the first channel that holds records.
            const TDiskDataBuffer& b = *cursors.front().channel->buffer;
            head += b.GetStartTimeStr() + " - " + b.GetStopTimeStr() + "\r\n";
        }
        if (options.annotation) {
            head += env.annotation;
            // CRLF is added only when the annotation is non-empty and does not already end in a
            // newline.
            if (!env.annotation.empty() && env.annotation.back() != '\n') head += "\r\n";
        }
        std::vector<std::pair<std::string, int>> cells;
        for (const TChannelCursor& c : cursors)
            for (TColumn col : c.columns)
                cells.emplace_back(c.channel->identity + "_" + headerText(col, unit),
                                   specOf(col).headerWidth);
        head += w.headerLine(cells);
        file.write(head);
    }

    std::vector<const TDataPointV3*> recs(cursors.size());
    for (int64_t j = first; j <= last; ++j) {
        uint32_t rowTime = 0;
        bool special = false; // some channel has a peak or a mean in this record
        for (size_t k = 0; k < cursors.size(); ++k) {
            recs[k] = &recordAt(cursors[k], uint32_t(j), result);
            // The row time is the largest time stamp among the channels; empty records add 0.
            rowTime = std::max(rowTime, recs[k]->TimeStamp);
            const TDiskDataBuffer& b = *cursors[k].channel->buffer;
            if (!allZero(*recs[k]) && ((options.P && carriesPeak(b, *recs[k])) ||
                                       (options.V && carriesMean(b, *recs[k]))))
                special = true;
        }
        // Computed in 64 bits, so a time stamp before the start gives a negative offset instead of
        // wrapping.
        const int64_t since = int64_t(rowTime) - int64_t(request.startTimeStamp);
        if (absolute)
            w.absoluteTime(baseMs + since);
        else
            w.relativeTime(since);
        for (size_t k = 0; k < cursors.size(); ++k) {
            TChannelCursor& c = cursors[k];
            const TDataPointV3& r = *recs[k];
            const TDiskDataBuffer& b = *c.channel->buffer;
            // "FALSE" cells are decided by this channel's own record.
            const bool empty = allZero(r);
            if (!empty) {
                if (carriesPeak(b, r)) c.lastPeak = r.CurrentValue2;
                if (carriesMean(b, r)) {
                    c.lastMean = r.TemperatureValue1;
                    c.lastStdDev = r.TemperatureValue2;
                }
            }
            const bool newPeak = !empty && carriesPeak(b, r);
            const bool newMean = !empty && carriesMean(b, r);
            for (TColumn col : c.columns) {
                const int width = specOf(col).valueWidth;
                if (empty) {
                    w.falseCell(width);
                    continue;
                }
                switch (col) {
                case TColumn::T:
                    w.fixed(disp(r.TemperatureValue), 3, width);
                    break;
                case TColumn::T1:
                    w.fixed(disp(r.TemperatureValue1), 3, width);
                    break;
                case TColumn::T2:
                    w.fixed(disp(r.TemperatureValue2), 3, width);
                    break;
                case TColumn::I:
                    w.scientific(current(r.CurrentValue), width);
                    break;
                case TColumn::I2:
                    w.scientific(current(r.CurrentValue2), width);
                    break;
                case TColumn::P:
                    // Shows a peak new in this record or, with repeatPeakVar, the last one seen;
                    // e.g. a peak of 812.5 at record 10 repeats in later rows until the next peak.
                    if (c.lastPeak && (newPeak || options.repeatPeakVar))
                        w.fixed(disp(*c.lastPeak), 3, width);
                    else
                        w.falseCell(width);
                    break;
                case TColumn::Mean:
                    if (c.lastMean && (newMean || options.repeatPeakVar))
                        w.fixed(disp(*c.lastMean), 4, width);
                    else
                        w.falseCell(width);
                    break;
                case TColumn::StdDev:
                    // Uses the mean's flag because the deviation comes from the same record as the
                    // mean.
                    if (c.lastStdDev && (newMean || options.repeatPeakVar))
                        w.fixed(dispDiff(*c.lastStdDev), 4, width);
                    else
                        w.falseCell(width);
                    break;
                case TColumn::Tamb:
                    w.fixed(disp(r.Ambient2), 4, width);
                    break;
                case TColumn::E:
                    w.fixed(r.emissivity, 5, width);
                    break;
                case TColumn::Cal:
                    w.fixed(b.Extras().calfactor, 5, width);
                    break;
                case TColumn::TF:
                    w.fixed(b.Extras().txfactor, 4, width);
                    break;
                case TColumn::Off:
                    w.scientific(b.Extras().ioffset, width);
                    break;
                }
            }
        }
        // With T off and only P or V chosen, a row is kept only when some channel has a new peak
        // or mean; otherwise the built row is dropped and not counted.
        if (options.T || (!options.P && !options.V) || special) {
            w.endRow();
            ++result.rows;
        } else {
            w.dropRow();
        }
        // Buffered rows go to the file whenever the writer is full.
        if (w.full()) {
            file.write(w.rows());
            w.clear();
        }
    }
    // Runs of unreadable records still open when the rows end are reported here.
    for (TChannelCursor& c : cursors)
        if (c.badFrom)
            result.skipped.push_back("channel " + c.channel->identity + ": records " +
                                     std::to_string(*c.badFrom) + ".." + std::to_string(c.badTo) +
                                     " could not be read");
    // The remaining rows are written, then finish syncs the file and puts it in place.
    file.write(w.rows());
    file.finish();
    result.written = true;
    return result;
}

std::string fileDateTime(TDateTime t) {
    std::string s = formatDateTime(t); // "yyyy-mm-dd hh:nn:ss"
    // "hh:nn:ss" becomes "hh nn ss".
    std::replace(s.begin(), s.end(), ':', ' ');
    return s;
}

std::string exportFileName(TDateTime now) {
    return "x-" + fileDateTime(now) + ".txt";
}

std::string exportFileNameFor(const std::string& recordingPath) {
    // replace_extension swaps any extension for ".txt" and adds it when there is none.
    return "x-" + fs::path(fileNamePart(recordingPath)).replace_extension(".txt").string();
}

std::string uniqueFilePath(const std::string& dir, const std::string& name) {
    const fs::path folder(dir.empty() ? "." : dir);
    const fs::path n(name);
    fs::path candidate = folder / n;
    std::error_code ec;
    // Example: when "x.txt" and "x-2.txt" exist, the result is "x-3.txt"; an error from exists
    // ends the search at the current name.
    for (int i = 2; fs::exists(candidate, ec); ++i)
        candidate = folder / (n.stem().string() + "-" + std::to_string(i) + n.extension().string());
    return candidate.string();
}

} // namespace pyrolog::data
