#pragma once
// Shared by the fuzz targets: a private scratch folder for the files a reader needs, and the
// program folder moved there (readers may write the event log).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace pyrolog::fuzz {

// One folder per process, made on first use; the fuzzer runs one input at a time.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pyrolog-fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        setenv("PYROLOG_HOME", pattern.c_str(), 1);
        return pattern;
    }();
    return dir;
}

inline std::string writeScratch(const std::string& name, std::string_view bytes) {
    const std::string path = scratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) std::abort();
    return path;
}

// Takes the first byte of the input as option bits (0 when the input is empty).
inline uint8_t takeByte(const uint8_t*& data, size_t& size) {
    if (size == 0) return 0;
    --size;
    return *data++;
}

} // namespace pyrolog::fuzz
