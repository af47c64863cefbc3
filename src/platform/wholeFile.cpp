#include "platform/wholeFile.h"

#include <fstream>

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

} // namespace pyrolog::platform
