#include "platform/wholeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace pyrolog::platform {

TWholeFile readWholeFile(const std::string& path, uint64_t limit, std::string& bytes,
                         std::string& error) {
    bytes.clear();
    error.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot open file " + path;
        return TWholeFile::cannotOpen;
    }
    // Read in chunks up to one byte past the limit: the size a device reports means nothing.
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, size_t(in.gcount()));
        if (bytes.size() > limit) {
            bytes.clear();
            error = "The file " + path + " is larger than " + std::to_string(limit) +
                    " bytes; no file of this kind is that large";
            return TWholeFile::tooLarge;
        }
    }
    if (in.bad()) {
        bytes.clear();
        error = "Cannot read file " + path;
        return TWholeFile::cannotRead;
    }
    return TWholeFile::ok;
}

bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
    static std::atomic<unsigned> serial{0};
    // "<name>.<pid>.<n>.tmp": the form whose leftovers of a killed process are cleaned up.
    const std::string tmp =
        path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
    auto fail = [&](int err, std::FILE* f) {
        if (f) std::fclose(f);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        error = std::generic_category().message(err);
        return false;
    };
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return fail(errno, nullptr);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        return fail(errno, f);
    if (std::fflush(f) != 0) return fail(errno, f);
    if (std::fclose(f) != 0) return fail(errno, nullptr);
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail(ec.value(), nullptr);
    error.clear();
    return true;
}

} // namespace pyrolog::platform
