// Peak records of a recording: back-links in full recordings, sample indices in peak-only ones,
// and the one-time rewrite that gives older recordings their back-links.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/globals.h"
#include "data/DataBuffer.h"

namespace fs = std::filesystem;

namespace pyrolog::data {

namespace {
bool carriesPeak(const TDataPointV3& p) {
    return p.CurrentValue2 != core::noPeakMarker;
}
} // namespace

bool TDiskDataBuffer::FindPrevPeak(int64_t i, float& peak, int64_t& next,
                                   int64_t& peakIndex) const {
    std::lock_guard g(mutex);
    TDataPointV3 rec{};
    // Every hop goes strictly backwards, so the walk ends; the bound only guards a damaged file
    // whose links all read 0.
    for (uint64_t hops = 0; hops <= uint64_t(count) + 1; ++hops) {
        peakIndex = i;
        if (!readLogicalRaw(i, rec, true)) return false;
        const int64_t link = core::intInCurrentValue(rec);
        if (link > i) {
            i = 0;
            break;
        }
        i -= link;
        if (carriesPeak(rec) || link == 0) break;
    }
    if (!carriesPeak(rec)) return false;
    peak = rec.CurrentValue2;
    next = i;
    return true;
}

void TDiskDataBuffer::PrefetchPeaks(int64_t first, int64_t last, int64_t skip,
                                    double msPerRecord) const {
    if (last < first || skip <= 0) throw std::logic_error("Assertion failure");
    std::lock_guard g(mutex);
    lastPeakSearched = 0;
    peakCursorValid = false;
    SaveWrapAnchor();
    if (saveOnlyPeaks) return;
    if (msPerRecord <= 0) msPerRecord = msPerPoint;
    const double want = std::nearbyint(double(last - first) * msPerRecord / (double(skip) * 300.0));
    const size_t reserve = size_t(std::clamp(want, 2.0, 1.0e6));
    if (pre_peaks.size() < reserve) pre_peaks.resize(reserve);
    pre_peak_count = 0;
    if (count == 0) return;
    int64_t pos = std::min<int64_t>(last, int64_t(count) - 1) + skip;
    int64_t next = std::numeric_limits<int64_t>::max();
    while (pos >= skip) {
        pos = std::min(pos - skip, next);
        float peak = 0;
        int64_t peakIndex = 0;
        if (!FindPrevPeak(pos, peak, next, peakIndex)) break;
        if (pre_peak_count == pre_peaks.size())
            pre_peaks.resize(std::max<size_t>(pre_peaks.size() * 3 / 2, pre_peaks.size() + 10));
        pre_peaks[pre_peak_count++] = TPeakPoint{uint32_t(peakIndex), peak};
        if (pos < first) break;
    }
}

bool TDiskDataBuffer::GetPeak(uint32_t n, float& peak, int64_t& position) const {
    std::lock_guard g(mutex);
    if (!saveOnlyPeaks) {
        if (n >= pre_peak_count) return false;
        const TPeakPoint& e = pre_peaks[pre_peak_count - n - 1];
        peak = e.peak;
        position = e.index;
        return true;
    }
    // Peak-only: stored record r carries the absolute index idx(r) of its sample; positions are
    // sample positions counted from the wrap anchor's first sample.
    const uint32_t stored = StoredCount();
    auto fail = [&] {
        position = 0;
        lastPeakSearched = 0;
        peakCursorValid = false;
        return false;
    };
    if (stored == 0) return fail();
    const int64_t target = position + int64_t(sampleBaseSave);
    uint32_t r;
    if (n > 0 && peakCursorValid) {
        if (lastPeakSearched + 1 >= stored) return fail();
        if (target < int64_t(idxOf(lastPeakSearched + 1))) {
            r = lastPeakSearched + 1;
        } else {
            r = 0; // searched below
            n = 0;
        }
    }
    if (n == 0 || !peakCursorValid) {
        // The last stored record at or before the target (the first one when all lie beyond):
        // an interpolation search, narrowed by bisection whenever a step would not shrink it.
        uint32_t lo = 0, hi = stored - 1;
        int64_t ilo = idxOf(lo), ihi = idxOf(hi);
        if (target <= ilo) {
            r = 0;
        } else if (target >= ihi) {
            r = hi;
        } else {
            // idx(lo) < target < idx(hi)
            while (hi - lo > 1) {
                uint32_t mid;
                if (ihi > ilo)
                    mid = lo + uint32_t((uint64_t(target - ilo) * (hi - lo)) / uint64_t(ihi - ilo));
                else
                    mid = lo + (hi - lo) / 2;
                if (mid <= lo || mid >= hi) mid = lo + (hi - lo) / 2;
                const int64_t im = idxOf(mid);
                if (im <= target) {
                    lo = mid;
                    ilo = im;
                } else {
                    hi = mid;
                    ihi = im;
                }
            }
            r = (ihi <= target) ? hi : lo;
        }
    }
    lastPeakSearched = r;
    peakCursorValid = true;
    TDataPointV3 rec{};
    if (!readLogicalRaw(r, rec, false)) return fail();
    position = int64_t(core::intInCurrentValue(rec)) - int64_t(sampleBaseSave);
    peak = rec.CurrentValue2;
    return true;
}

bool TDiskDataBuffer::RewriteWithPeakLinks(const TProgressCallback& progress,
                                           std::string& message) {
    std::lock_guard g(mutex);
    Close();
    if (!Open(false, true)) {
        message = "The peak recording \"" + fullPath +
                  "\" was not upgraded: no temporary file could be made beside it. It is shown "
                  "as it is.";
        Open(true, false);
        return false;
    }
    const uint32_t n = StoredCount();
    auto discard = [&] {
        wfile.Close();
        std::error_code ec;
        fs::remove(tempFileName, ec);
    };
    uint32_t k = 0;
    uint32_t lastSample = 0;
    uint32_t t0 = 0;
    bool writeFailed = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (n > 10000 && i % 10000 == 0 && progress && !progress(int(uint64_t(i) * 100 / n))) {
            discard();
            Open(true, false);
            throw ECancelled("The upgrade of \"" + fullPath + "\" was cancelled.");
        }
        const uint64_t slot = (uint64_t(i) + Tail) % Size;
        char raw[80] = {};
        if (!readSlots(slot, 1, raw)) {
            writeFailed = true; // the file ends early: keep it as it is
            break;
        }
        TDataPointV3 v3;
        TDataPointV2 v2;
        if (version == 2) {
            std::memcpy(&v2, raw, sizeof v2);
            v3 = toV3(v2);
        } else {
            std::memcpy(&v3, raw, sizeof v3);
        }
        if (i == 0) t0 = v3.TimeStamp;
        uint32_t value;
        if (!saveOnlyPeaks) {
            value = ++k;
            if (carriesPeak(v3)) k = 0;
        } else {
            // The absolute sample index, which the peak-only search expects (not the distance to
            // the previous stored record).
            const double ms = msPerPoint > 0 ? msPerPoint : 1.0;
            const double s = std::nearbyint(double(v3.TimeStamp - t0) / ms) + double(pointsDropped);
            value = uint32_t(std::clamp(s, 0.0, double(UINT32_MAX)));
            lastSample = value;
        }
        core::setIntInCurrentValue(v3, value);
        if (version == 2) {
            // Only the link changes: the double fields keep their precision and the rest its
            // content.
            v2.CurrentValue = v3.CurrentValue;
            std::memcpy(raw, &v2, sizeof v2);
        } else {
            std::memcpy(raw, &v3, sizeof v3);
        }
        if (wfile.Write(raw, 1) != 1) {
            writeFailed = true;
            break;
        }
    }
    wfile.Close();
    if (writeFailed) {
        message = "The peak recording \"" + fullPath +
                  "\" was not upgraded: the rewritten copy could not be completed. It is shown "
                  "as it is.";
        discard();
        Open(true, false);
        return false;
    }
    rfile.Close();
    std::error_code ec;
    fs::rename(tempFileName, fullPath, ec);
    if (ec) {
        message = "The peak recording \"" + fullPath + "\" was not upgraded: " + ec.message() +
                  ". It is shown as it is.";
        discard();
        Open(true, false);
        return false;
    }
    // The rewritten file holds the records in logical order.
    Tail = 0;
    Head = n % Size;
    count = n;
    fileSlots = n;
    if (saveOnlyPeaks) sampleCount = n ? lastSample + 1 : 0;
    peakLinks = true;
    Open(true, false);
    return true;
}

} // namespace pyrolog::data
