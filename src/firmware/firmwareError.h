#pragma once
// Errors of the firmware readers: a file that is refused before anything is sent to a probe.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace pyrolog::firmware {

class FirmwareFileError : public std::runtime_error {
public:
    // `message` is the reader's own text ("Bad header found in line 3"); what() adds the file.
    FirmwareFileError(const std::string& file, const std::string& message)
        : std::runtime_error(file + ": " + message), m_file(file), m_message(message) {}
    const std::string& file() const { return m_file; }
    const std::string& message() const { return m_message; }

private:
    std::string m_file, m_message;
};

// "0x" and `digits` upper-case hexadecimal digits.
inline std::string hexText(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
    return buf;
}

} // namespace pyrolog::firmware
