/*
 * Holds readings in memory and on disk: a fixed ring of recent readings, a staging array sized
 * from the reading rate, a QFile wrapper that counts in whole records, and an averaging window
 * built on the ring. The ring keeps Head as the next slot to write, Tail as the oldest slot and
 * Count as the number held; when it is full, a new reading pushes the oldest out. The averaging
 * window keeps five running sums in step with the ring under the ring's recursive Mutex, and
 * all-time extremes under a separate extremesLock. Wherever both locks are held, Mutex is taken
 * first. statsFigures reads mean, extremes and noise from one window to fill a statistics column.
 */
#include "data/exBuffers.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "data/dataError.h"

namespace pyrolog::data {

// ---- TDataPointBuffer ----

TDataPointBuffer::TDataPointBuffer(uint32_t Sz) : Samples(std::max<uint32_t>(Sz, 1)), Size(Sz) {
    // A ring of no slots would divide by zero on every index fold; it holds one reading instead.
    if (Size == 0) Size = 1;
    // Empties the ring: Count 0, with Head and Tail both at slot 0. The stored readings are left
    // as they are and are overwritten later.
    TDataPointBuffer::Clear();
}

void TDataPointBuffer::AddSample(const TDataPointV3& S) {
    std::lock_guard g(Mutex);
    // When the ring is full, Head has come round to Tail, so the oldest reading is dropped first
    // and Count stays at or below Size. Example: Size 3, full, Head = Tail = 1; Tail becomes 2,
    // slot 1 is overwritten, Head becomes 2 and Count is 3 again.
    if (Count == Size) {
        Tail = (uint32_t(Tail) + 1 == Size) ? 0 : Tail + 1;
        --Count;
    }
    Samples[Head] = S;
    Head = (Head + 1 == Size) ? 0 : Head + 1;
    ++Count;
}

void TDataPointBuffer::Clear() {
    Count = 0;
    Head = 0;
    Tail = 0;
}

int32_t TDataPointBuffer::LegalIdx(int32_t I) const {
    const auto sz = int32_t(Size);
    if (I < 0) return I + sz;
    if (I >= sz) return I - sz;
    return I;
}

// ---- TTemporaryBuffer ----

TTemporaryBuffer::TTemporaryBuffer(double userRate) {
    NewUserRate(userRate);
}

void TTemporaryBuffer::NewUserRate(double rate) {
    // A tenth of a second of readings; nearbyint rounds halves to even in the default mode.
    const double r = std::nearbyint(rate / 10.0);
    // Example: rate 1000 gives 100 slots and rate 15 gives 2. Rate 5 gives 0.5, which rounds to 0
    // and so becomes 1 slot. A NaN, zero or negative rate also gives 1 slot, and the size is
    // capped at a million.
    const uint32_t cap = (r <= 0 || std::isnan(r)) ? 1u : uint32_t(std::min(r, 1.0e6));
    ar.resize(cap);
    // Keeps point_count below the new size, so every index under point_count stays inside ar after
    // the resize.
    if (point_count >= cap) point_count = cap - 1;
}

void TTemporaryBuffer::AddPoint(const TDataPointV3& p) {
    // A full array raises an error instead of dropping the reading; Full() reports the same
    // condition in advance.
    if (point_count >= capacity()) throw EDataError("Temporary buffer overflow");
    ar[point_count++] = p;
}

// ---- TWinFile ----

TWinFile::TWinFile() = default;
TWinFile::~TWinFile() = default;

bool TWinFile::Open(const std::string& filename, TFileAccess access, uint32_t rs) {
    // Reopening closes any previous handle first.
    Close();
    // A record size of 0 becomes 1, so Write and Read never divide by zero when they turn bytes
    // into records.
    recsize = rs == 0 ? 1 : rs;
    handle = std::make_unique<QFile>(QString::fromStdString(filename));
    // Unbuffered means written bytes do not sit in QFile's own buffer, out of reach of another
    // handle on the same file.
    QIODevice::OpenMode mode = QIODevice::Unbuffered;
    switch (access) {
    case faWrite:
        mode |= QIODevice::WriteOnly | QIODevice::Truncate;
        break;
    case faRead:
        mode |= QIODevice::ReadOnly;
        break;
    case faReadWrite:
        // Opens an existing file only: QFile would create a missing one.
        if (!QFileInfo::exists(handle->fileName())) return false;
        mode |= QIODevice::ReadWrite;
        break;
    }
    return handle->open(mode);
}

uint32_t TWinFile::Write(const void* data, uint32_t n) {
    if (!isOpen() || n == 0) return 0;
    // The byte count is computed in 64 bits, so n * recsize cannot wrap. Partial writes are
    // repeated, and the loop stops at the first write that fails or writes nothing. Only whole
    // records are counted: with recsize 36, 100 bytes written means 2 records.
    const qint64 want = qint64(n) * recsize;
    qint64 done = 0;
    while (done < want) {
        const qint64 w = handle->write(static_cast<const char*>(data) + done, want - done);
        if (w <= 0) break;
        done += w;
    }
    return uint32_t(done / recsize);
}

uint32_t TWinFile::Read(void* data, uint32_t n) {
    if (!isOpen() || n == 0) return 0;
    // Same loop as Write; reaching the end of the file ends it, and a trailing partial record is
    // not counted.
    const qint64 want = qint64(n) * recsize;
    qint64 done = 0;
    while (done < want) {
        const qint64 r = handle->read(static_cast<char*>(data) + done, want - done);
        if (r <= 0) break;
        done += r;
    }
    return uint32_t(done / recsize);
}

uint32_t TWinFile::ReadAt(uint64_t pos, void* data, uint32_t n) {
    if (!isOpen()) return 0;
    // The current position is saved and restored, so sequential Read and Write calls carry on
    // where they were. If the seek fails, nothing moves and 0 is returned.
    const qint64 keep = handle->pos();
    if (!handle->seek(qint64(pos * recsize))) return 0;
    const uint32_t got = Read(data, n);
    handle->seek(keep);
    return got;
}

bool TWinFile::Seek(uint64_t pos) {
    return isOpen() && handle->seek(qint64(pos * recsize));
}

void TWinFile::Close() {
    // Safe to call twice: after the reset, handle is null and close is skipped.
    if (handle) handle->close();
    handle.reset();
}

bool TWinFile::isOpen() const {
    return handle && handle->isOpen();
}

int64_t TWinFile::fileSize() const {
    return isOpen() ? handle->size() : -1;
}

std::string TWinFile::errorString() const {
    return handle ? handle->errorString().toStdString() : std::string("not open");
}

// ---- TAverageBuffer ----

TAverageBuffer::TAverageBuffer(uint32_t Sz) : TDataPointBuffer(Sz) {
    ResetMinMax();
}

namespace {
// The five values the averaging buffer sums.
bool averagedFinite(const TDataPointV3& p) {
    // These are exactly the five fields that addToSums adds into the sums.
    return std::isfinite(p.TemperatureValue) && std::isfinite(p.Ambient) &&
           std::isfinite(p.Ambient2) && std::isfinite(p.CurrentValue) &&
           std::isfinite(p.CurrentValue2);
}
} // namespace

// A sign of +1 adds a reading's share to the sums and -1 takes it back out.
void TAverageBuffer::addToSums(const TDataPointV3& p, double sign) {
    TAverage += sign * double(p.TemperatureValue);
    AmbAverage += sign * double(p.Ambient);
    ambAverage2 += sign * double(p.Ambient2);
    IAverage += sign * double(p.CurrentValue);
    IAverage2 += sign * double(p.CurrentValue2);
}

void TAverageBuffer::recomputeSums() {
    TAverage = AmbAverage = ambAverage2 = IAverage = IAverage2 = 0;
    for (uint32_t i = 0; i < Count; ++i)
        addToSums(at(i), 1);
}

void TAverageBuffer::AddSample(const TDataPointV3& S) {
    {
        std::lock_guard g(Mutex);
        // When the ring is full, the reading at Tail is the one about to be overwritten, so its
        // share must leave the sums.
        const bool full = Count == Size;
        // A NaN or an infinity cannot leave a running sum by subtraction: while one enters or
        // leaves the window, the sums are taken afresh from the readings held.
        const bool exact = !averagedFinite(S) || (full && !averagedFinite(Samples[uint32_t(Tail)]));
        // The sums are adjusted before the base AddSample runs, because the slot at Tail is
        // overwritten by that call.
        if (!exact) {
            if (full) addToSums(Samples[uint32_t(Tail)], -1);
            addToSums(S, 1);
        }
        TDataPointBuffer::AddSample(S);
        // Recounted only after the ring already holds the new window; the recursive Mutex lets the
        // base AddSample lock it again.
        if (exact) recomputeSums();
    }
    // Runs after Mutex is released, under extremesLock only. The running extremes see every
    // reading, including those that later leave the window.
    CheckTotalMinMax(S);
}

void TAverageBuffer::CheckTotalMinMax(const TDataPointV3& S) {
    std::lock_guard g(extremesLock);
    auto check = [](TExtremes& e, float v) {
        // An unordered comparison (NaN) replaces the minimum, and a NaN is never "<= max".
        if (!(v >= e.savedMin)) e.savedMin = v;
        if (!(v <= e.savedMax)) e.savedMax = v;
    };
    check(temps, S.TemperatureValue);
    check(currents1, S.CurrentValue);
    check(currents2, S.CurrentValue2);
}

void TAverageBuffer::Clear() {
    std::lock_guard g(Mutex);
    TDataPointBuffer::Clear();
    ClearAverages();
}

// Divides each sum by Count. Example: a temperature sum of 300 over 4 readings gives a mean of 75.
// Only these five fields of D are written.
void TAverageBuffer::Average(TDataPointV3& D) {
    std::lock_guard g(Mutex);
    if (Count > 0) {
        const double n = Count;
        D.TemperatureValue = float(TAverage / n);
        D.CurrentValue = float(IAverage / n);
        D.CurrentValue2 = float(IAverage2 / n);
        D.Ambient = float(AmbAverage / n);
        D.Ambient2 = float(ambAverage2 / n);
    } else {
        D.TemperatureValue = D.CurrentValue = D.CurrentValue2 = D.Ambient = D.Ambient2 = 0;
    }
}

float TAverageBuffer::PseudoRMS(bool useTemp, bool useCurrent2, float& stdDev) {
    {
        std::lock_guard g(Mutex);
        if (Count < 2) return 0;
    }
    std::lock_guard g(Mutex);
    if (Count < 2) return 0; // shrunk by SetDepth between the two looks
    TDataPointV3 mean{};
    // Average takes Mutex again while it is already held, which the recursive mutex allows.
    Average(mean);
    auto pick = [&](const TDataPointV3& p) {
        // useTemp takes precedence over useCurrent2.
        return useTemp ? p.TemperatureValue : useCurrent2 ? p.CurrentValue2 : p.CurrentValue;
    };
    const double m = pick(mean);
    double sum = 0, sum2 = 0;
    for (uint32_t i = 0; i < Count; ++i) {
        const double d = std::fabs(double(pick(at(i))) - m);
        sum += d;
        sum2 += d * d;
    }
    // The standard deviation divides by Count - 1 and the mean deviation by Count. Example:
    // readings 1 and 3 have mean 2 and deviations 1 and 1, giving a return of 1 and stdDev sqrt(2)
    // ≈ 1.414.
    stdDev = float(std::sqrt(sum2 / double(Count - 1)));
    return float(sum / double(Count));
}

TExtremes& TAverageBuffer::extremesOf(TValType valType) {
    switch (valType) {
    case valTemp:
        return temps;
    case valCurrent1:
        return currents1;
    case valCurrent2:
        return currents2;
    }
    // Reached only for a value outside the three enumerators.
    throw std::logic_error("unrecognized TvalType in TAverageBuffer.DoMinMax");
}

// When minMaxInSample is set, the current window is scanned; otherwise the running pair since the
// last reset is copied. An empty window reports the starting pair 1e10 and -1000.
void TAverageBuffer::DoMinMax(TValType valType) {
    TExtremes& e = extremesOf(valType);
    if (minMaxInSample) {
        std::lock_guard g(Mutex);
        float mn = 1.0e10f, mx = -1000.0f;
        for (uint32_t i = 0; i < Count; ++i) {
            const TDataPointV3& p = at(i);
            const float v = valType == valTemp       ? p.TemperatureValue
                            : valType == valCurrent1 ? p.CurrentValue
                                                     : p.CurrentValue2;
            if (v < mn) mn = v;
            if (v > mx) mx = v;
        }
        // Taken while Mutex is still held, keeping the order Mutex first, then extremesLock.
        std::lock_guard ge(extremesLock);
        e.min = mn;
        e.max = mx;
    } else {
        std::lock_guard ge(extremesLock);
        e.min = e.savedMin;
        e.max = e.savedMax;
    }
}

void TAverageBuffer::getTempExtrema(float& min, float& max) {
    // Refreshes the reported pair before reading it under extremesLock; the two getters below work
    // the same way.
    DoMinMax(valTemp);
    std::lock_guard ge(extremesLock);
    min = temps.min;
    max = temps.max;
}

void TAverageBuffer::getCurrent1Extrema(float& min, float& max) {
    DoMinMax(valCurrent1);
    std::lock_guard ge(extremesLock);
    min = currents1.min;
    max = currents1.max;
}

void TAverageBuffer::getCurrent2Extrema(float& min, float& max) {
    DoMinMax(valCurrent2);
    std::lock_guard ge(extremesLock);
    min = currents2.min;
    max = currents2.max;
}

void TAverageBuffer::ResetMinMax() {
    std::lock_guard ge(extremesLock);
    temps = currents1 = currents2 = TExtremes{};
}

// Zeros the sums and resets both extremes pairs. Clear calls it after emptying the ring, so the
// sums match an empty window.
void TAverageBuffer::ClearAverages() {
    std::lock_guard g(Mutex);
    TAverage = AmbAverage = ambAverage2 = IAverage = IAverage2 = 0;
    RawAverage = DarkAverage = 0;
    ResetMinMax();
}

bool TAverageBuffer::NewestSample(TDataPointV3& S) {
    std::lock_guard g(Mutex);
    if (Count == 0) return false;
    // Head is the next slot to write, so the newest reading sits one slot behind it. Head 0 folds
    // to Size - 1.
    S = Samples[uint32_t(LegalIdx(int32_t(Head) - 1))];
    return true;
}

// Keeps the newest min(Count, I) readings, oldest first from slot 0. Example: Size 5, Tail 3,
// Count 5, I 2 gives keep 2 and first (3+3)%5 = 1. Slots 1 and 2 become slots 0 and 1, then Head =
// 0, Tail = 0 and Count = 2.
void TAverageBuffer::SetDepth(uint32_t I) {
    if (I > 100000) throw EDataError("Attempted to set depth > 100000");
    if (I == 0) I = 1;
    std::lock_guard g(Mutex);
    std::vector<TDataPointV3> fresh(I);
    // This also resets the running extremes, so they restart from the readings that arrive next.
    ClearAverages();
    const uint32_t keep = std::min(Count, I);
    // The newest `keep` readings, oldest first.
    const uint32_t first = (uint32_t(Tail) + (Count - keep)) % Size;
    for (uint32_t k = 0; k < keep; ++k) {
        fresh[k] = Samples[(first + k) % Size];
    }
    Samples.swap(fresh);
    Count = keep;
    Head = keep % I;
    Tail = 0;
    Size = I;
    // The sums are rebuilt from the readings that were kept.
    recomputeSums();
}

// ---- statistics window figures ----

TStatsFigures statsFigures(TAverageBuffer& buffer, bool currentMode, bool useCurrent2,
                           bool fahrenheit) {
    TStatsFigures f;
    TDataPointV3 avg{};
    buffer.Average(avg);
    float mn = 0, mx = 0;
    if (currentMode) {
        if (useCurrent2) {
            f.mean = avg.CurrentValue2;
            buffer.getCurrent2Extrema(mn, mx);
        } else {
            f.mean = avg.CurrentValue;
            buffer.getCurrent1Extrema(mn, mx);
        }
        f.min = mn;
        f.max = mx;
    } else {
        buffer.getTempExtrema(mn, mx);
        f.mean = avg.TemperatureValue;
        f.min = mn;
        f.max = mx;
        if (fahrenheit) {
            // Example: 100 °C gives 212 °F.
            f.mean = f.mean * 9.0 / 5.0 + 32.0;
            f.min = f.min * 9.0 / 5.0 + 32.0;
            f.max = f.max * 9.0 / 5.0 + 32.0;
        }
    }
    float sd = 0;
    // The temperature is measured when not in current mode; otherwise useCurrent2 picks the head.
    f.noise = buffer.PseudoRMS(!currentMode, useCurrent2, sd);
    f.stdDev = sd;
    if (!currentMode && fahrenheit) {
        // Differences of temperature: 9/5 without the offset.
        f.noise = f.noise * 9.0 / 5.0;
        f.stdDev = f.stdDev * 9.0 / 5.0;
    }
    // Computed after any conversion, so peak to peak is in the display unit.
    f.peakToPeak = f.max - f.min;
    return f;
}

std::string formatStatsValue(double v, bool currentMode) {
    char buf[64];
    if (!currentMode) {
        std::snprintf(buf, sizeof buf, "%.3f", v);
        return buf;
    }
    // "0.00000E-00": the exponent has at least two digits and a sign only when negative.
    std::snprintf(buf, sizeof buf, "%.5E", v);
    std::string s = buf;
    const auto e = s.find('E');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    const int ex = std::atoi(s.c_str() + e + 1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "%s%02d", ex < 0 ? "-" : "", std::abs(ex));
    return mant + "E" + eb;
}

} // namespace pyrolog::data
