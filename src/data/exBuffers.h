#pragma once
// Reading buffers: the in-memory ring, the staging array of a recording, record files and the
// averaging window with its noise figures.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/dataPoint.h"

class QFile;

namespace pyrolog::data {

using core::TDataPointV3;

// A fixed-capacity ring of readings. Written by the thread that delivers a source's readings and
// read by the user-interface thread, always under Mutex (recursive: the averaging buffer takes it
// again inside its own critical sections).
class TDataPointBuffer {
public:
    explicit TDataPointBuffer(uint32_t Sz);
    virtual ~TDataPointBuffer() = default;
    TDataPointBuffer(const TDataPointBuffer&) = delete;
    TDataPointBuffer& operator=(const TDataPointBuffer&) = delete;

    virtual void AddSample(const TDataPointV3& S);
    // Takes no lock: callers that need one hold it.
    virtual void Clear();

    int32_t LegalIdx(int32_t I) const;
    void Lock() { Mutex.lock(); }
    void Unlock() { Mutex.unlock(); }

    uint32_t size() const { return Size; }
    uint32_t count() const { return Count; }
    uint32_t head() const { return Head; }
    int32_t tail() const { return Tail; }
    // The i-th reading held, 0 = oldest; the caller holds the lock.
    const TDataPointV3& at(uint32_t i) const { return Samples[(uint32_t(Tail) + i) % Size]; }

protected:
    std::vector<TDataPointV3> Samples;
    uint32_t Size = 0;
    uint32_t Count = 0;
    uint32_t Head = 0;
    int32_t Tail = 0;
    std::recursive_mutex Mutex;
};

// The staging array of one recording channel: about a tenth of a second of readings collected
// between two writes to the channel's file. No lock of its own; the recording serialises it.
class TTemporaryBuffer {
public:
    explicit TTemporaryBuffer(double userRate);

    void NewUserRate(double rate);
    void AddPoint(const TDataPointV3& p); // raises "Temporary buffer overflow" when full
    bool Full() const { return point_count >= capacity(); }
    void Clear() { point_count = 0; }
    const TDataPointV3* GetPtrForIndex(uint32_t i) const { return ar.data() + i; }
    uint32_t count() const { return point_count; }
    uint32_t capacity() const { return uint32_t(ar.size()); }

private:
    std::vector<TDataPointV3> ar;
    uint32_t point_count = 0;
};

enum TFileAccess { faRead, faWrite, faReadWrite };

// A file seen as an array of fixed-size records, with 64-bit positions. Several handles on one
// file may read and write at the same time (a recording keeps one of each on its ring file).
class TWinFile {
public:
    TWinFile();
    ~TWinFile();
    TWinFile(const TWinFile&) = delete;
    TWinFile& operator=(const TWinFile&) = delete;

    // False when the file could not be opened; errorString() then says why. Reads and writes on a
    // closed file transfer nothing.
    bool Open(const std::string& filename, TFileAccess access, uint32_t recsize);
    // Whole records transferred at the current position.
    uint32_t Write(const void* data, uint32_t n);
    uint32_t Read(void* data, uint32_t n);
    // Records read at record position pos without moving the current position.
    uint32_t ReadAt(uint64_t pos, void* data, uint32_t n);
    bool Seek(uint64_t pos);
    void Close();
    bool isOpen() const;
    uint32_t recordSize() const { return recsize; }
    // Size of the file in bytes, -1 when closed.
    int64_t fileSize() const;
    std::string errorString() const;

private:
    std::unique_ptr<QFile> handle;
    uint32_t recsize = 36;
};

// Extremes of one value: the pair last reported and the running pair since the last reset.
struct TExtremes {
    float min = 1.0e10f;
    float max = -1000.0f;
    float savedMin = 1.0e10f;
    float savedMax = -1000.0f;
};

enum TValType { valTemp, valCurrent1, valCurrent2 };

// The last N readings of a source with their moving average, extremes and noise figures.
class TAverageBuffer : public TDataPointBuffer {
public:
    explicit TAverageBuffer(uint32_t Sz);

    void AddSample(const TDataPointV3& S) override;
    void Clear() override;

    void Average(TDataPointV3& D);
    // Mean absolute deviation of one value; its standard deviation goes to stdDev. With fewer than
    // two readings it returns 0 and leaves stdDev alone.
    float PseudoRMS(bool useTemp, bool useCurrent2, float& stdDev);
    void getTempExtrema(float& min, float& max);
    void getCurrent1Extrema(float& min, float& max);
    void getCurrent2Extrema(float& min, float& max);
    void DoMinMax(TValType valType);
    void SetInSample(bool flag) { minMaxInSample = flag; }
    void ResetMinMax();
    void ClearAverages();
    bool NewestSample(TDataPointV3& S);
    void SetDepth(uint32_t I);

    bool dualHead = false;

private:
    void CheckTotalMinMax(const TDataPointV3& S);
    TExtremes& extremesOf(TValType valType);
    // The caller holds Mutex.
    void addToSums(const TDataPointV3& p, double sign);
    void recomputeSums();

    double TAverage = 0;
    double AmbAverage = 0;
    double ambAverage2 = 0;
    double IAverage = 0;
    double IAverage2 = 0;
    int32_t RawAverage = 0;
    int32_t DarkAverage = 0;
    bool minMaxInSample = false;
    TExtremes currents1;
    TExtremes currents2;
    TExtremes temps;
    std::mutex extremesLock;
};

// The six figures of one column of the probe statistics window.
struct TStatsFigures {
    double mean = 0;
    double noise = 0;  // "Avg. Absolute Noise"
    double stdDev = 0; // "Standard Deviation"
    double min = 0;
    double max = 0;
    double peakToPeak = 0;
};

inline constexpr const char* statsRowCaptions[6] = {
    "Mean", "Avg. Absolute Noise", "Standard Deviation", "Min", "Max", "Peak to Peak"};

// One column of the statistics window: current mode shows currents (the second head's with
// useCurrent2), temperature mode temperatures in the display unit (fahrenheit converts mean and
// extremes; noise figures are shown as computed).
TStatsFigures statsFigures(TAverageBuffer& buffer, bool currentMode, bool useCurrent2,
                           bool fahrenheit);
// "0.00000E-00" in current mode, "0.000" in temperature mode.
std::string formatStatsValue(double v, bool currentMode);

} // namespace pyrolog::data
