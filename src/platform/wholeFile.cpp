/*
 * Reads and writes whole files. readWholeFile stats the path before opening it, opens without
 * blocking, checks the descriptor again with fstat and reads into a string allowed to grow one
 * byte past kind.maxBytes; each refusal becomes a WholeFileError whose reason and text the
 * non-throwing overloads return. writeWholeFile writes a temporary file beside the target and
 * renames it over it; sizeText formats the sizes in the messages.
 */
#include "platform/wholeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pyrolog::platform {

namespace {

std::string kindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "a special file";
}

WholeFileError failure(TWholeFile reason, const std::string& path, const std::string& what) {
    // Open and read failures read "Cannot open file /x/a.ini: ..." or, without the path, "The file
    // cannot be opened: ..."; other reasons put their text after the path.
    if (reason == TWholeFile::cannotOpen || reason == TWholeFile::cannotRead) {
        const std::string verb = reason == TWholeFile::cannotOpen ? "open" : "read";
        return WholeFileError(reason, "Cannot " + verb + " file " + path + ": " + what,
                              "The file cannot be " + verb + (verb == "open" ? "ed" : "") + ": " +
                                  what);
    }
    return WholeFileError(reason, "The file " + path + " " + what, "The file " + what);
}

WholeFileError tooLarge(const std::string& path, const FileKind& kind, uint64_t size,
                        bool atLeast) {
    std::string have = sizeText(size), most = sizeText(kind.maxBytes);
    // "is 64 KB; ... at most 64 KB" would say nothing: then in bytes.
    if (have == most) {
        have = std::to_string(size) + " bytes";
        most = std::to_string(kind.maxBytes) + " bytes";
    }
    return failure(TWholeFile::tooLarge, path,
                   std::string(atLeast ? "is larger than " : "is ") + have + "; " + kind.name +
                       " is at most " + most);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::string sizeText(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    // Divided down until under 1024 or at TB: 1536 gives "1.5 KB", 65536 gives "64 KB", 1048576
    // gives "1.0 MB".
    double v = double(bytes) / 1024;
    size_t u = 0;
    while (v >= 1024 && u + 1 < std::size(units)) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

std::string readWholeFile(const std::string& path, const FileKind& kind) {
    // Looked at before it is opened: opening a serial device would change its lines, opening a
    // FIFO waits for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw failure(TWholeFile::cannotOpen, path, std::generic_category().message(errno));
    if (!S_ISREG(st.st_mode))
        throw failure(TWholeFile::notRegular, path, "is " + kindOf(st) + ", not a regular file");
    if (uint64_t(st.st_size) > kind.maxBytes)
        throw tooLarge(path, kind, uint64_t(st.st_size), false);
    // O_NONBLOCK keeps the open from waiting if the name now leads to a FIFO; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw failure(TWholeFile::cannotOpen, path, std::generic_category().message(errno));
    // The name may have been given to something else in between.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw failure(TWholeFile::notRegular, path, "is " + kindOf(st) + ", not a regular file");
    std::string bytes;
    bytes.resize(size_t(st.st_size));
    size_t have = 0;
    // Up to one byte past the ceiling: a file that grows while it is read is still refused.
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > kind.maxBytes) throw tooLarge(path, kind, bytes.size(), true);
            // Doubling from at least 4096, capped at maxBytes+1: with a 1 MB ceiling and a 1 MB
            // file the full buffer grows to 1 MB+1, the next read gives 0 and the file is
            // accepted; one byte more would fill it and throw on the next pass.
            bytes.resize(std::min<uint64_t>(kind.maxBytes + 1, std::max<size_t>(4096, have * 2)));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got == 0) break;
        if (got < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            throw failure(TWholeFile::cannotRead, path, std::generic_category().message(errno));
        }
        have += size_t(got);
    }
    bytes.resize(have);
    return bytes;
}

TWholeFile readWholeFile(const std::string& path, const FileKind& kind, std::string& bytes,
                         std::string& error) {
    bytes.clear();
    error.clear();
    try {
        bytes = readWholeFile(path, kind);
        return TWholeFile::ok;
    } catch (const WholeFileError& e) {
        error = e.what();
        return e.reason();
    }
}

TWholeFile readWholeFile(const std::string& path, uint64_t limit, std::string& bytes,
                         std::string& error) {
    return readWholeFile(path, FileKind{"a file of this kind", limit}, bytes, error);
}

bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
    // Shared by all threads, so two writes of one path in this process get different temporary
    // names.
    static std::atomic<unsigned> serial{0};
    // "<name>.<pid>.<n>.tmp": the form whose leftovers of a killed process are cleaned up.
    const std::string tmp =
        path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
    // Each failure closes the stream if still open, removes the temporary file and sets error from
    // the code.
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
    // Buffered data can still fail here; the stream is gone either way, so fail gets null.
    if (std::fclose(f) != 0) return fail(errno, nullptr);
    std::error_code ec;
    // Within one folder the rename replaces the target in one step: readers see the old file or
    // the new one.
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail(ec.value(), nullptr);
    error.clear();
    return true;
}

} // namespace pyrolog::platform
