#pragma once
// Reading a whole file into memory: only a regular file (a FIFO or a device would block or never
// end), and only up to a ceiling that fits what the file holds, so a file far larger than any of
// its kind cannot exhaust memory; writing one so that it is complete or not there.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pyrolog::platform {

// What a file read whole holds, named for the messages ("a calibration file"), and the largest
// such file that makes sense.
struct FileKind {
    const char* name;
    uint64_t maxBytes;
};

// INI files the program keeps (prb.ini, recording headers): well above any real one.
inline constexpr FileKind settingsFile{"a settings file", 64u << 20};
// Lookup tables are a few dozen rows; a megabyte holds tens of thousands.
inline constexpr FileKind tableFile{"a table file", 1u << 20};
// The older ceilings, kept for callers that give a bare limit.
inline constexpr uint64_t maxTableFileBytes = 16u << 20;
inline constexpr uint64_t maxSettingsFileBytes = settingsFile.maxBytes;

enum class TWholeFile { ok, cannotOpen, notRegular, tooLarge, cannotRead };

class WholeFileError : public std::runtime_error {
public:
    WholeFileError(TWholeFile reason, const std::string& message, std::string withoutPath)
        : std::runtime_error(message), m_reason(reason), m_withoutPath(std::move(withoutPath)) {}
    TWholeFile reason() const { return m_reason; }
    // The same sentence about "the file", for messages that name the file already.
    const std::string& withoutPath() const { return m_withoutPath; }

private:
    TWholeFile m_reason;
    std::string m_withoutPath;
};

// Reads all of `path`, a regular file of at most kind.maxBytes. Anything else throws
// WholeFileError with the reason: "The file /x/a.cal is 300 MB; a calibration file is at most
// 64 KB", "The file /dev/zero is a device, not a regular file", "Cannot open file ...: No such
// file or directory".
std::string readWholeFile(const std::string& path, const FileKind& kind);

// The same without exceptions: anything but ok comes with the message in `error`, and `bytes` is
// then empty.
TWholeFile readWholeFile(const std::string& path, const FileKind& kind, std::string& bytes,
                         std::string& error);
TWholeFile readWholeFile(const std::string& path, uint64_t limit, std::string& bytes,
                         std::string& error);

// "512 bytes", "64 KB", "1.5 MB", "300 MB" (units of 1024).
std::string sizeText(uint64_t bytes);

// Writes `bytes` beside `path` and puts it in place with a rename, every step checked: a full disk
// leaves the older file (or none), never a cut one. False with the system's reason in `error`.
bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error);

} // namespace pyrolog::platform
