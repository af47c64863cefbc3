/*
 * Converts recording date-times to and from calendar text, and keeps each graph channel's readings
 * in a ring of fixed-size records inside a scratch file. Readings enter a channel's staging array
 * through addPoints; when it fills, the channel (or, through RecordingGroup, every channel at
 * once) writes it to the ring with WriteTemporaryBufferToDisk, which advances Head, Tail and count
 * and counts overwritten records in pointsDropped. Readers find records by logical index, 0 being
 * the oldest held, which Tail turns into a file slot; a 1024-record cache serves the graph's
 * reads. Lock order is the group's allChannelLock first, then a buffer's own recursive mutex.
 */
#include "data/DataBuffer.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>
#include <unistd.h>

#include "core/exUtils.h"
#include "core/globals.h"
#include "data/fileUtils.h"
#include "platform/iniFileEx.h"

namespace fs = std::filesystem;

namespace pyrolog::data {

// ---- date-times ----

namespace {

// Counts days from 1970-01-01 for a Gregorian date. Years are shifted to begin in March, so the
// leap day is the last day of its year, and 146097 is the number of days in a 400-year cycle.
// Example: 1970-01-01 gives 0.
long daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

// The inverse of daysFromCivil, using the same March-based years: z = 0 yields 1970-01-01.
// parseDateTime depends on the two functions undoing each other.
void civilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

constexpr long unixEpochAsDateTime = 25569; // 1970-01-01 in days since 1899-12-30

} // namespace

// Day number plus the day's fraction. Example: 1970-01-01 12:00:00 is 0 + 25569 + 43200/86400 =
// 25569.5.
TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second) {
    return double(daysFromCivil(year, month, day) + unixEpochAsDateTime) +
           (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

TDateTime dateTimeNow() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // Uses local time, matching the TDateTime convention; localtime_r fills `local` without any
    // shared static buffer.
    localtime_r(&t, &local);
    return encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
}

std::string formatDateTime(TDateTime t) {
    const double days = std::floor(t);
    // Rounds to whole seconds. A fraction such as 0.999999 rounds to 86400, and the step below
    // turns that into 00:00:00 of the next day rather than printing 24:00:00.
    long secs = std::lround((t - days) * 86400.0);
    long dayNo = long(days) - unixEpochAsDateTime;
    if (secs >= 86400) {
        secs -= 86400;
        ++dayNo;
    }
    int y, m, d;
    civilFromDays(dayNo, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02ld:%02ld:%02ld", y, m, d, secs / 3600,
                  (secs / 60) % 60, secs % 60);
    return buf;
}

bool parseDateTime(const std::string& text, TDateTime& t) {
    int parts[6];
    int n = 0;
    std::string cur;
    // Turns one run of digits into the next field. Empty runs are skipped, so "2024-01-05
    // 10:00:00" with two blanks still parses. A seventh field, a non-digit, or more than 9 digits
    // (which could overflow stoi's int) fails the parse.
    auto take = [&]() {
        if (cur.empty()) return true;
        if (n == 6 || cur.size() > 9) return false;
        for (char c : cur)
            if (c < '0' || c > '9') return false;
        parts[n++] = std::stoi(cur);
        cur.clear();
        return true;
    };
    for (char c : text) {
        // '-' only separates fields, so no field can be negative and the lower bounds for hour,
        // minute and second need no check.
        if (c == ' ' || c == '-' || c == ':') {
            if (!take()) return false;
        } else {
            cur += c;
        }
    }
    if (!take() || n != 6) return false;
    const int y = parts[0], mo = parts[1], d = parts[2], h = parts[3], mi = parts[4], s = parts[5];
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    // A real calendar day only: 2024-02-31 is not 2 March.
    int cy, cm, cd;
    civilFromDays(daysFromCivil(y, mo, d), cy, cm, cd);
    if (cy != y || cm != mo || cd != d) return false;
    t = encodeDateTime(y, mo, d, h, mi, s);
    return true;
}

// ---- record conversions ----

TDataPointV3 toV3(const TDataPointV2& p) {
    // Copies the single version-2 temperature into all three temperature fields, narrowed from
    // double to float. cal, transmission and currentoffset have no place in the result and are
    // dropped.
    TDataPointV3 r;
    r.TimeStamp = p.TimeStamp;
    r.TemperatureValue = r.TemperatureValue1 = r.TemperatureValue2 = float(p.TemperatureValue);
    r.CurrentValue = float(p.CurrentValue);
    r.CurrentValue2 = float(p.CurrentValue2);
    r.Ambient = float(p.Ambient);
    r.Ambient2 = float(p.Ambient2);
    r.emissivity = float(p.emissivity);
    return r;
}

// The reverse conversion. It keeps only TemporaryValue among the temperatures, and cal,
// transmission, currentoffset and padding stay at their default 0.
TDataPointV2 toV2(const TDataPointV3& p) {
    TDataPointV2 r;
    r.TimeStamp = p.TimeStamp;
    r.TemperatureValue = p.TemperatureValue;
    r.CurrentValue = p.CurrentValue;
    r.CurrentValue2 = p.CurrentValue2;
    r.Ambient = p.Ambient;
    r.Ambient2 = p.Ambient2;
    r.emissivity = p.emissivity;
    return r;
}

// ---- TDataBuffer ----

TDataBuffer::TDataBuffer() {
    // Names the base Clear explicitly, so construction resets the indices and stamps StartTime
    // with the present moment.
    TDataBuffer::Clear();
}

// The base class stores nothing; TDiskDataBuffer overrides this and GetPoint.
void TDataBuffer::AddPoint(const TDataPointV3*) {}

void TDataBuffer::GetPoint(int64_t, TDataPointV3& P) const {
    P.TimeStamp = 0;
    P.TemperatureValue = P.CurrentValue = P.Ambient = P.Ambient2 = P.emissivity = 0;
}

// StartTime is stamped here, so each Clear begins a new recording that starts now.
void TDataBuffer::Clear() {
    Head = Tail = count = 0;
    StartTime = dateTimeNow();
}

// ---- RecordingGroup ----

void RecordingGroup::add(TDiskDataBuffer* buffer) {
    // Adding a buffer that is already a member does nothing, so each buffer is flushed once per
    // group flush.
    std::lock_guard g(allChannelLock);
    if (std::find(members.begin(), members.end(), buffer) == members.end())
        members.push_back(buffer);
}

void RecordingGroup::remove(TDiskDataBuffer* buffer) {
    std::lock_guard g(allChannelLock);
    std::erase(members, buffer);
}

// Runs under the group lock, and each member's flush then takes its own mutex. An append in
// addPoints that holds the group lock therefore never sees this loop halfway through.
void RecordingGroup::FlushTemporaryBuffers() {
    std::lock_guard g(allChannelLock);
    for (TDiskDataBuffer* b : members)
        b->WriteTemporaryBufferToDisk();
}

namespace {
// One flag per process, set by any channel's flush on a probe thread and read by the window, so it
// is atomic.
std::atomic<bool> g_ringWrapped{false};
}

bool ringWrapped() {
    return g_ringWrapped.load();
}
void clearRingWrapped() {
    g_ringWrapped = false;
}

// The "COM" test ignores case. Example: identity "com3", colourIndex 0 and process 4711 give
// "Probe 1 data.4711.bin" in `dir`. Other identities go through safeFileNamePart.
std::string scratchFileName(const std::string& dir, bool hasProbe, const std::string& identity,
                            int colourIndex) {
    std::string base;
    if (hasProbe) {
        std::string upper = identity;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (upper.rfind("COM", 0) == 0)
            base = "Probe " + std::to_string(colourIndex + 1) + " data";
        else
            base = safeFileNamePart(identity) + "_data";
    } else {
        // Each thread seeds its generator once and keeps it for later calls.
        static thread_local std::mt19937 rng{std::random_device{}()};
        base = "no probe " + std::to_string(std::uniform_int_distribution<int>(0, 9999)(rng));
    }
    return (fs::path(dir) / (base + "." + std::to_string(::getpid()) + ".bin")).string();
}

// ---- TDiskDataBuffer ----

TDiskDataBuffer::TDiskDataBuffer(const std::string& fileName, bool isVirt, uint32_t size,
                                 double userRate)
    : saveFileName(fileName), TemporaryBuffer(userRate), isVirtual(isVirt) {
    SetFileName(fileName);
    // A size of 0 becomes 1, so the `% Size` steps in the ring arithmetic never divide by zero.
    Size = size == 0 ? 1 : size;
    version = 3;
    // A virtual channel offers only temperature and current, while a probe channel also has the
    // second and third temperatures, the second current and ambient.
    fValidTypes = isVirtual ? TDataFieldSet{params::dtTemp, params::dtCurrent}
                            : TDataFieldSet{params::dtTemp,    params::dtTemp1,    params::dtTemp2,
                                            params::dtCurrent, params::dtCurrent2, params::dtAmb};
    NewUserRate(userRate);
    Clear();
}

TDiskDataBuffer::~TDiskDataBuffer() {
    // Leaving the group first means a group flush started on another thread stops reaching this
    // buffer before its files close.
    if (group) group->remove(this);
    Close();
    // A buffer kept for recovery leaves its scratch and description files on disk.
    if (m_keepScratch) return;
    std::error_code ec;
    // Only a file that openForWriting created, so a file opened from somewhere else is never
    // deleted.
    if (madeScratch && fs::is_regular_file(saveFileName, ec)) fs::remove(saveFileName, ec);
    if (!m_descriptionFile.empty()) fs::remove(m_descriptionFile, ec);
}

void TDiskDataBuffer::keepForRecovery() {
    std::lock_guard g(mutex);
    m_keepScratch = true;
    core::globals().keepTempFile(saveFileName);
    if (!m_descriptionFile.empty()) core::globals().keepTempFile(m_descriptionFile);
}

bool TDiskDataBuffer::keptForRecovery() const {
    std::lock_guard g(mutex);
    return m_keepScratch;
}

void TDiskDataBuffer::setDescriptionFile(const std::string& path) {
    std::lock_guard g(mutex);
    // The path is registered with addTempFile only when it is new and the run is not being kept;
    // once keepForRecovery has run, the description is no longer treated as temporary.
    if (path != m_descriptionFile && !m_keepScratch) core::globals().addTempFile(path);
    m_descriptionFile = path;
}

// Moves the buffer between groups, and with it the lock that addPoints and EndRun take.
void TDiskDataBuffer::setGroup(RecordingGroup* g) {
    if (group) group->remove(this);
    group = g;
    if (group) group->add(this);
}

void TDiskDataBuffer::SetFileName(const std::string& path) {
    fullPath = path;
    filename = fs::path(path).filename().string();
}

bool TDiskDataBuffer::IsOnDisk() const {
    std::error_code ec;
    return fs::exists(fullPath, ec);
}

std::string TDiskDataBuffer::recordingError() const {
    std::lock_guard g(mutex);
    return errorText;
}

void TDiskDataBuffer::Clear() {
    std::lock_guard g(mutex);
    Close();
    TDataBuffer::Clear();
    pointsDropped = pointsDroppedSave = 0;
    // A peak-only choice made with SetSaveOnlyPeaks takes effect here, so it never changes in the
    // middle of a run.
    saveOnlyPeaks = saveOnlyPeaksSetting;
    sampleCount = sampleBaseSave = 0;
    lastPeakSearched = 0;
    peakCursorValid = false;
    pre_peak_count = 0;
    errorText.clear();
    fReadOnly = false;
    FHasData = false;
    peakLinks = true;
    // UINT32_MAX means no limit from the file's length; only readSavedFile-style loading of a
    // short file lowers it.
    fileSlots = UINT32_MAX;
    version = 3;
    TemporaryBuffer.Clear();
    SetFileName(saveFileName);
    invalidateCache();
    // Closing and clearing both issue a new id, so anything cached against the old one is seen to
    // be stale.
    newContentId();
}

void TDiskDataBuffer::NewUserRate(double rate) {
    std::lock_guard g(mutex);
    // A smaller staging array would drop what is staged: it goes to the ring first.
    TTemporaryBuffer resized(rate);
    // The trial array is capped at the ring's size in the same way as the real one below, so the
    // flush test compares like with like.
    if (resized.capacity() > Size) resized.NewUserRate(double(Size) * 10.0);
    // When the new array could not hold every staged reading, they are written to the ring first,
    // so resizing loses none of them.
    if (TemporaryBuffer.count() > 0 && resized.capacity() <= TemporaryBuffer.count())
        WriteTemporaryBufferToDisk();
    TemporaryBuffer.NewUserRate(rate);
    // The staging array must never hold more than the ring.
    if (TemporaryBuffer.capacity() > Size) TemporaryBuffer.NewUserRate(double(Size) * 10.0);
}

uint32_t TDiskDataBuffer::stagedCount() const {
    std::lock_guard g(mutex);
    return TemporaryBuffer.count();
}

void TDiskDataBuffer::ClearTempBuffer() {
    std::lock_guard g(mutex);
    TemporaryBuffer.Clear();
}

void TDiskDataBuffer::AddPoint(const TDataPointV3* P) {
    addPoints(1, [P](size_t) { return P; });
}

// Example: with a staging capacity of 100 and count 250, the loop flushes after readings 100 and
// 200, then returns with 50 still staged.
void TDiskDataBuffer::addPoints(size_t count,
                                const std::function<const TDataPointV3*(size_t)>& reading) {
    size_t i = 0;
    while (i < count) {
        // The group's lock keeps a group flush whole; the buffer's own lock keeps the staging
        // array from changing under the appends (a new rate resizes it from another thread). The
        // own lock is let go before a group flush takes every buffer's lock in turn.
        std::unique_lock<std::recursive_mutex> lk(group ? group->allChannelLock : mutex);
        // `full` ends the inner loop at the reading that fills the array, so a flush never meets
        // an overfull array.
        bool full = false;
        {
            // The mutex is recursive, so an ungrouped buffer can take it a second time under `lk`.
            // Closing this scope releases it before the flush.
            std::lock_guard own(mutex);
            while (i < count && !full) {
                const TDataPointV3* P = reading(i++);
                if (!P) {
                    // A sample without a peak in a peak-only recording: counted, not stored.
                    ++sampleCount;
                    continue;
                }
                if (!errorText.empty())
                    continue; // this channel stopped recording; the message says why
                TDataPointV3 p = *P;
                // Every stored record of a peak-only recording carries the absolute index of its
                // sample, so the peak search over stored records never depends on the ring's own
                // arithmetic.
                if (saveOnlyPeaks) core::setIntInCurrentValue(p, sampleCount);
                ++sampleCount;
                TemporaryBuffer.AddPoint(p);
                full = TemporaryBuffer.Full();
            }
        }
        // Every reading has been taken without filling the array, so the rest stays staged for a
        // later flush.
        if (!full) return;
        if (group)
            group->FlushTemporaryBuffers();
        else
            WriteTemporaryBufferToDisk();
    }
}

// The caller holds the mutex. Readings already staged are discarded, and later appends skip their
// readings while errorText is set.
void TDiskDataBuffer::stopRecording(const std::string& why) {
    errorText = why;
    TemporaryBuffer.Clear();
    core::logEvent(why);
}

bool TDiskDataBuffer::openForWriting() {
    SetFileName(saveFileName);
    // The read handle is closed so that both handles are reopened on the new file: one for writing
    // 36-byte version-3 records, one for reading them back.
    rfile.Close();
    if (!wfile.Open(fullPath, faWrite, 36)) {
        stopRecording("Recording stopped: the recording file \"" + fullPath +
                      "\" could not be created (" + wfile.errorString() + ").");
        return false;
    }
    // The file is registered as temporary only on its first creation, even if the file is
    // recreated after a Clear.
    if (!madeScratch) core::globals().addTempFile(fullPath);
    madeScratch = true;
    version = 3;
    fileSlots = UINT32_MAX;
    fReadOnly = false;
    fOpen = rfile.Open(fullPath, faRead, 36);
    invalidateCache();
    return true;
}

void TDiskDataBuffer::WriteTemporaryBufferToDisk() {
    std::lock_guard g(mutex);
    const uint32_t n = TemporaryBuffer.count();
    if (n == 0) return;
    // A channel that stopped recording discards staged readings here too, so its staging array
    // cannot stay full.
    if (!errorText.empty()) {
        TemporaryBuffer.Clear();
        return;
    }
    if (!wfile.isOpen() && !openForWriting()) return;
    FHasData = true;
    // Writes go in at most two runs: up to the end of the ring, then from slot 0. Because the
    // staging array is never larger than Size, the second run ends at or before the old Head.
    const uint32_t first = std::min(n, Size - Head);
    const uint32_t w = n - first;
    uint32_t written = wfile.Write(TemporaryBuffer.GetPtrForIndex(0), first);
    bool atEnd = false;
    // The seek to slot 0 happens only when the first run was written in full; a short write leaves
    // the position where the error happened.
    if (written == first && Head + first == Size) {
        // The writes are sequential; the next one belongs at slot 0.
        wfile.Seek(0);
        atEnd = true;
        if (w > 0) written += wfile.Write(TemporaryBuffer.GetPtrForIndex(first), w);
    }
    // Only what really reached the file enters the ring, so a full disk leaves a readable ring.
    if (count + written <= Size) {
        count += written;
    } else {
        // Example: Size 10, Head 8, Tail 8, count 10 and 5 written. The runs are slots 8–9 and
        // then 0–2; o = 5, so pointsDropped rises by 5, Tail becomes 3 and Head becomes 3.
        const uint32_t o = written - (Size - count);
        pointsDropped += o;
        count = Size;
        Tail = (Tail + o) % Size;
    }
    // Head moves only by what was really written, so after a short write it stays at the end of
    // the good records.
    Head = (Head + written) % Size;
    if (atEnd) g_ringWrapped = true;
    invalidateCache();
    TemporaryBuffer.Clear();
    if (written < n)
        stopRecording("Recording stopped: writing to \"" + fullPath + "\" failed (" +
                      wfile.errorString() +
                      "); the disk may be full. The readings recorded before are kept.");
}

// Takes the group lock (or its own) before flushing, which keeps the group-then-buffer lock order
// and keeps the flush whole. StopTime is set afterwards under its own mutex.
void TDiskDataBuffer::EndRun() {
    std::unique_lock<std::recursive_mutex> lk(group ? group->allChannelLock : mutex);
    WriteTemporaryBufferToDisk();
    std::lock_guard g(mutex);
    StopTime = dateTimeNow();
}

void TDiskDataBuffer::flushStaged() {
    std::unique_lock<std::recursive_mutex> lk(group ? group->allChannelLock : mutex);
    WriteTemporaryBufferToDisk();
}

void TDiskDataBuffer::adoptRing(uint32_t slots, uint32_t tail, uint64_t dropped) {
    std::lock_guard g(mutex);
    Close();
    TemporaryBuffer.Clear();
    Size = slots == 0 ? 1 : slots;
    // count is set to the whole `slots`, so the adopted ring is full. Example: slots 1000 and tail
    // 250 give Tail 250 and Head (250 + 1000) % 1000 = 250.
    count = slots;
    Tail = tail % Size;
    Head = uint32_t((uint64_t(Tail) + count) % Size);
    pointsDropped = pointsDroppedSave = dropped;
    version = 3;
    fileSlots = UINT32_MAX;
    SetFileName(saveFileName);
    // Opened read-only, with no write handle; this raises EDataError when the scratch file is
    // gone.
    Open(true, false);
    FHasData = slots > 0;
    // A peak-only ring stores each peak with its sample's index: the newest tells how many
    // samples the run took.
    sampleCount = saveOnlyPeaks && count > 0 ? idxOf(count - 1) + 1 : 0;
}

// The write side is chosen first, by mode: none when read-only, a new temporary file beside the
// recording when editing, otherwise the scratch file with 36-byte records. Any failure leaves the
// buffer read-only.
bool TDiskDataBuffer::Open(bool readOnly, bool edit) {
    std::lock_guard g(mutex);
    fReadOnly = readOnly;
    bool result = true;
    if (readOnly) {
        // no writing handle
    } else if (edit) {
        // The rewritten file replaces the data file by a rename, so it must lie on the same
        // disk: beside the recording or nowhere.
        tempFileName = makeUniqueFile(fs::path(fullPath).parent_path().string(), filename);
        if (tempFileName.empty()) {
            fReadOnly = true;
            return false;
        }
        core::globals().addTempFile(tempFileName);
        if (!wfile.Open(tempFileName, faWrite, recordSizeOf(version))) {
            std::error_code ec;
            fs::remove(tempFileName, ec);
            fReadOnly = true;
            return false;
        }
    } else {
        SetFileName(saveFileName);
        if (!wfile.Open(fullPath, faWrite, 36)) {
            fReadOnly = true;
            result = false;
        }
    }
    // A read handle that is already open is kept as it is, so the version check below runs only
    // when the file is opened anew.
    if (rfile.isOpen()) return result;
    if (!IsOnDisk()) {
        fOpen = false;
        FHasData = false;
        throw EDataError("Open failed because the file, \"" + fullPath + "\", does not exist.");
    }
    // Only record versions 2 (80 bytes) and 3 (36 bytes) can be read; any other value raises an
    // error before the file is touched.
    if (version != 2 && version != 3) throw EDataError("Invalid data version number");
    fOpen = rfile.Open(fullPath, faRead, recordSizeOf(version));
    if (!fOpen)
        throw EDataError("The data file \"" + fullPath + "\" could not be opened (" +
                         rfile.errorString() + ").");
    invalidateCache();
    return result;
}

void TDiskDataBuffer::Close() {
    std::lock_guard g(mutex);
    wfile.Close();
    rfile.Close();
    fOpen = false;
    invalidateCache();
    newContentId();
}

// One counter shared by every buffer hands out 1, 2, 3, … so ids never repeat within the process.
// The constructor's Clear gives each buffer one.
void TDiskDataBuffer::newContentId() {
    static std::atomic<uint64_t> next{1};
    m_contentId = next.fetch_add(1);
}

uint64_t TDiskDataBuffer::contentId() const {
    std::lock_guard g(mutex);
    return m_contentId;
}

// ---- reading ----

bool TDiskDataBuffer::readSlots(uint64_t slot, uint32_t n, void* raw) const {
    // Succeeds only when all n records were read; a short file counts as failure.
    return rfile.ReadAt(slot, raw, n) == n;
}

uint32_t TDiskDataBuffer::StoredCount() const {
    std::lock_guard g(mutex);
    // Example: count 1000, Size 1000, but a truncated file holding 600 records gives 600.
    return std::min({count, Size, fileSlots});
}

// Callers hold the mutex. A logical offset becomes a file slot counted from Tail, so with Size 10
// and Tail 7, offset 5 reads slot 2. A slot beyond the file's records gives false and leaves P
// unchanged.
bool TDiskDataBuffer::readLogicalRaw(int64_t offset, TDataPointV3& P, bool cached) const {
    if (!fOpen || offset < 0) return false;
    const uint64_t slot = (uint64_t(offset) + Tail) % Size;
    if (slot >= fileSlots) return false;
    const uint32_t rs = recordSizeOf(version);
    const char* src = nullptr;
    char one[80];
    if (cached) {
        if (slot < cacheFirst || slot >= cacheFirst + cacheCount) {
            // The cache holds blocks aligned to 1024 records: slot 2500 loads slots 2048 onward,
            // no more than the ring or the file holds.
            cacheFirst = slot - slot % cacheRecords;
            const uint64_t limit = std::min<uint64_t>(Size, fileSlots);
            const auto want = uint32_t(std::min<uint64_t>(cacheRecords, limit - cacheFirst));
            cache.resize(size_t(cacheRecords) * rs);
            cacheCount = rfile.ReadAt(cacheFirst, cache.data(), want);
            // A file shorter than the block may fill only part of the cache, so a slot past what
            // was read is a failure, not stale data.
            if (slot >= cacheFirst + cacheCount) return false;
        }
        src = cache.data() + (slot - cacheFirst) * rs;
    } else {
        if (!readSlots(slot, 1, one)) return false;
        src = one;
    }
    // Both record versions come out as version 3; the `one` buffer of 80 bytes is large enough for
    // either.
    if (version == 2) {
        TDataPointV2 v2;
        std::memcpy(&v2, src, sizeof v2);
        P = toV3(v2);
    } else {
        std::memcpy(&P, src, sizeof P);
    }
    return true;
}

void TDiskDataBuffer::GetPoint(int64_t offset, TDataPointV3& P) const {
    std::lock_guard g(mutex);
    // A failed read leaves P as the caller gave it.
    readLogicalRaw(offset, P, true);
}

void TDiskDataBuffer::GetPointV2(int64_t offset, TDataPointV2& P) const {
    std::lock_guard g(mutex);
    // Copies raw 80-byte records straight into P, so it is usable only while the file holds
    // version-2 records.
    if (version != 2)
        throw std::logic_error("Attempt to read mismatched version of TDataPoint from the file");
    if (!fOpen || offset < 0) return;
    const uint64_t slot = (uint64_t(offset) + Tail) % Size;
    if (slot < fileSlots) readSlots(slot, 1, &P);
}

uint32_t TDiskDataBuffer::GetPoints(int64_t offset, uint32_t n, TDataPointV3* out) const {
    std::lock_guard g(mutex);
    if (!fOpen || offset < 0 || n == 0) return 0;
    // The ring is split at its end. Example: Size 10, Tail 7, offset 1 and n 5 start at slot 8,
    // read 2 records (slots 8–9), then 3 from slot 0. Each run stops at fileSlots.
    n = std::min(n, Size);
    const uint64_t slot = (uint64_t(offset) + Tail) % Size;
    const auto first = uint32_t(std::min<uint64_t>(n, Size - slot));
    auto readRun = [&](uint64_t s, uint32_t k, TDataPointV3* dst) -> uint32_t {
        if (s >= fileSlots) return 0;
        k = uint32_t(std::min<uint64_t>(k, fileSlots - s));
        if (version == 3) return rfile.ReadAt(s, dst, k);
        std::vector<TDataPointV2> tmp(k);
        const uint32_t got = rfile.ReadAt(s, tmp.data(), k);
        for (uint32_t i = 0; i < got; ++i)
            dst[i] = toV3(tmp[i]);
        return got;
    };
    uint32_t got = readRun(slot, first, out);
    // The second run is read only after the first was read in full, so the records in `out` are
    // always contiguous.
    if (got == first && n > first) got += readRun(0, n - first, out + first);
    return got;
}

// Records pointsDropped and the sample base at this moment, so indices the graph takes afterwards
// can be mapped onto a ring that has moved on.
void TDiskDataBuffer::SaveWrapAnchor() const {
    std::lock_guard g(mutex);
    pointsDroppedSave = pointsDropped;
    sampleBaseSave = currentSampleBase();
}

void TDiskDataBuffer::GetPointSucc(int64_t offset, TDataPointV3& P) const {
    std::lock_guard g(mutex);
    // Shifts an index taken at the anchor by the records overwritten since then. Example: dropped
    // 100 at the anchor and 130 now turn offset 50 into 20; a result below 0 reads nothing.
    GetPoint(offset - int64_t(pointsDropped - pointsDroppedSave), P);
}

uint32_t TDiskDataBuffer::GetPointsSucc(int64_t offset, uint32_t n, TDataPointV3* out) const {
    std::lock_guard g(mutex);
    return GetPoints(offset - int64_t(pointsDropped - pointsDroppedSave), n, out);
}

uint64_t TDiskDataBuffer::anchorDropped() const {
    std::lock_guard g(mutex);
    return pointsDroppedSave;
}

// Reads record r one at a time through readSlots, leaving the read cache alone, and decodes the
// absolute sample index that addPoints put into the current value.
uint32_t TDiskDataBuffer::idxOf(uint32_t r) const {
    TDataPointV3 p{};
    readLogicalRaw(r, p, false);
    return core::intInCurrentValue(p);
}

// Example: once peaks have been overwritten and the oldest stored peak carries sample index 3200,
// the graph starts at sample 3200.
uint32_t TDiskDataBuffer::currentSampleBase() const {
    // Once the ring has overwritten peaks, the graph's first sample is the oldest stored one.
    if (!saveOnlyPeaks || pointsDropped == 0 || StoredCount() == 0) return 0;
    return idxOf(0);
}

uint64_t TDiskDataBuffer::LogicalCount() const {
    std::lock_guard g(mutex);
    if (!saveOnlyPeaks) return count;
    const uint32_t base = currentSampleBase();
    // Example: sampleCount 5000 with base 3200 gives 1800 samples. A base at or above sampleCount
    // gives 0 rather than wrapping around the unsigned type.
    return sampleCount > base ? sampleCount - base : 0;
}

} // namespace pyrolog::data
