#pragma once
// A number the operator typed (in the system's format or with a decimal point), checked against
// inclusive limits with the configuration screens' messages, which name the setting.

#include <string>

namespace pyrolog::app {

// Throws std::invalid_argument with "The value you have entered for <name> is not a valid
// number." or "... is not in the allowable range of <lo> to <hi>.".
double enteredNumber(const std::string& text, const std::string& name, double lo, double hi);

} // namespace pyrolog::app
