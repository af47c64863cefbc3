#pragma once
// The recording of one graph channel: a ring of records in a scratch file fed through a staging
// array, read back by logical index, saved beside a recording header and opened again from one.
// Peak records (back-links, peak-only sample indices) are found through the same object.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/dataPoint.h"
#include "data/dataError.h"
#include "data/exBuffers.h"
#include "params/prbParams.h"

namespace pyrolog::platform {
class TIniFileEx;
}

namespace pyrolog::data {

using params::TDataFields;
using params::TDataFieldSet;

// Date-times as the recordings keep them: whole days since 30 December 1899, fraction = time of
// day, local time.
using TDateTime = double;
TDateTime dateTimeNow();
TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second);
// "yyyy-mm-dd hh:nn:ss"
std::string formatDateTime(TDateTime t);
// Splits at blanks, "-" and ":" into year, month, day, hour, minute, second; false when the text
// does not hold a valid date and time.
bool parseDateTime(const std::string& text, TDateTime& t);

// The 80-byte record of older recordings.
struct TDataPointV2 {
    uint32_t TimeStamp = 0;
    uint32_t padding = 0;
    double TemperatureValue = 0;
    double CurrentValue = 0;
    double CurrentValue2 = 0;
    double Ambient = 0;
    double Ambient2 = 0;
    double emissivity = 0;
    double cal = 0;
    double transmission = 0;
    double currentoffset = 0;
};
static_assert(sizeof(TDataPointV2) == 80, "a version-2 record is 80 bytes");

TDataPointV3 toV3(const TDataPointV2& p);
TDataPointV2 toV2(const TDataPointV3& p);
inline constexpr uint32_t recordSizeOf(int version) {
    return version == 2 ? 80u : 36u;
}

// Calibration values in force when the recording started.
struct TExtrasPoint {
    float calfactor = 1, txfactor = 1, ioffset = 0, calfactor2 = 1, txfactor2 = 1, ioffset2 = 0;
};

struct TPeakPoint {
    uint32_t index = 0; // logical record index
    float peak = 0;
};

// The base of a recording ring: indices and the recording's start and stop.
class TDataBuffer {
public:
    TDataBuffer();
    virtual ~TDataBuffer() = default;
    TDataBuffer(const TDataBuffer&) = delete;
    TDataBuffer& operator=(const TDataBuffer&) = delete;

    // A null P stands for a reading that is not stored (a peak-only recording without a peak).
    virtual void AddPoint(const TDataPointV3* P);
    virtual void GetPoint(int64_t offset, TDataPointV3& P) const;
    virtual void Clear();

    uint32_t Head = 0;
    uint32_t Tail = 0;
    uint32_t count = 0;
    uint32_t Size = 0;
    TDateTime StartTime = 0;
    TDateTime StopTime = 0;
};

class TDiskDataBuffer;

// The time between records that a header may give: a recording runs at 1000 readings per second
// at most and at one reading per fortnight at least.
inline constexpr double kMinMsPerPoint = 1, kMaxMsPerPoint = 1209600000;
// "msPerPoint" of a header's [global] section; 10 when it is missing or not a number. 0 (unknown,
// as a header may say) when it is outside the range above, with `warning` saying so.
float headerMsPerPoint(const platform::TIniFileEx& header, std::string& warning);

// The lock and the flush shared by every channel's staging array (the channel list owns one):
// one full staging array writes every channel's staged readings at the same moment, and a flush
// started on one probe's thread never meets another thread's append. Lock order: this lock, then
// a buffer's mutex.
class RecordingGroup {
public:
    void add(TDiskDataBuffer* buffer);
    void remove(TDiskDataBuffer* buffer);
    void FlushTemporaryBuffers();
    std::recursive_mutex allChannelLock;

private:
    std::vector<TDiskDataBuffer*> members;
};

// Set when a flush reaches the end of a ring file (the main window keeps its scroll position);
// cleared when acquisition starts.
bool ringWrapped();
void clearRingWrapped();

// Percent done; false cancels.
using TProgressCallback = std::function<bool(int percent)>;

// A save or a rewrite the user cancelled.
class ECancelled : public EDataError {
public:
    using EDataError::EDataError;
};

// Name of a channel's scratch file in `dir`: "Probe <colourIndex + 1> data" for a probe on a
// COM port, "<identity>_data" for other probes, "no probe <random>" without a probe; each with the
// process id before ".bin", since an acquisition instance and viewers run side by side.
std::string scratchFileName(const std::string& dir, bool hasProbe, const std::string& identity,
                            int colourIndex);

class TDiskDataBuffer : public TDataBuffer {
public:
    // fileName: the scratch file. size: ring capacity in records (the graph settings' maximum).
    TDiskDataBuffer(const std::string& fileName, bool isVirtual, uint32_t size,
                    double userRate = 1.0);
    // Closes the files and deletes the scratch file if this buffer made it.
    ~TDiskDataBuffer() override;

    // --- recording ---
    void setGroup(RecordingGroup* group);
    // Empties the ring and closes its files: the next flush makes the scratch file anew.
    void Clear() override;
    void AddPoint(const TDataPointV3* P) override;
    // AddPoint for `count` readings, `reading(i)` the i-th (nullptr: a sample not stored), under
    // one taking of the locks per staging array's worth.
    void addPoints(size_t count, const std::function<const TDataPointV3*(size_t)>& reading);
    void WriteTemporaryBufferToDisk();
    // The end of a run: staged readings go to the ring (none is lost) and StopTime is set.
    void EndRun();
    // Staged readings go to the ring, as at the end of a run, without ending it.
    void flushStaged();
    // This buffer reads its scratch file as a full ring of `slots` records whose oldest lies at
    // slot `tail`, left by a program that ended (recovery); `dropped` records were overwritten.
    void adoptRing(uint32_t slots, uint32_t tail, uint64_t dropped);
    void NewUserRate(double rate);
    // Discards staged readings.
    void ClearTempBuffer();
    uint32_t stagedCount() const;
    // The peak-only choice of the graph settings, taken over by the next Clear.
    void SetSaveOnlyPeaks(bool on) { saveOnlyPeaksSetting = on; }
    // Empty while recording goes well; otherwise why this channel stopped recording (a full disk,
    // a scratch file that could not be made). What was written before stays readable.
    std::string recordingError() const;
    // The scratch file and the description of its run (written beside it when the run started)
    // outlive this buffer and the program: the readings stay there for recovery.
    void keepForRecovery();
    bool keptForRecovery() const;
    // The description of this run's scratch file was written at `path`: it goes with the scratch
    // file.
    void setDescriptionFile(const std::string& path);

    // --- files ---
    // False when no temporary file could be made for a rewrite; raises when the file to read
    // does not exist.
    bool Open(bool readOnly, bool edit);
    void Close();
    bool IsOnDisk() const;
    void SetFileName(const std::string& path);
    const std::string& FullPath() const { return fullPath; }
    const std::string& SaveFileName() const { return saveFileName; }

    // --- reading by logical index (0 = oldest record held) ---
    void GetPoint(int64_t offset, TDataPointV3& P) const override;
    void GetPointV2(int64_t offset, TDataPointV2& P) const;
    uint32_t GetPoints(int64_t offset, uint32_t n, TDataPointV3* out) const;
    void SaveWrapAnchor() const;
    void GetPointSucc(int64_t offset, TDataPointV3& P) const;
    // GetPoints from an index taken before the last SaveWrapAnchor (the graph's batched reads).
    uint32_t GetPointsSucc(int64_t offset, uint32_t n, TDataPointV3* out) const;
    // Records the ring had overwritten at the last SaveWrapAnchor: logical index + this = the
    // record's place in the whole run, which stays the same while the ring moves on.
    uint64_t anchorDropped() const;
    // Changes whenever the records held may differ from what they were at the same place in the
    // run (cleared, closed, reopened, another file read); unique over every buffer of the process.
    uint64_t contentId() const;
    // Records that can be read: min(count, Size), and never more than the file holds.
    uint32_t StoredCount() const;
    // The graph's length of this channel: records, or samples of a peak-only recording.
    uint64_t LogicalCount() const;

    // --- peaks ---
    bool FindPrevPeak(int64_t index, float& peak, int64_t& next, int64_t& peakIndex) const;
    void PrefetchPeaks(int64_t first, int64_t last, int64_t skip, double msPerRecord = 0) const;
    bool GetPeak(uint32_t n, float& peak, int64_t& position) const;

    // --- saving and opening ---
    void saveAs(const std::string& name, const std::function<bool(uint64_t)>& progressBytes = {});
    void writeHeaderInfo(platform::TIniFileEx& header, const std::string& section);
    // `dataVersion` is the record version the header gives for this channel; `progress` follows a
    // rewrite of an older peak recording (none when `allowRewrite` is false).
    void readSavedFile(platform::TIniFileEx& header, const std::string& section, int dataVersion,
                       const TProgressCallback& progress, bool allowRewrite = true);
    // The keys of a channel section that describe its records (fields, peaks, variance, extras,
    // identity, start and stop) and the global msPerPoint; not the ring's.
    void readChannelKeys(const platform::TIniFileEx& header, const std::string& section);
    // Gives an older peak recording its back-links (or sample indices) in a rewritten data file.
    // True when the rewritten file is in place; false when it was skipped (the reason is in
    // `message`); raises ECancelled when cancelled.
    bool RewriteWithPeakLinks(const TProgressCallback& progress, std::string& message);

    // --- properties ---
    void SetBufferSize(uint32_t n) { Size = n == 0 ? 1 : n; }
    void StoreExtras(const TExtrasPoint& x) { extras = x; }
    const TExtrasPoint& Extras() const { return extras; }
    void SetvalidDataFields(TDataFieldSet s) { fValidTypes = s; }
    TDataFieldSet validDataFields() const { return fValidTypes; }
    void SetProbeId(const std::string& id) { probe_id = id; }
    const std::string& GetProbeId() const { return probe_id; }
    std::string GetStartTimeStr() const { return formatDateTime(StartTime); }
    std::string GetStopTimeStr() const { return formatDateTime(StopTime); }
    bool hasData() const { return FHasData; }
    bool isOpen() const { return fOpen; }
    bool readOnly() const { return fReadOnly; }
    int Version() const { return version; }
    uint64_t PointsDropped() const { return pointsDropped; }
    uint32_t SampleCounter() const { return sampleCount; }
    bool SaveOnlyPeaks() const { return saveOnlyPeaks; }
    bool IsVirtual() const { return isVirtual; }
    bool PeakLinks() const { return peakLinks; }
    // What readSavedFile could not show (a truncated data file, for example).
    const std::vector<std::string>& LoadWarnings() const { return loadWarnings; }

    bool has_peaks = false;
    bool has_variance = false;
    float msPerPoint = 10;

private:
    bool openForWriting();
    void stopRecording(const std::string& why);
    bool readSlots(uint64_t slot, uint32_t n, void* raw) const;
    bool readLogicalRaw(int64_t offset, TDataPointV3& P, bool cached) const;
    uint32_t idxOf(uint32_t r) const;
    uint32_t currentSampleBase() const;
    void invalidateCache() const { cacheCount = 0; }
    void newContentId();

    bool fReadOnly = false;
    bool fOpen = false;
    // The reading side (the handle, the read cache, the wrap anchor and the peak cursor) changes
    // with reads: a reader holds the recording const, the recorder writes it.
    mutable TWinFile rfile;
    TWinFile wfile;
    std::string filename;
    std::string fullPath;
    std::string tempFileName;
    std::string saveFileName;
    // Set by the recorder's flush, read by the window's drawing: atomic.
    std::atomic<bool> FHasData{false};
    bool madeScratch = false;
    bool m_keepScratch = false;
    std::string m_descriptionFile;
    mutable std::recursive_mutex mutex;
    std::string probe_id;
    // Records the ring overwrote since Clear: 64 bits, as a long run at 1000 readings a second
    // passes 2^31 in 25 days.
    uint64_t pointsDropped = 0;
    mutable uint64_t pointsDroppedSave = 0;
    mutable uint32_t lastPeakSearched = 0;
    mutable bool peakCursorValid = false;
    int version = 3;
    TDataFieldSet fValidTypes;
    mutable std::vector<TPeakPoint> pre_peaks;
    mutable uint32_t pre_peak_count = 0;
    TTemporaryBuffer TemporaryBuffer;
    TExtrasPoint extras;
    bool saveOnlyPeaks = false;
    bool saveOnlyPeaksSetting = false;
    bool isVirtual = false;
    // Samples seen since Clear in a peak-only recording (stored or not); the next sample's index.
    uint32_t sampleCount = 0;
    mutable uint32_t sampleBaseSave = 0;
    // Records the file really holds: a truncated data file shows what it has.
    uint32_t fileSlots = UINT32_MAX;
    std::string errorText;
    // False for an opened peak recording whose records still lack their back-links.
    bool peakLinks = true;
    std::vector<std::string> loadWarnings;
    RecordingGroup* group = nullptr;
    uint64_t m_contentId = 0;

    // Read cache: reading for drawing costs no system call per record.
    static constexpr uint32_t cacheRecords = 1024;
    mutable std::vector<char> cache;
    mutable uint64_t cacheFirst = 0;
    mutable uint32_t cacheCount = 0;
};

} // namespace pyrolog::data
