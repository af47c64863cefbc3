#pragma once
// Numbers as the shortest text that reads back to the value a probe stores: a parameter shown
// as 0.95 is stored as 0.95 again, not as the five-byte float's 0.949999999953434.

#include <functional>
#include <string>

namespace pyrolog::params {

// The shortest decimal text of v (C locale: a decimal point, exponents without leading zeros,
// "1e-9") whose value passes readsBack; 17 significant digits when no shorter text does.
std::string shortestText(double v, const std::function<bool(double)>& readsBack);
// ... that the five-byte float of a memory image stores as it stores v.
std::string shortestFloat48Text(double v);
// ... that reads back to the same single-precision value.
std::string shortestSingleText(float v);

} // namespace pyrolog::params
