/*
 * Gives each table of the probe parameter window its caption, column labels, record field and
 * kind, decides which tables a probe shows, and converts a table's rows to and from the editor's
 * texts. paramTable chooses which record owns a table, which is the second-head record for the
 * channel-2 tables of a V9 probe's enabled second head. paramTableKind picks the kind, and
 * tableColumns and yLimits use that kind for labels and limits. tableRowTexts fills the editor
 * with rows, and parseTableRows checks the edited texts and turns them back into lookup entries.
 * Number texts are read in the system format first and then with a decimal point.
 */
#include "operations/paramTableEdit.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <stdexcept>

#include "operations/paramFields.h"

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
    case TableKind::CurrentEmissivity:
        return {"Current (A)", "Emissivity"};
    case TableKind::AnalogVoltage:
        return {"Temperature (C)", "Output (V)"};
    case TableKind::AnalogCurrent:
        return {"Temperature (C)", "Output (mA)"};
    case TableKind::AnalogFree:
        return {"Temperature (C)", "Output"};
    }
    // Reached only for a value outside the listed kinds; it gives neutral labels.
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
    case ParamTable::AnalogVoltage:
        return "Analog Voltage Table";
    case ParamTable::AnalogCurrent:
        return "Analog Current Table";
    case ParamTable::IEmissivity:
        return "Ch. 1 Emissivity(I) Table";
    case ParamTable::Emissivity1:
        return "Ch. 1 Emissivity Table";
    case ParamTable::IEmissivity1:
        return "Emissivity(I) Table";
    case ParamTable::Emissivity2:
        return "Ch.2 Emissivity Table";
    case ParamTable::IEmissivity2:
        return "Ch.2 Emissivity(I) Table";
    case ParamTable::Fit2:
        return "Ch.2 Transfer Table";
    case ParamTable::Depth2:
        return "Ch.2 Averaging Table";
    }
    return "";
}

// With a second-head record, the channel-2 emissivity, transfer and averaging tables are that
// record's own main tables, not p's channel-2 fields; every other table comes from p.
params::TLookupTable& paramTable(const params::TProbeParams& p, ParamTable t) {
    if (secondHeadRecord(p)) {
        const params::TProbeParams& z = *p.Z_Params;
        if (t == ParamTable::Emissivity2) return *z.FemissivityTable;
        if (t == ParamTable::Fit2) return *z.FfitTable;
        if (t == ParamTable::Depth2) return *z.FvdepthTable;
    }
    switch (t) {
    case ParamTable::Emissivity:
        return *p.FemissivityTable;
    case ParamTable::Fit:
        return *p.FfitTable;
    case ParamTable::Depth:
        return *p.FvdepthTable;
    case ParamTable::AnalogVoltage:
        return *p.FAnalogVoltageTable;
    case ParamTable::AnalogCurrent:
        return *p.FAnalogCurrentTable;
    case ParamTable::IEmissivity:
        return *p.FIEmissivityTable;
    case ParamTable::Emissivity1:
        return *p.FemissivityTable1;
    case ParamTable::IEmissivity1:
        return *p.FIEmissivityTable1;
    case ParamTable::Emissivity2:
        return *p.FemissivityTable2;
    case ParamTable::IEmissivity2:
        return *p.FIEmissivityTable2;
    case ParamTable::Fit2:
        return *p.FfitTable2;
    case ParamTable::Depth2:
        // Without a second-head record, Depth2 uses Z_Params' averaging table when the record has
        // one, or else falls back to p's own averaging table.
        return p.Z_Params ? *p.Z_Params->FvdepthTable : *p.FvdepthTable;
    }
    return *p.FfitTable;
}

TableKind paramTableKind(const params::TProbeParams& p, ParamTable t) {
    // Service flag 6 sends the ambient to the analog output: the table limits do not apply.
    const bool analogFree = p.FDebugFlags1 & 0x40;
    switch (t) {
    case ParamTable::Emissivity:
        // In dual-wavelength mode the main emissivity table holds slopes, and its Y limit is 1e-6
        // to 100 instead of 1e-6 to 1.
        return p.FdwlMode ? TableKind::EmissivitySlope : TableKind::Emissivity;
    case ParamTable::Fit:
    case ParamTable::Fit2:
        return TableKind::Transfer;
    case ParamTable::Depth:
    case ParamTable::Depth2:
        return TableKind::Depth;
    case ParamTable::AnalogVoltage:
        return analogFree ? TableKind::AnalogFree : TableKind::AnalogVoltage;
    case ParamTable::AnalogCurrent:
        return analogFree ? TableKind::AnalogFree : TableKind::AnalogCurrent;
    case ParamTable::IEmissivity:
    case ParamTable::IEmissivity1:
    case ParamTable::IEmissivity2:
        return TableKind::CurrentEmissivity;
    case ParamTable::Emissivity1:
    case ParamTable::Emissivity2:
        return TableKind::Emissivity;
    }
    return TableKind::Transfer;
}

bool tableShown(const params::TProbeParams& p, ParamTable t) {
    switch (t) {
    case ParamTable::AnalogVoltage:
    case ParamTable::AnalogCurrent:
        return p.supports_analog();
    case ParamTable::IEmissivity:
        return p.version <= 17;
    case ParamTable::Emissivity1:
    case ParamTable::IEmissivity1:
    case ParamTable::IEmissivity2:
        return p.FdwlMode;
    case ParamTable::Emissivity2:
        return p.FdwlMode || secondHeadRecord(p);
    case ParamTable::Depth2:
        return secondHeadRecord(p);
    case ParamTable::Fit2:
        return hasSecondChannel(p);
    default:
        return true;
    }
}

std::string tableTitle(const params::TProbeParams& p, ParamTable t) {
    // The probe's name and serial number, then where it is connected ("on COM2").
    const std::string& name = p.strings.probeName;
    const std::string& serial = p.strings.serialNumber;
    // Name "A", serial "123" and ProbeID "P1" give "A (123) P1". With name and serial both empty,
    // the ID stands alone with no leading space.
    std::string who = !name.empty() && !serial.empty() ? name + " (" + serial + ")"
                      : !name.empty()                  ? name
                                                       : serial;
    if (!p.FProbeID.empty()) who += (who.empty() ? "" : " ") + p.FProbeID;
    return std::string(tableCaption(t)) + " for Probe: " + who;
}

// The group separator is removed so that a shown text such as "1234567.5" reads back through
// parseNumber without a thousands mark.
std::string formatNumber(double v) {
    // Nine digits: values read from the probe's single-precision image show as typed.
    return QLocale::system()
        .toString(v, 'g', 9)
        .remove(QLocale::system().groupSeparator())
        .toStdString();
}

// With a comma locale, "0,5" reads through the system locale and "0.5" through the C locale. Empty
// or whitespace-only text, unreadable text, infinity and NaN return false and leave out unchanged.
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

// Uses shownNumber rather than formatNumber, so each cell is the shortest text the probe stores as
// the row's value.
std::vector<TableRowText> tableRowTexts(const params::TLookupTable& table) {
    std::vector<TableRowText> out;
    for (const auto& r : table.rows())
        out.push_back({shownNumber(r.X), shownNumber(r.Y)});
    return out;
}

namespace {

struct Limits {
    double lo, hi;
};

// Only Y is limited here; X is checked only for strictly rising order in parseTableRows.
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
    case TableKind::CurrentEmissivity:
        return {1e-6, 1};
    case TableKind::AnalogVoltage:
        return {0, 10};
    case TableKind::AnalogCurrent:
        return {0, 20};
    case TableKind::AnalogFree:
        return {-1e300, 1e300};
    }
    return {0, 0};
}

// The row index counts from 0 and the message counts from 1, so index 1 becomes "Row 2: ...".
[[noreturn]] void rowError(size_t row, const std::string& what) {
    throw std::runtime_error("Row " + std::to_string(row + 1) + ": " + what);
}

} // namespace

// Each row is checked in this order: X parses, Y parses, Y is within limits, Depth Y is whole, and
// X is above the previous row's X. The first failure throws and no rows are returned, and an empty
// input gives an empty vector. For example, (100, 0.9) followed by (100, 0.8) fails with "Row 2:
// Temperature (C) must be larger than in the row before.", so duplicate X values are refused.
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
        if (e.Y < lim.lo || e.Y > lim.hi) {
            char buf[160];
            // %g prints the limits compactly, so an emissivity of 1.5 gives "Emissivity is not in
            // the allowable range of 1e-06 to 1."
            std::snprintf(buf, sizeof buf, "%s is not in the allowable range of %g to %g.", cols.y,
                          lim.lo, lim.hi);
            rowError(i, buf);
        }
        // An averaging depth of 2.5 is within 1 to 1000 but is refused here, because the depth
        // must be a whole number.
        if (kind == TableKind::Depth && e.Y != std::floor(e.Y))
            rowError(i, std::string(cols.y) + " must be a whole number.");
        if (!out.empty() && e.X <= out.back().X)
            rowError(i, std::string(cols.x) + " must be larger than in the row before.");
        out.push_back(e);
    }
    return out;
}

} // namespace pyrolog::app
