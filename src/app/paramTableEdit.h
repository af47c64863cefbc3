#pragma once
// The table editors of the parameter window: rows typed as texts, checked and turned into a
// lookup table's rows.

#include <string>
#include <vector>

#include "params/lookupTables.h"

namespace pyrolog::app {

enum class ParamTable { Emissivity, Fit, Depth };
enum class TableKind { Emissivity, EmissivitySlope, Transfer, Depth };

struct TableColumns {
    const char* x;
    const char* y;
};
TableColumns tableColumns(TableKind kind);
const char* tableCaption(ParamTable t);

struct TableRowText {
    std::string x, y;
};

// Rows as the editor shows them (system number format).
std::vector<TableRowText> tableRowTexts(const params::TLookupTable& table);

// Parses and checks the rows: every cell a number, X strictly rising, Y within the kind's
// limits. Raises std::runtime_error naming the row (from 1) on the first bad cell.
std::vector<params::TLookupEntry> parseTableRows(TableKind kind,
                                                 const std::vector<TableRowText>& rows);

// Number texts of the configuration screens: the system's format, a decimal point accepted too.
std::string formatNumber(double v);
bool parseNumber(const std::string& text, double& out);

} // namespace pyrolog::app
