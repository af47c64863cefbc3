/*
 * Converts between lookup tables and the text rows that the parameter window's table editors show.
 * formatNumber and parseNumber use the system locale, and parsing falls back to the C locale.
 * tableRowTexts formats stored rows for display. parseTableRows checks the edited rows against the
 * column names and Y limits of their kind, builds entries from them, and throws at the first bad
 * row.
 */
#include "app/paramTableEdit.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <stdexcept>

namespace pyrolog::app {

TableColumns tableColumns(TableKind kind) {
    switch (kind) {
    case TableKind::Emissivity:
        return {"Temperature (C)", "Emissivity"};
    case TableKind::EmissivitySlope:
        return {"Temperature (C)", "Emissivity Slope"};
    case TableKind::Transfer:
        return {"Temperature In (C)", "Temperature Out (C)"};
    case TableKind::Depth:
        return {"Temperature (C)", "Average Depth"};
    }
    // Reached only with a value outside the enum.
    return {"X", "Y"};
}

const char* tableCaption(ParamTable t) {
    switch (t) {
    case ParamTable::Emissivity:
        return "Emissivity Table";
    case ParamTable::Fit:
        return "Transfer Table";
    case ParamTable::Depth:
        return "Averaging Table";
    }
    return "";
}

// The group separator is removed, so 12345.5 shows as 12345.5, not 12,345.5, in an English locale.
std::string formatNumber(double v) {
    // Nine digits: values read from the probe's single-precision image show as typed.
    return QLocale::system()
        .toString(v, 'g', 9)
        .remove(QLocale::system().groupSeparator())
        .toStdString();
}

// Tries the system locale first, then the C locale, so a decimal point is read even where the
// system uses a comma. Empty, blank and non-finite texts are refused, and out is left untouched.
bool parseNumber(const std::string& text, double& out) {
    const QString t = QString::fromStdString(text).trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    double v = QLocale::system().toDouble(t, &ok);
    if (!ok) v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::vector<TableRowText> tableRowTexts(const params::TLookupTable& table) {
    std::vector<TableRowText> out;
    for (const auto& r : table.rows())
        out.push_back({formatNumber(r.X), formatNumber(r.Y)});
    return out;
}

namespace {

struct Limits {
    double lo, hi;
};

// Both bounds are inclusive; Transfer's lower bound is absolute zero in Celsius.
Limits yLimits(TableKind kind) {
    switch (kind) {
    case TableKind::Emissivity:
        return {1e-6, 1};
    case TableKind::EmissivitySlope:
        return {1e-6, 100};
    case TableKind::Depth:
        return {1, 1000};
    case TableKind::Transfer:
        return {-273.15, 10000};
    }
    return {0, 0};
}

// The message counts rows from 1: index 0 reads "Row 1: ...".
[[noreturn]] void rowError(size_t row, const std::string& what) {
    throw std::runtime_error("Row " + std::to_string(row + 1) + ": " + what);
}

} // namespace

std::vector<params::TLookupEntry> parseTableRows(TableKind kind,
                                                 const std::vector<TableRowText>& rows) {
    const TableColumns cols = tableColumns(kind);
    const Limits lim = yLimits(kind);
    std::vector<params::TLookupEntry> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        params::TLookupEntry e;
        if (!parseNumber(rows[i].x, e.X))
            rowError(i, std::string(cols.x) + " \"" + rows[i].x + "\" is not a valid number.");
        if (!parseNumber(rows[i].y, e.Y))
            rowError(i, std::string(cols.y) + " \"" + rows[i].y + "\" is not a valid number.");
        // The range is checked before the whole-number and order checks, so a Depth value of 0.5
        // is reported as out of range.
        if (e.Y < lim.lo || e.Y > lim.hi) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s is not in the allowable range of %g to %g.", cols.y,
                          lim.lo, lim.hi);
            rowError(i, buf);
        }
        if (kind == TableKind::Depth && e.Y != std::floor(e.Y))
            rowError(i, std::string(cols.y) + " must be a whole number.");
        // Equal X in consecutive rows is refused. Empty input returns an empty table with no
        // error.
        if (!out.empty() && e.X <= out.back().X)
            rowError(i, std::string(cols.x) + " must be larger than in the row before.");
        out.push_back(e);
    }
    return out;
}

} // namespace pyrolog::app
