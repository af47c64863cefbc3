#pragma once
// The numbers of ASCII export files, written without allocation: a fixed number of decimals
// ("###0.000": at least one integer digit) and scientific notation with a sign and as few digits
// as needed in the exponent ("0.00000e+": 1.23450e-9, 0.00000e+0). The digits are those of the
// exact binary value rounded half to even, as std::to_chars gives them; a million readings a
// second of them is the work of an export, so the common cases avoid its general algorithm.

#include <cstddef>

namespace pyrolog::data {

// Room for any double in either form: 309 integer digits, a sign, a point and the decimals.
inline constexpr size_t kExportNumberChars = 340;

// `decimals` from 0 to 9. Writes at `out` (kExportNumberChars bytes), returns the end. NaN and
// infinities come out as std::to_chars writes them ("nan", "-nan", "inf").
char* formatFixed(char* out, double value, int decimals, char decimalPoint);
char* formatScientific(char* out, double value, int decimals, char decimalPoint);

} // namespace pyrolog::data
