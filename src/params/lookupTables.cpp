/*
 * Implements piecewise-linear tables whose rows stay sorted by X, looked up by binary search and
 * linear interpolation, with subclasses that choose what happens at the ends, plus the reading and
 * writing of table text files. A file read goes loadTableText (read the bytes, decide between
 * deciphered and plain), then parseTableText, then assignRows, which sorts stably, merges equal X
 * and recomputes slopes. Clean-up warnings go to one process-wide hook guarded by hookMutex.
 * TI2TTable wraps reading, lookups and row replacement in its recursive mutex. save writes
 * formatted rows to a temporary file and renames it over the target.
 */
#include "params/lookupTables.h"

#include "platform/wholeFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

namespace pyrolog::params {

namespace {

std::mutex hookMutex;
TTableWarningHook warningHook;

// The system debug output of the original tools; silent unless asked for.
void debugTrace(const std::string& msg) {
    // Read once on the first call; setting the variable later has no effect.
    static const bool on = std::getenv("PYROLOG_TRACE") != nullptr;
    if (on) std::cerr << msg << '\n';
}

// Serves twice: as the smallest X that ValidateData keeps, and as the tolerance under which
// mergeDuplicates treats two X as equal.
constexpr double kSameX = 1e-19;

} // namespace

void setTableWarningHook(TTableWarningHook hook) {
    std::lock_guard g(hookMutex);
    warningHook = std::move(hook);
}

// The hook is copied under the lock and called outside it. A hook that sets a new hook or raises a
// warning itself therefore does not block on the non-recursive mutex.
void notifyTableWarning(const std::string& warning, const std::string& fname) {
    TTableWarningHook hook;
    {
        std::lock_guard g(hookMutex);
        hook = warningHook;
    }
    if (hook) hook(warning, fname);
}

// ---------------------------------------------------------------------------------------------
// TLookupTable

TLookupTable::TLookupTable(std::string aName) : name(std::move(aName)) {}
TLookupTable::~TLookupTable() = default;

void TLookupTable::Clear() {
    fRows.clear();
}

void TLookupTable::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw LookupTableException("Row index out of range: " + name);
    fRows.erase(fRows.begin() + Index);
}

// Needs fRows already sorted by X for upper_bound to find the right place. Slopes are not
// recomputed here; call calcSlopes before relying on them.
void TLookupTable::add(const TLookupEntry& e) {
    // After existing rows of the same X, so that reading a file keeps the file's order.
    auto it = std::upper_bound(fRows.begin(), fRows.end(), e.X,
                               [](double x, const TLookupEntry& r) { return x < r.X; });
    fRows.insert(it, e);
}

void TLookupTable::add(double X, double Y) {
    add(TLookupEntry{X, Y, 0});
}

// Stable, so rows of equal X keep their order for mergeDuplicates.
void TLookupTable::SortValues() {
    std::stable_sort(fRows.begin(), fRows.end(),
                     [](const TLookupEntry& a, const TLookupEntry& b) { return a.X < b.X; });
}

// Copies rows with their slopes and the two flags, but not the name. assignRowsRaw is virtual, so
// a TI2TTable destination takes its lock.
void TLookupTable::Copy(TLookupTable& dest) const {
    if (&dest == this) return;
    dest.assignRowsRaw(fRows);
    dest.xtemp = xtemp;
    dest.ytemp = ytemp;
}

void TLookupTable::assignRowsRaw(std::vector<TLookupEntry> rows) {
    fRows = std::move(rows);
}

// Each row's slope points towards the next row, and the last row repeats the slope before it. For
// example, rows (0,0), (2,4), (3,10) give slopes 2, 6, 6. A single row gets slope 0.
void TLookupTable::calcSlopes() {
    const size_t n = fRows.size();
    if (n == 0) return;
    if (n == 1) {
        fRows[0].slope = 0;
        return;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        // The probe computes its slopes in single precision; so does the program.
        const double dx = double(float(fRows[i + 1].X - fRows[i].X));
        if (dx != 0) {
            fRows[i].slope = (fRows[i + 1].Y - fRows[i].Y) / dx;
        } else {
            fRows[i].slope = 0;
            debugTrace(fmt("error in calc slopes: i = %d, [i+1].x = %g, [i].x = %g", int(i),
                           fRows[i + 1].X, fRows[i].X));
        }
    }
    fRows[n - 1].slope = fRows[n - 2].slope;
}

// Both Index and Index+1 must exist; nothing checks this. X outside the segment extrapolates along
// it. For example, a=(1,10), b=(3,30) and X=2 give 20.
double TLookupTable::Interpolate(double X, int i) const {
    const TLookupEntry& a = fRows[size_t(i)];
    const TLookupEntry& b = fRows[size_t(i) + 1];
    const double dx = b.X - a.X;
    if (std::fabs(dx) < 1e-150)
        throw LookupTableDivideError(fmt("LookUpCore Divide Error (%g): %s", X, name.c_str()));
    return a.Y + (X - a.X) * (b.Y - a.Y) / dx;
}

// One row returns its Y for any X, even out of range, and NaN passes through. Otherwise X must lie
// within the first and last X.
double TLookupTable::LookUpCore(double X) const {
    const int n = Count();
    if (n == 0) throw LookupTableEmpty(fmt("LookUpCore Table Empty: %s", name.c_str()));
    if (n == 1) return fRows[0].Y;
    if (std::isnan(X)) return X;
    if (X < fRows[0].X || X > fRows[size_t(n) - 1].X)
        throw LookupTableRangeError(fmt("LookUpCore Table Range Error: %s", name.c_str()));
    // Keeps rows[lo].X <= X until hi = lo+1. For example, with X = 0, 10, 20, 30 and X=25: mid=1
    // gives lo=1, mid=2 gives lo=2, and segment 2 is interpolated. An X equal to the last X ends
    // on the last segment and yields the last Y.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (X >= fRows[size_t(mid)].X)
            lo = mid;
        else
            hi = mid;
    }
    return Interpolate(X, lo);
}

// Clamps to the end Y values instead of extrapolating, and reports which end through the flags. An
// X exactly at the last X returns last.Y with flag 8, without interpolating. An empty table yields
// 1.0 with no flag.
TBoundedResult TLookupTable::LookUpBounded(double X) const {
    const size_t n = fRows.size();
    if (n == 0) return {1.0, 0};
    // A reading that is not a number stays one; it must not pick up an end value.
    if (std::isnan(X)) return {X, 0};
    const TLookupEntry& first = fRows.front();
    const TLookupEntry& last = fRows.back();
    if (X > first.X) {
        if (X < last.X) return {LookUpCore(X), 0};
        if (X > last.X) return {last.Y, 2};
        return {last.Y, 8};
    }
    if (X == first.X) return {first.Y, 4};
    return {first.Y, 1};
}

// Extrapolates linearly along the first or last segment. With rows (0,0) and (10,100), X=-5 gives
// -50 and X=15 gives 150.
double TLookupTable::LookUpUnBounded(double X) const {
    const int n = Count();
    if (n == 0) {
        debugTrace("empty table");
        return 1.0;
    }
    if (n == 1) return fRows[0].Y;
    if (X <= fRows[0].X) return Interpolate(X, 0);
    if (X >= fRows[size_t(n) - 1].X) return Interpolate(X, n - 2);
    return LookUpCore(X);
}

double TLookupTable::LookUp(double X) const {
    return LookUpUnBounded(X);
}

// Binary search on Y that moves hi down when Y lies between Y[lo] and Y[mid] in either direction,
// so Y must be monotonic, rising or falling. A Y that is never inside a tested span ends on the
// last segment and extrapolates along it.
double TLookupTable::ReverseLookUp(double Y) const {
    const int n = Count();
    if (n == 0) {
        debugTrace("empty table");
        return 1.0;
    }
    if (n == 1) return fRows[0].X;
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const double a = fRows[size_t(lo)].Y, b = fRows[size_t(mid)].Y;
        if ((Y >= a && Y <= b) || (Y <= a && Y >= b))
            hi = mid;
        else
            lo = mid;
    }
    // For example, with rows (0,0), (10,100), (20,400) and Y=250: mid=1 fails the test, so lo=1.
    // Then X = 10 + 150·(10/300) = 15. A flat segment has s=0 and returns a.X.
    const TLookupEntry& a = fRows[size_t(lo)];
    const TLookupEntry& b = fRows[size_t(hi)];
    const double s = (b.Y == a.Y) ? 0.0 : (b.X - a.X) / (b.Y - a.Y);
    return a.X + (Y - a.Y) * s;
}

// Absolute tolerance 1e-9 per X and Y. The negated test makes a NaN unequal to everything. Slopes
// are not compared.
bool TLookupTable::IsSameAs(const TLookupTable& aTbl) const {
    if (Count() != aTbl.Count()) return false;
    for (size_t i = 0; i < fRows.size(); ++i) {
        if (!(std::fabs(fRows[i].X - aTbl.fRows[i].X) <= 1e-9)) return false;
        if (!(std::fabs(fRows[i].Y - aTbl.fRows[i].Y) <= 1e-9)) return false;
    }
    return true;
}

std::string TLookupTable::mergeDuplicates() {
    int groups = 0, removed = 0;
    std::vector<TLookupEntry> out;
    out.reserve(fRows.size());
    for (size_t p = 0; p < fRows.size();) {
        size_t q = p + 1;
        double sum = fRows[p].Y;
        // Each row is compared with the first row of its run, not with the previous row. This
        // needs sorted rows.
        while (q < fRows.size() && std::fabs(fRows[q].X - fRows[p].X) < kSameX)
            sum += fRows[q++].Y;
        TLookupEntry e = fRows[p];
        if (q - p > 1) {
            ++groups;
            removed += int(q - p - 1);
            // For example, X 1, 1, 1 with Y 2, 4, 6 becomes one row (1, 4): one group, two
            // removed. The kept row keeps the first row's slope; slopes are not recomputed here.
            e.Y = sum / double(q - p);
        }
        out.push_back(e);
        p = q;
    }
    if (groups == 0) return {};
    fRows = std::move(out);
    return fmt("Some consecutive current table entries are duplicates (%d groups) and (%d) entries "
               "have been removed.",
               groups, removed);
}

// Assumes sorted rows for the merge, and leaves slopes as they are. Each warning both goes to the
// hook and is returned.
std::vector<std::string> TLookupTable::ValidateData(const std::string& FName) {
    std::vector<std::string> warnings;
    const auto before = fRows.size();
    // Negated test so that a NaN X is deleted too.
    std::erase_if(fRows, [](const TLookupEntry& r) { return !(r.X >= kSameX); });
    if (fRows.size() != before)
        warnings.push_back(
            fmt("Some Table rows (%d) contain out of range values and have been deleted",
                int(before - fRows.size())));
    if (auto w = mergeDuplicates(); !w.empty()) warnings.push_back(std::move(w));
    for (const auto& w : warnings)
        notifyTableWarning(w, FName);
    return warnings;
}

// The warning names the table, not a file. Slopes are recomputed after the merge, so no zero-width
// segment carries a stale slope.
void TLookupTable::assignRows(std::vector<TLookupEntry> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TLookupEntry& a, const TLookupEntry& b) { return a.X < b.X; });
    std::swap(fRows, rows);
    if (auto w = mergeDuplicates(); !w.empty()) notifyTableWarning(w, name);
    calcSlopes();
}

void TLookupTable::ReadFromFile(const std::string& FName, const TTeaKey& key) {
    const TTableText t = loadTableText(FName, key);
    TParsedTable parsed = parseTableText(t.text, FName);
    // An empty or all-blank file passes this test and leaves the table with no rows.
    if (parsed.rows.empty() && parsed.ignoredLines > 0)
        throw EParamsError(fmt("The file %s holds no table rows (%d lines not understood)",
                               FName.c_str(), parsed.ignoredLines));
    for (const auto& r : parsed.rows)
        if (!std::isfinite(r.X) || !std::isfinite(r.Y))
            throw EParamsError(fmt("The file %s holds a value out of range", FName.c_str()));
    // Virtual call: in a TI2TTable this takes the lock again, which the recursive mutex allows.
    assignRows(std::move(parsed.rows));
}

void TLookupTable::save(const std::string& fname) const {
    std::string text;
    for (const auto& r : fRows) {
        // Checked before any file is touched, so a bad value leaves the target alone.
        if (!std::isfinite(r.X) || !std::isfinite(r.Y))
            throw EParamsError(fmt("%s holds a value that is not a number", name.c_str()));
        text += formatTableNumber(r.X);
        text += ' ';
        text += formatTableNumber(r.Y);
        text += "\r\n";
    }
    // Write beside the target and rename, so that a failed write never leaves half a file.
    namespace fs = std::filesystem;
    const fs::path target(fname);
    fs::path tmp = target;
    // A random hex suffix, so that two writers of the same target do not share a temporary file.
    tmp += fmt(".%08x.tmp", unsigned(std::random_device{}()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw EParamsError(fmt("Cannot create file %s", fname.c_str()));
        out.write(text.data(), std::streamsize(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw EParamsError(fmt("Cannot write file %s", fname.c_str()));
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target.
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw EParamsError(fmt("Cannot write file %s", fname.c_str()));
    }
}

// ---------------------------------------------------------------------------------------------
// Subclasses

TEmissivityTable::TEmissivityTable(std::string aName) : TLookupTable(std::move(aName)) {
    xtemp = true;
}

double TEmissivityTable::LookUpUnBounded(double X) const {
    const double v = TLookupTable::LookUpUnBounded(X);
    // Keeps results in (0, 1]: zero, a negative value or NaN becomes 0.0001, and a value above 1
    // becomes 1. For example, an extrapolated -0.2 becomes 0.0001.
    if (!(v > 0)) return 0.0001;
    if (v > 1) return 1.0;
    return v;
}

// Clamps at the end rows instead of extrapolating; an empty table gives 1.0.
double TEmissivityTable::LookUp(double X) const {
    return LookUpBounded(X).res;
}

double TEmissivityTable::LookUpUnBoundedUnCapped(double X) const {
    return TLookupTable::LookUpUnBounded(X);
}

// Each X becomes the input of i2t whose output is that temperature, found with i2t's virtual
// ReverseLookUp. assignRows then resorts the rows, merges any that now share an X, and recomputes
// slopes.
void TEmissivityTable::convertToCurrent(const TLookupTable& i2t) {
    std::vector<TLookupEntry> rows = fRows;
    for (auto& r : rows)
        r.X = i2t.ReverseLookUp(r.X);
    assignRows(std::move(rows));
}

TAveragingTable::TAveragingTable(std::string aName) : TLookupTable(std::move(aName)) {
    xtemp = true;
}

double TAveragingTable::LookUp(double X) const {
    return LookUpBounded(X).res;
}

TTransferTable::TTransferTable(std::string aName) : TLookupTable(std::move(aName)) {
    xtemp = true;
    ytemp = true;
}

// An empty table is the identity, and one row adds a constant offset. With hold, X beyond an end
// takes that end row's offset; without it, the end segment extrapolates. For example, with rows
// (100,110) and (200,190), X=50 gives 60 with hold and 70 without.
double TTransferTable::LookUp(double X) const {
    const size_t n = fRows.size();
    if (n == 0) return X;
    if (n == 1) return X + (fRows[0].Y - fRows[0].X);
    if (hold) {
        if (X < fRows.front().X) return X + (fRows.front().Y - fRows.front().X);
        if (X > fRows.back().X) return X + (fRows.back().Y - fRows.back().X);
    }
    return LookUpUnBounded(X);
}

// Mirrors LookUp, comparing Y with the first and last Y, which assumes rising Y.
double TTransferTable::ReverseLookUp(double Y) const {
    const size_t n = fRows.size();
    if (n == 0) return Y;
    if (n == 1) return Y - (fRows[0].Y - fRows[0].X);
    if (hold) {
        if (Y < fRows.front().Y) return Y - (fRows.front().Y - fRows.front().X);
        if (Y > fRows.back().Y) return Y - (fRows.back().Y - fRows.back().X);
    }
    return TLookupTable::ReverseLookUp(Y);
}

TAnalogTable::TAnalogTable(std::string aName) : TLookupTable(std::move(aName)) {
    xtemp = true;
}

TI2TTable::TI2TTable(std::string aName) : TLookupTable(std::move(aName)) {}

void TI2TTable::ReadFromFile(const std::string& FName, const TTeaKey& key) {
    // The lock is held through the file I/O, so lookups on other threads wait for the whole read.
    std::lock_guard g(lock);
    TLookupTable::ReadFromFile(FName, key);
    // Runs after assignRows has merged duplicates, to drop X below 1e-19. Slopes are then
    // recomputed because rows may have been deleted. The returned warnings are dropped here but
    // have already reached the hook.
    ValidateData(FName);
    calcSlopes();
}

double TI2TTable::LookUp(double X) const {
    std::lock_guard g(lock);
    return LookUpBounded(X).res;
}

double TI2TTable::LookUpMax10k(double X, bool max10k) const {
    std::lock_guard g(lock);
    // With max10k, any X at or above the last X gives 10000. Otherwise the result clamps as in
    // LookUp.
    if (max10k && !fRows.empty() && X >= fRows.back().X) return 10000;
    return LookUpBounded(X).res;
}

void TI2TTable::Clear() {
    std::lock_guard g(lock);
    TLookupTable::Clear();
}

void TI2TTable::assignRows(std::vector<TLookupEntry> rows) {
    std::lock_guard g(lock);
    TLookupTable::assignRows(std::move(rows));
}

void TI2TTable::assignRowsRaw(std::vector<TLookupEntry> rows) {
    std::lock_guard g(lock);
    TLookupTable::assignRowsRaw(std::move(rows));
}

// ---------------------------------------------------------------------------------------------
// Table text files

namespace {

std::string readTableFile(const std::string& fname) {
    try {
        // Turns platform errors into EParamsError, so that callers catch one type.
        return platform::readWholeFile(fname, platform::tableFile);
    } catch (const platform::WholeFileError& e) {
        throw EParamsError(e.what());
    }
}

bool isSkipChar(char c) {
    return c == 8 || c == 9 || c == 10 || c == 13 || c == 32;
}

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' ||
           c == ',';
}

// Finds the next number text at pos. A "," is a decimal separator when the number has no ".";
// otherwise it ends the number.
std::string_view takeNumberText(std::string_view line, size_t& pos) {
    while (pos < line.size() && isSkipChar(line[pos]))
        ++pos;
    const size_t start = pos;
    size_t end = start;
    while (end < line.size() && isNumberChar(line[end]))
        ++end;
    std::string_view run = line.substr(start, end - start);
    const size_t dot = run.find('.');
    const size_t comma = run.find(',');
    if (comma != std::string_view::npos) {
        if (dot != std::string_view::npos) {
            run = run.substr(0, comma);
        } else {
            const size_t comma2 = run.find(',', comma + 1);
            if (comma2 != std::string_view::npos) run = run.substr(0, comma2);
        }
    }
    // pos is left at the cut, so a cut-off comma is where the next run starts.
    pos = start + run.size();
    return run;
}

bool convertNumber(std::string_view text, double& out) {
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    std::string_view v(s);
    // from_chars rejects a leading '+', so it is stripped. Whole-text consumption is required:
    // "1..2" fails. Overflow such as "1e999" fails through ec.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size() && std::isfinite(out);
}

int countRowsQuietly(std::string_view text) {
    try {
        // A parse error counts as no rows, so this only measures whether the bytes read as a
        // table.
        return int(parseTableText(text, {}).rows.size());
    } catch (const EParamsError&) {
        return 0;
    }
}

int highBytes(std::string_view s) {
    // Counts bytes with the top bit set, as a measure of how much a text looks like plain text.
    return int(std::count_if(s.begin(), s.end(), [](char c) { return uint8_t(c) & 0x80; }));
}

} // namespace

TParsedTable parseTableText(std::string_view text, const std::string& sourceName) {
    TParsedTable out;
    int lineNo = 0;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        // Splits on '\n' only; a trailing '\r' is skipped as a blank by takeNumberText.
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        ++lineNo;

        size_t pos = 0;
        const std::string_view xs = takeNumberText(line, pos);
        const std::string_view ys = xs.empty() ? std::string_view{} : takeNumberText(line, pos);
        // A non-blank line with fewer than two runs, such as a header or a single number, is
        // skipped and counted; text after the second number is ignored.
        if (xs.empty() || ys.empty()) {
            if (line.find_first_not_of("\b\t\r\n ") != std::string_view::npos) ++out.ignoredLines;
            continue;
        }
        TLookupEntry e;
        for (auto [txt, dst] : {std::pair{xs, &e.X}, std::pair{ys, &e.Y}}) {
            // Two runs that are present but do not convert stop the whole parse, naming the
            // 1-based line.
            if (!convertNumber(txt, *dst))
                throw EParamsError(fmt("%s, line %d: '%s' is not a valid floating point value",
                                       sourceName.c_str(), lineNo, std::string(txt).c_str()));
        }
        out.rows.push_back(e);
    }
    return out;
}

TTableText decodeTableBytes(std::string bytes, const TTeaKey& key, const std::string& name) {
    // looksEnciphered decides whether deciphering is tried at all.
    if (!looksEnciphered(bytes)) return {std::move(bytes), false};
    std::string deciphered = decipherBytes(bytes, key);
    const int rowsDec = countRowsQuietly(deciphered);
    const int rowsPlain = countRowsQuietly(bytes);
    // A correctly deciphered table is text; random bytes from a plain file (or a wrong key) are
    // not. Prefer whichever reads as a table, and the cleaner text when both do. A table of no
    // rows deciphers to nothing but blanks.
    bool takeDeciphered;
    // When both readings give rows, the one with fewer high bytes wins, and a tie takes the
    // deciphered text. Both readings empty is accepted only when the deciphered text is all
    // blanks.
    if (rowsDec > 0 && rowsPlain == 0)
        takeDeciphered = true;
    else if (rowsPlain > 0 && rowsDec == 0)
        takeDeciphered = false;
    else if (rowsPlain > 0 && rowsDec > 0)
        takeDeciphered = highBytes(deciphered) <= highBytes(bytes);
    else if (deciphered.find_first_not_of("\b\t\r\n ") == std::string::npos)
        takeDeciphered = true;
    else
        throw EParamsError(fmt("The file %s is not a table file, or it was enciphered with "
                               "another key",
                               name.c_str()));
    if (takeDeciphered) return {std::move(deciphered), true};
    return {std::move(bytes), false};
}

TTableText loadTableText(const std::string& fname, const TTeaKey& key) {
    return decodeTableBytes(readTableFile(fname), key, fname);
}

std::string encipherTableText(std::string_view plain, const TTeaKey& key, const std::string& name) {
    // Decoding the input first refuses text that the reader would already take for enciphered. Its
    // parse gives the rows that every attempt must reproduce exactly.
    const TTableText asRead = decodeTableBytes(std::string(plain), key, name);
    if (asRead.enciphered)
        throw EParamsError(fmt("%s already reads as an enciphered table", name.c_str()));
    const TParsedTable parsed = parseTableText(asRead.text, name);
    if (parsed.rows.empty() && parsed.ignoredLines > 0)
        throw EParamsError(fmt("%s holds no table rows (%d lines not understood)", name.c_str(),
                               parsed.ignoredLines));
    const std::vector<TLookupEntry>& rows = parsed.rows;
    auto same = [&](const std::vector<TLookupEntry>& other) {
        return std::equal(
            rows.begin(), rows.end(), other.begin(), other.end(),
            [](const TLookupEntry& a, const TLookupEntry& b) { return a.X == b.X && a.Y == b.Y; });
    };
    // The cipher works on blocks of at least two words, and the reader takes a file for
    // enciphered only when one of its first 30 bytes has the top bit set. Trailing blanks change
    // nothing in a table but give a new cipher text: add them until the reader takes the result
    // for the same table, enciphered.
    std::string text(plain);
    if (text.size() < 8) text.append(8 - text.size(), ' ');
    // Up to 64 attempts, each with one more trailing blank. An attempt is accepted only when
    // decodeTableBytes picks the deciphered text and its rows match X and Y exactly.
    for (int attempt = 0; attempt < 64; ++attempt, text += ' ') {
        std::string cipher = encipherBytes(text, key);
        try {
            const TTableText back = decodeTableBytes(cipher, key, name);
            if (back.enciphered && same(parseTableText(back.text, name).rows)) return cipher;
        } catch (const EParamsError&) {
            // not read back as this table: try the next padding
        }
    }
    throw EParamsError(
        fmt("%s cannot be enciphered so that it reads back as the same table", name.c_str()));
}

std::string formatTableNumber(double v) {
    char buf[64];
    // to_chars, unlike printf, ignores the user's locale: the files always use ".".
    const auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    // buf is d.dddddddddddddde+xx[x]; the file form wants "E" and four exponent digits.
    std::string s(buf, r.ptr);
    // For example, -0.5 becomes "5.00000000000000e-01" and then "-5.00000000000000E-0001".
    // Negative zero gets a blank sign because v != 0 fails. save passes only finite values.
    const size_t e = s.find('e');
    const char expSign = s[e + 1];
    // atoi reads only the digits after the sign. %04d pads them, so 308 is written as 0308.
    const int exponent = std::atoi(s.c_str() + e + 2);
    char out[64];
    std::snprintf(out, sizeof out, "%c%sE%c%04d", std::signbit(v) && v != 0 ? '-' : ' ',
                  s.substr(0, e).c_str(), expSign, exponent);
    return out;
}

} // namespace pyrolog::params
