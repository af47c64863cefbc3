#pragma once
// The table editors of the parameter window: rows typed as texts, checked and turned into a
// lookup table's rows.

#include <string>
#include <vector>

#include "params/lookupTables.h"

namespace pyrolog::params {
class TProbeParams;
}

namespace pyrolog::app {

// The tables of the parameter record the window edits.
enum class ParamTable {
    Emissivity,
    Fit,
    Depth,
    AnalogVoltage,
    AnalogCurrent,
    IEmissivity,
    Emissivity1,
    IEmissivity1,
    Emissivity2,
    IEmissivity2,
    Fit2,
    Depth2,
};
inline constexpr ParamTable kParamTables[] = {
    ParamTable::Emissivity,    ParamTable::Fit,           ParamTable::Depth,
    ParamTable::AnalogVoltage, ParamTable::AnalogCurrent, ParamTable::IEmissivity,
    ParamTable::Emissivity1,   ParamTable::IEmissivity1,  ParamTable::Emissivity2,
    ParamTable::IEmissivity2,  ParamTable::Fit2,          ParamTable::Depth2,
};
// AnalogFree: an analog table while service flag 6 sends the ambient to the output (no limits).
enum class TableKind {
    Emissivity,
    EmissivitySlope,
    Transfer,
    Depth,
    CurrentEmissivity,
    AnalogVoltage,
    AnalogCurrent,
    AnalogFree,
};

struct TableColumns {
    const char* x;
    const char* y;
};
TableColumns tableColumns(TableKind kind);
const char* tableCaption(ParamTable t);

// The channel-2 emissivity, transfer and averaging tables of a V9 probe's enabled second head
// are those of its second-head record.
params::TLookupTable& paramTable(const params::TProbeParams& p, ParamTable t);
TableKind paramTableKind(const params::TProbeParams& p, ParamTable t);
// The tables a probe has: the analog tables where it supports an analog output, the
// current-domain emissivity table on a legacy probe (which stores that form), the channel
// tables of a dual-wavelength probe and the channel-2 transfer table of a second channel.
bool tableShown(const params::TProbeParams& p, ParamTable t);
// "Emissivity Table for Probe: " + id and so on.
std::string tableTitle(const params::TProbeParams& p, ParamTable t);

struct TableRowText {
    std::string x, y;
};

// Rows as the editor shows them (system number format, each number the shortest text that the
// probe stores as it stores the row's value).
std::vector<TableRowText> tableRowTexts(const params::TLookupTable& table);

// Parses and checks the rows: every cell a number, X strictly rising, Y within the kind's
// limits. Raises std::runtime_error naming the row (from 1) on the first bad cell.
std::vector<params::TLookupEntry> parseTableRows(TableKind kind,
                                                 const std::vector<TableRowText>& rows);

// Number texts of the configuration screens: the system's format, a decimal point accepted too.
std::string formatNumber(double v);
bool parseNumber(const std::string& text, double& out);

} // namespace pyrolog::app
