#pragma once
// Piecewise-linear (X, Y) tables: calibration curves, transfer functions, emissivity, averaging
// depth and analog output scaling. The table kinds differ only in how they behave at the ends.

#include "params/paramsError.h"
#include "params/xxbtea.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pyrolog::params {

struct TLookupEntry {
    double X = 0;
    double Y = 0;
    double slope = 0; // dY/dX towards the next row; valid after calcSlopes
};

// flags: 1 below the first X, 2 above the last X, 4 at the first X, 8 at the last X.
struct TBoundedResult {
    double res = 0;
    uint8_t flags = 0;
};

class LookupTableException : public EParamsError {
public:
    using EParamsError::EParamsError;
};
class LookupTableEmpty : public LookupTableException {
public:
    using LookupTableException::LookupTableException;
};
class LookupTableRangeError : public LookupTableException {
public:
    using LookupTableException::LookupTableException;
};
class LookupTableDivideError : public LookupTableException {
public:
    using LookupTableException::LookupTableException;
};

// Receives the clean-up warnings of tables (rows deleted or merged) with the file or table they
// concern. Nothing is shown by default; the application may route them to the event log.
using TTableWarningHook = std::function<void(const std::string& warning, const std::string& fname)>;
void setTableWarningHook(TTableWarningHook hook);
// Hands one warning to the hook (nothing happens without one).
void notifyTableWarning(const std::string& warning, const std::string& fname);

class TLookupTable {
public:
    explicit TLookupTable(std::string aName = {});
    virtual ~TLookupTable();
    TLookupTable(const TLookupTable&) = delete;
    TLookupTable& operator=(const TLookupTable&) = delete;

    std::string name;
    bool xtemp = false;
    bool ytemp = false;

    int Count() const { return int(fRows.size()); }
    const TLookupEntry& Get(int Index) const { return fRows.at(size_t(Index)); }
    void Put(int Index, const TLookupEntry& Item) { fRows.at(size_t(Index)) = Item; }
    void Delete(int Index);
    const std::vector<TLookupEntry>& rows() const { return fRows; }

    virtual void Clear();
    void add(const TLookupEntry& e);
    void add(double X, double Y);
    void SortValues();
    void Copy(TLookupTable& dest) const;
    void calcSlopes();

    double Interpolate(double X, int Index) const;
    double LookUpCore(double X) const;
    TBoundedResult LookUpBounded(double X) const;
    virtual double LookUpUnBounded(double X) const;
    virtual double LookUp(double X) const;
    virtual double ReverseLookUp(double Y) const;

    bool IsSameAs(const TLookupTable& aTbl) const;

    // Deletes rows with X below 1e-19 and merges runs of equal X; returns the warnings it raised.
    virtual std::vector<std::string> ValidateData(const std::string& FName);
    // Merges runs of equal X into one row with the mean Y, so that no lookup ever meets a segment
    // of zero width. Returns the warning text, empty when nothing was merged.
    std::string mergeDuplicates();

    // Reads a table text file, plain or enciphered with key. The rows are only replaced when the
    // whole file has been read, so a failure leaves the table as it was.
    virtual void ReadFromFile(const std::string& FName, const TTeaKey& key);
    void save(const std::string& fname) const;

    // Replaces all rows (sorted stably, duplicates merged with a warning naming the table, slopes
    // recalculated). Image and file readers fill tables through this.
    virtual void assignRows(std::vector<TLookupEntry> rows);

protected:
    // Takes rows that are already in order (a copy of another table).
    virtual void assignRowsRaw(std::vector<TLookupEntry> rows);

    std::vector<TLookupEntry> fRows;
};

class TEmissivityTable : public TLookupTable {
public:
    explicit TEmissivityTable(std::string aName = {});
    double LookUpUnBounded(double X) const override;
    double LookUp(double X) const override;
    double LookUpUnBoundedUnCapped(double X) const;
    // Replaces every X (a temperature) by the current at that temperature.
    void convertToCurrent(const TLookupTable& i2t);
};

class TAveragingTable : public TLookupTable {
public:
    explicit TAveragingTable(std::string aName = {});
    double LookUp(double X) const override;
};

class TTransferTable : public TLookupTable {
public:
    explicit TTransferTable(std::string aName = {});
    bool hold = false;
    double LookUp(double X) const override;
    double ReverseLookUp(double Y) const override;
};

class TAnalogTable : public TLookupTable {
public:
    explicit TAnalogTable(std::string aName = {});
};

// The calibration curve: shared between the probe thread, which converts every reading with it,
// and configuration code that rebuilds it.
class TI2TTable : public TLookupTable {
public:
    explicit TI2TTable(std::string aName = {});
    void ReadFromFile(const std::string& FName, const TTeaKey& key) override;
    double LookUp(double X) const override;
    double LookUpMax10k(double X, bool max10k) const;
    void LockTable() const { lock.lock(); }
    void UnlockTable() const { lock.unlock(); }
    void Clear() override;
    void assignRows(std::vector<TLookupEntry> rows) override;

protected:
    void assignRowsRaw(std::vector<TLookupEntry> rows) override;

private:
    // Recursive so that code holding LockTable may still look up or refill the table.
    mutable std::recursive_mutex lock;
};

// ---- Table text files ----

struct TTableText {
    std::string text;
    bool enciphered = false;
};

// Reads a table file into memory, deciphering it when it looks enciphered. When the deciphered
// text holds no table but the plain text does (a plain file with a degree sign in a comment),
// the plain text is taken.
TTableText loadTableText(const std::string& fname, const TTeaKey& key);
// The same for bytes in memory; `name` names them in errors.
TTableText decodeTableBytes(std::string bytes, const TTeaKey& key, const std::string& name);

// Enciphers plain table text so that the reader takes it for enciphered and reads the same rows
// from it (short texts and unlucky cipher texts are padded with trailing blanks). Raises
// EParamsError when the text already reads as an enciphered table.
std::string encipherTableText(std::string_view plain, const TTeaKey& key, const std::string& name);

struct TParsedTable {
    std::vector<TLookupEntry> rows; // in file order
    int ignoredLines = 0;           // non-blank lines without two numbers
};

// Parses table text: X and Y per line. Accepts "." and "," as decimal separator. A malformed
// number raises EParamsError naming sourceName and the line.
TParsedTable parseTableText(std::string_view text, const std::string& sourceName);

// The 23-character scientific form of the table files, e.g. " 1.00000000000000E+0003".
std::string formatTableNumber(double v);

} // namespace pyrolog::params
