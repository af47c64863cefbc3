#pragma once
// Errors of the firmware readers (a file refused before anything is sent to a probe) and the
// small text helpers their messages use.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/wholeFile.h"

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

// The firmware files by their form. The flash holds 512 KiB: enciphered sections add five bytes
// to every 510, Tektronix hex text takes a little over two characters per byte; an S-record
// application is at most 64 KiB, a little over twice that as text.
inline constexpr platform::FileKind sRecordFile{"an S-record firmware file", 1u << 20};
inline constexpr platform::FileKind tekHexFile{"a Tektronix hex firmware file", 4u << 20};
inline constexpr platform::FileKind encipheredFile{"an enciphered firmware file", 1u << 20};

// The whole of a firmware file, a regular file within the ceiling of its form; anything else is
// refused before reading, `cannotOpen` the text for a file that cannot be opened.
inline std::string readFirmwareFile(const std::string& path, const platform::FileKind& kind,
                                    const char* cannotOpen) {
    try {
        return platform::readWholeFile(path, kind);
    } catch (const platform::WholeFileError& e) {
        if (e.reason() == platform::TWholeFile::cannotOpen)
            throw FirmwareFileError(path, std::string(cannotOpen) + " (" + e.withoutPath() + ")");
        throw FirmwareFileError(path, e.withoutPath());
    }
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
