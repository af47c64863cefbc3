#pragma once
// Errors of the firmware readers (a file refused before anything is sent to a probe) and the
// small text helpers their messages use.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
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

// A firmware file must be a regular file of a plausible size (the flash holds 512 KiB; its
// text forms are a few times larger), so a device or a huge file is refused before reading.
inline void checkFirmwareFile(const std::string& path) {
    constexpr std::uintmax_t maxBytes = 16u << 20;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (!std::filesystem::exists(path, ec))
            throw FirmwareFileError(path, "Unable to open code file");
        throw FirmwareFileError(path, "Not a regular file");
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > maxBytes)
        throw FirmwareFileError(path, "The file is too large for a firmware file (" +
                                          std::to_string(size) + " bytes)");
}

// Value of a hexadecimal digit of either case.
inline std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// "0x" and `digits` upper-case hexadecimal digits.
inline std::string hexText(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
    return buf;
}

} // namespace pyrolog::firmware
