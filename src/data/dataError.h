#pragma once
#include <stdexcept>
#include <string>

namespace pyrolog::data {

// Errors of the reading buffers and recordings; the message is the text shown to the user.
class EDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace pyrolog::data
