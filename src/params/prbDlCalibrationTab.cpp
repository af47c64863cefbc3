/*
 * Decodes the probe's calibration image into calibration tables and derives further tables from
 * them. TDlCalibrationTab::decompress reads a signature, version and stamp, then one of two
 * layouts: two channel I2T blocks for version 18 and up, or the legacy layout of range records,
 * capture values, one I2T block and an ambient correction grid. Everything is decoded into locals
 * and installed only at the end. TCalChan::BuildEmissI2T rescales a channel's I2T currents by
 * emissivity, and BuildR2T pairs the two channels' I2T rows by temperature into a ratio table.
 * Reads of I2T tables, and the filling of installed and ratio tables, happen between LockTable and
 * UnlockTable.
 */
#include "params/prbDlCalibrationTab.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pyrolog::params {

namespace {

constexpr uint16_t kCalSigCurrent = 0xCA1B;
constexpr uint16_t kCalSigMerged = 0xDEAD;

} // namespace

// ---------------------------------------------------------------------------------------------
// Calibration

TCalChan::TCalChan(const std::string& title)
    : I2T(std::make_unique<TI2TTable>("I2T" + title)),
      I2T_Emiss(std::make_unique<TI2TTable>("I2T Emiss." + title)) {
    I2T->ytemp = true;
    I2T_Emiss->ytemp = true;
}

// Walks I2T under its lock and gives I2T_Emiss one row per I2T row: the current X times the
// emissivity at the row's temperature Y, with a zero slope. For example, a row (2e-6, 900) with
// emissivity 0.5 at 900 becomes (1e-6, 900).
void TCalChan::BuildEmissI2T(const TEmissivityTable& emiss) {
    std::vector<TLookupEntry> rows;
    I2T->LockTable();
    rows.reserve(size_t(I2T->Count()));
    for (const auto& r : I2T->rows()) {
        // The check below also raises a NaN emissivity to the floor, since NaN fails every
        // comparison.
        double e = emiss.LookUp(r.Y);
        // An emissivity of zero would fold the whole curve onto one current.
        if (!(e >= 0.0001)) e = 0.0001;
        rows.push_back({r.X * e, r.Y, 0});
    }
    // The lock is released before I2T_Emiss is filled, so the two tables are never locked
    // together.
    I2T->UnlockTable();
    I2T_Emiss->assignRows(std::move(rows));
}

// Both channels get the same title, so their tables carry the same names.
TCalTables::TCalTables(const std::string& title)
    : Ranges(std::make_unique<TRangeList>()), chans{std::make_unique<TCalChan>(title),
                                                    std::make_unique<TCalChan>(title)},
      R2T(std::make_unique<TI2TTable>("R2T" + title)),
      DCorr(std::make_unique<TSensorAmbientCorrection>()) {
    R2T->ytemp = true;
}

// Reads a 16-bit row count and that many rows of two probe floats (current, temperature). A stored
// slope follows each row only in version 17 images, and install() keeps those slopes. Rows are put
// in ascending current order, and stable_sort keeps rows with equal currents in image order. The
// version member must be set before the call.
std::vector<TLookupEntry> TDlCalibrationTab::rdI2TBlock(bool& slopesStored) {
    const int n = rd16();
    slopesStored = version == 17;
    std::vector<TLookupEntry> rows(static_cast<size_t>(n));
    for (auto& r : rows) {
        r.X = rdDouble(false);
        r.Y = rdDouble(false);
        if (slopesStored) r.slope = rdDouble(false);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TLookupEntry& a, const TLookupEntry& b) { return a.X < b.X; });
    return rows;
}

namespace {
// Pairs a temperature with a range value and its integer form. nearbyint uses the current rounding
// mode, so under the default 2.5 gives 2 and 3.5 gives 4. A NaN fails both comparisons and is
// refused like a value past the int32 limits.
TAmbTempVar point(double temp, double rvalue) {
    const double rounded = std::nearbyint(rvalue); // halves to even
    // Probe floats reach 2^64: a value beyond a 32-bit count is a damaged image.
    if (!(rounded >= std::numeric_limits<int32_t>::min() &&
          rounded <= std::numeric_limits<int32_t>::max()))
        throw EParamsError(
            fmt("Calibration table is invalid: the range value %g is out of range", rvalue));
    return {temp, rvalue, int32_t(rounded)};
}

// Installs decoded rows; stored slopes are kept unless rows had to be merged.
void install(TI2TTable& t, std::vector<TLookupEntry> rows, bool slopesStored) {
    t.LockTable();
    const size_t before = rows.size();
    // assignRows gets a copy, so the decoded rows and their stored slopes remain for the check
    // below. A changed row count means assignRows merged rows, and the stored slopes no longer
    // line up with them.
    t.assignRows(rows);
    if (slopesStored && size_t(t.Count()) == before) {
        // assignRows recalculated them; the probe's own slopes are what it computes with.
        std::vector<TLookupEntry> kept = std::move(rows);
        // Row i of the table is replaced by decoded row i, slope included.
        for (int i = 0; i < t.Count(); ++i)
            t.Put(i, kept[size_t(i)]);
    }
    t.UnlockTable();
}
} // namespace

// A failing read or point() throws before anything in CalTables or timestamp changes. The version
// member is set right after the signature check because rdI2TBlock reads it.
void TDlCalibrationTab::decompress(TCalTables& CalTables) {
    checkImageSize(size(), "Calibration table");
    reset();
    const uint16_t sig = rd16();
    const uint8_t ver = rd8();
    // Version 18 and versions 17 and below need the current signature, and 128 needs the merged
    // one. Any other version from 19 up is taken with any signature.
    const bool ok = (ver == 18 && sig == kCalSigCurrent) || (ver == 128 && sig == kCalSigMerged) ||
                    (ver >= 19 && ver != 128) || (ver <= 17 && sig == kCalSigCurrent);
    if (!ok)
        throw EParamsError("This probe requires an updated version of Pyrolog software.  Please "
                           "contact Halvorn Applications Support.");
    version = ver;
    const double stamp = rdDouble(false);

    TRangeList ranges;
    TSensorAmbientCorrection dcorr;
    std::vector<TLookupEntry> ch1, ch2;
    bool slopes1 = false, slopes2 = false;
    // Images of version 18 and up carry only the two channels' I2T blocks. Ranges and ambient
    // correction stay empty and are still installed below, so CalTables loses any earlier ones.
    if (ver >= 18) {
        ch1 = rdI2TBlock(slopes1);
        ch2 = rdI2TBlock(slopes2);
    } else {
        // Each legacy range record holds: three 24-bit times, a skipped float, three 24-bit
        // counts, the maximum temperature, a skipped byte, the range number, two skipped 16-bit
        // words, and k groups of four skipped bytes.
        const int nRanges = rd8();
        for (int i = 0; i < nRanges; ++i) {
            TRangeInfo r;
            r.ATime = int32_t(rd24());
            r.BTime = int32_t(rd24());
            r.cycleTime = int32_t(rd24());
            rdDouble(false);
            r.MinCount = rd24();
            r.MaxCount = rd24();
            r.MinADCount = rd24();
            r.maxTemp = rdDouble(false);
            rd8();
            r.Range = rd8();
            rd16();
            rd16();
            const int k = rd8();
            for (int j = 0; j < k * 4; ++j)
                rd8();
            // Dark count points come as all side 1A points, then all side 2A points. Each point is
            // four floats, of which only temperature and value are kept.
            const int dark = rd8();
            for (int side : {side1A, side2A})
                for (int j = 0; j < dark; ++j) {
                    const double t = rdDouble(false), rv = rdDouble(false);
                    rdDouble(false);
                    rdDouble(false);
                    r.DarkCounts[size_t(side)].push_back(point(t, rv));
                }
            // Alignment points carry a third float only in version 17 images; it is read and
            // dropped.
            const int align = rd8();
            for (int side : {side1A, side2A})
                for (int j = 0; j < align; ++j) {
                    const double t = rdDouble(false), rv = rdDouble(false);
                    if (ver == 17) rdDouble(false);
                    r.Alignment[size_t(side)].push_back(point(t, rv));
                }
            ranges.push_back(std::move(r));
        }
        // Capture values come as a list of range numbers, then one block of perRange points per
        // listed number, first for side 1A and then for side 2A. Each block is copied into every
        // range record with that number, and a number no record has is read and dropped.
        const int nCapRanges = rd8();
        const int perRange = rd8();
        std::vector<uint8_t> rangeNumbers(static_cast<size_t>(nCapRanges));
        for (auto& n : rangeNumbers)
            n = rd8();
        for (int side : {side1A, side2A})
            for (uint8_t number : rangeNumbers) {
                std::vector<TAmbTempVar> pts;
                for (int j = 0; j < perRange; ++j) {
                    // Only this temperature is read with conversion, so it follows the fahrenheit
                    // setting; the other temperatures in this image are kept as stored.
                    const double t = rdDouble(true), rv = rdDouble(false);
                    rdDouble(false);
                    pts.push_back(point(t, rv));
                }
                for (auto& r : ranges)
                    if (r.Range == number) r.CapValues[size_t(side)] = pts;
            }
        // Legacy images carry one I2T block, for channel 1 only; channel 2's table is left as it
        // was.
        ch1 = rdI2TBlock(slopes1);
        // The ambient correction grid holds m electronics temperatures, m - 1 skipped floats and q
        // X values, then q pairs per temperature whose first float becomes Y and second is
        // dropped. For m = 2 and q = 3 that is 2 + 1 + 3 + 12 floats, giving two entries of three
        // points.
        const int m = rd8();
        const int q = rd8();
        std::vector<double> temps(static_cast<size_t>(m));
        std::vector<double> xs(static_cast<size_t>(q));
        for (auto& t : temps)
            t = rdDouble(false);
        for (int j = 0; j + 1 < m; ++j)
            rdDouble(false);
        for (auto& x : xs)
            x = rdDouble(false);
        for (double t : temps) {
            TSacEntry entry{t, {}};
            for (double x : xs) {
                const double y = rdDouble(false);
                rdDouble(false);
                entry.points.push_back({x, y, 0});
            }
            dcorr.push_back(std::move(entry));
        }
    }

    // The image decoded completely: install it.
    timestamp = stamp;
    // Each install locks its own table; channel 2 is installed only from version 18 and later
    // images.
    install(*CalTables.chans[0]->I2T, std::move(ch1), slopes1);
    if (ver >= 18) install(*CalTables.chans[1]->I2T, std::move(ch2), slopes2);
    *CalTables.Ranges = std::move(ranges);
    *CalTables.DCorr = std::move(dcorr);
}

// ---------------------------------------------------------------------------------------------
// Ratio table

namespace {

// Copies a table's rows under its lock. A null table gives no rows, which leaves BuildR2T short of
// temperatures in common.
std::vector<TLookupEntry> lockedRows(const TI2TTable* t) {
    if (!t) return {};
    t->LockTable();
    std::vector<TLookupEntry> rows = t->rows();
    t->UnlockTable();
    return rows;
}

// Rows whose temperatures differ by no more than this are the same calibration point.
constexpr double kSameTemp = 1e-16;

} // namespace

// Builds the ratio table by merging both channels' I2T rows on temperature Y, so pairs are found
// only when each table lists its temperatures in rising order. The target stays locked for the
// whole build. Hold's destructor releases it also when an EParamsError leaves the cleared table
// empty.
bool BuildR2T(TI2TTable* table, TCalTables& CalTables, const TProbeParams& head, float slope) {
    TI2TTable& target = table ? *table : *CalTables.R2T;
    // Held across clearing and refilling, so that a lookup never meets a half-built table.
    struct Hold {
        const TI2TTable& t;
        explicit Hold(const TI2TTable& x) : t(x) { t.LockTable(); }
        ~Hold() { t.UnlockTable(); }
    } hold(target);
    target.Clear();
    target.ytemp = true;

    // Each source table is copied under its own lock, so neither stays locked while the target is
    // filled.
    const std::vector<TLookupEntry> A = lockedRows(CalTables.chans[0]->I2T.get());
    const std::vector<TLookupEntry> B = lockedRows(CalTables.chans[1]->I2T.get());

    // A merge over both tables: every step moves at least one side on, so tables that never
    // meet on a temperature end the loop too. A row without a partner is left out.
    std::vector<TLookupEntry> rows;
    rows.reserve(std::min(A.size(), B.size()));
    bool ch1Lower = false;
    int skipped = 0;
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const double ta = A[i].Y, tb = B[j].Y;
        // The tolerance makes this an equality test in practice. A NaN on either side fails it and
        // reaches the last branch below.
        if (!(std::fabs(ta - tb) <= kSameTemp)) {
            if (ta < tb)
                ++i;
            else if (tb < ta)
                ++j;
            else // a temperature that is not a number pairs with nothing
                ++i, ++j;
            continue;
        }
        // ch1Lower comes from the first pair that reaches rows. If an earlier pair is left out,
        // rows is still empty and the next matching pair sets it again.
        if (rows.empty()) ch1Lower = A[i].X > B[j].X;
        double e = 1.0;
        if (head.FenableEmissivity) {
            const TEmissivityTable& em = *head.FemissivityTable;
            e = head.EmEndpointExtrapolate ? em.LookUpUnBoundedUnCapped(ta) : em.LookUp(ta);
        }
        // A slope other than 1 replaces the emissivity outright, also when the emissivity table is
        // disabled.
        if (slope != 1.0f) e = slope;
        // Example: a channel-1 current of 4, emissivity 0.8 and a channel-2 current of 2 give a
        // ratio of (4 / 0.8) / 2 = 2.5 at that temperature.
        const double ratio = (A[i].X / e) / B[j].X;
        // A zero channel-2 current gives a ratio that is not finite, and a zero channel-1 current
        // gives a ratio of zero, so both are left out here as well.
        if (!(e > 0) || !std::isfinite(ratio) || !(ratio > 0)) {
            // One bad emissivity row must not cost the probe its ratio temperature.
            notifyTableWarning(fmt("the calibration point at %g C is left out: the emissivity "
                                   "is %g and the currents are %g and %g",
                                   ta, e, A[i].X, B[j].X),
                               target.name);
            ++skipped;
        } else {
            rows.push_back({ratio, ta, 0});
        }
        ++i, ++j;
    }
    if (rows.size() < 2)
        throw EParamsError(fmt("%s cannot be built: the calibration tables of channel 1 and "
                               "channel 2 have %d usable temperatures in common (%d left out), at "
                               "least 2 are needed",
                               target.name.c_str(), int(rows.size()), skipped));
    // A ratio that turns back would give two temperatures for one reading.
    const bool rising = rows[1].X > rows[0].X;
    for (size_t k = 1; k < rows.size(); ++k) {
        if (rising ? !(rows[k].X > rows[k - 1].X) : !(rows[k].X < rows[k - 1].X))
            throw EParamsError(fmt("%s cannot be built: the ratio of the channel currents does "
                                   "not change steadily with temperature (between %g C and %g C)",
                                   target.name.c_str(), rows[k - 1].Y, rows[k].Y));
    }
    // Rows are in temperature order with the ratio as X. assignRows is reached only after both
    // checks, so a failed build leaves the target cleared.
    target.assignRows(std::move(rows));
    return ch1Lower;
}

} // namespace pyrolog::params
