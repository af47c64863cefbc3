#pragma once
// Reading a whole file into memory with a ceiling, so that a device (/dev/zero) or a file far
// larger than any the program writes cannot exhaust memory; writing one so that it is complete or
// not there.

#include <cstdint>
#include <string>

namespace pyrolog::platform {

// Ceilings well above any real file of the kind.
inline constexpr uint64_t maxTableFileBytes = 16u << 20;    // lookup tables, parameter images
inline constexpr uint64_t maxSettingsFileBytes = 64u << 20; // INI files, recording headers

enum class TWholeFile { ok, cannotOpen, tooLarge, cannotRead };

// Reads all of `path` into `bytes`. Anything but ok comes with a message naming the file in
// `error`, and `bytes` is then empty.
TWholeFile readWholeFile(const std::string& path, uint64_t limit, std::string& bytes,
                         std::string& error);

// Writes `bytes` beside `path` and puts it in place with a rename, every step checked: a full disk
// leaves the older file (or none), never a cut one. False with the system's reason in `error`.
bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error);

} // namespace pyrolog::platform
