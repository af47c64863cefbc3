/*
 * Naming, copying and cleanup of this program's working files. Names made by makeUniqueFile carry
 * the process id and a per-process serial. ownerOf parses those names, and the scratch and
 * description names, back to that process id. processGone then asks, through kill with signal 0,
 * whether the owner has ended, and the stale-file listing and removal act only on files whose
 * owner is gone. copyFileWithProgress stands apart: a chunked copy that removes its target on any
 * failure or cancel.
 */
#include "data/fileUtils.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace pyrolog::data {

std::string makeUniqueFile(const std::string& dir, const std::string& prefix) {
    // Shared by every call in the process and atomic, so two threads never build the same name; a
    // number used by a failed attempt is not reused.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            prefix + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
        const std::string path = (std::filesystem::path(dir) / name).string();
        QFile f(QString::fromStdString(path));
        // NewOnly makes the open fail when the name already exists, so the file created here
        // belongs to this call alone; the QFile closes it on leaving scope, leaving an empty file
        // at the returned path.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
        // Any other failure, such as a missing folder or no permission, ends the search at once
        // with "", as does the hundredth taken name.
        if (f.exists()) continue; // taken: try the next number
        return {};
    }
    return {};
}

bool copyFileWithProgress(const std::string& from, const std::string& to,
                          const std::function<bool(uint64_t)>& progress, std::string& error,
                          bool& cancelled) {
    cancelled = false;
    error.clear();
    // The C library's files: errno names the reason of a failed write (a full disk) exactly.
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = nullptr;
    // Every failure path ends here. It keeps the message for `err` (0 gives an empty one, as on
    // cancel), closes what is open and deletes whatever is at `to`.
    auto fail = [&](int err) {
        error = err ? std::generic_category().message(err) : std::string();
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        std::error_code ec;
        std::filesystem::remove(to, ec);
        return false;
    };
    if (!in) return fail(errno);
    out = std::fopen(to.c_str(), "wb");
    if (!out) return fail(errno);
    // One megabyte per read and write; `progress` gets the running total once per chunk: 1048576,
    // 2097152, then the total after the short last chunk.
    std::vector<char> buf(1 << 20);
    uint64_t done = 0;
    for (;;) {
        const size_t r = std::fread(buf.data(), 1, buf.size(), in);
        // fread returns 0 both at end of file and on a read error; ferror tells them apart.
        if (r == 0) {
            if (std::ferror(in)) return fail(errno);
            break;
        }
        if (std::fwrite(buf.data(), 1, r, out) != r) return fail(errno);
        done += r;
        if (progress && !progress(done)) {
            cancelled = true;
            return fail(0);
        }
    }
    // Data still held in the C library's buffer is written here, so a full disk shows up as a
    // failed flush with errno set.
    if (std::fflush(out) != 0) return fail(errno);
    // `out` is cleared before fclose so that, if closing fails, `fail` does not close the same
    // stream a second time.
    std::FILE* closing = out;
    out = nullptr;
    if (std::fclose(closing) != 0) return fail(errno);
    std::fclose(in);
    return true;
}

namespace {

bool allDigits(const std::string& s) {
    return !s.empty() && s.size() <= 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a scratch or temporary name this program makes, or 0 when the name is not
// one of them.
long ownerOf(const std::string& name) {
    // Splits off the text after the last dot and shortens `s` to what precedes it; with no dot it
    // returns "" and leaves `s` whole. "Run.dat.4711.3.tmp" gives "tmp", then "3", then "4711",
    // leaving "Run.dat", which must not be empty.
    auto cut = [](std::string& s) {
        const auto dot = s.rfind('.');
        if (dot == std::string::npos) return std::string();
        std::string last = s.substr(dot + 1);
        s.resize(dot);
        return last;
    };
    std::string rest = name;
    const std::string ext = cut(rest);
    if (ext == "tmp") {
        const std::string serial = cut(rest);
        const std::string pid = cut(rest);
        return allDigits(serial) && allDigits(pid) && !rest.empty() ? std::stol(pid) : 0;
    }
    // A scratch file (".bin") or the description of its run beside it (".ini").
    if (ext != "bin" && ext != "ini") return 0;
    const std::string pid = cut(rest);
    if (!allDigits(pid)) return 0;
    // Three scratch forms are accepted. "Probe <digits> data" must be over 11 characters, so at
    // least one digit lies between the 6-character prefix and the 5-character suffix. The others
    // are anything ending in "_data", and "no probe <digits>". "Probe 12 data.900.bin" yields 900.
    const bool scratch = (rest.rfind("Probe ", 0) == 0 && rest.size() > 11 &&
                          rest.compare(rest.size() - 5, 5, " data") == 0 &&
                          allDigits(rest.substr(6, rest.size() - 11))) ||
                         (rest.size() > 5 && rest.compare(rest.size() - 5, 5, "_data") == 0) ||
                         (rest.rfind("no probe ", 0) == 0 && allDigits(rest.substr(9)));
    return scratch ? std::stol(pid) : 0;
}

// True only for a positive id that fits a pid_t, is not this process and is reported missing
// (ESRCH). A process of another user makes kill fail with a different errno and counts as running.
// The 0 that ownerOf gives for unknown names never counts as gone.
bool processGone(long pid) {
    // kill with signal 0 only asks whether the process exists.
    return pid > 0 && pid <= INT32_MAX && pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 &&
           errno == ESRCH;
}

} // namespace

std::vector<std::string> staleScratchFiles(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // A folder that cannot be listed sets `ec` and leaves the loop with no entries, giving an
    // empty list.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code fileError;
        const std::string name = entry.path().filename().string();
        // Only non-empty .bin files count; an entry whose type cannot be read is treated as not
        // regular and skipped.
        if (!entry.is_regular_file(fileError) || entry.path().extension() != ".bin") continue;
        if (processGone(ownerOf(name)) && entry.file_size(fileError) > 0)
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

std::vector<std::string> removeStale(const std::string& dir, bool temporaryOnly) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code fileError;
        if (!entry.is_regular_file(fileError)) continue;
        // Without `temporaryOnly`, every name ownerOf recognises is a candidate (.tmp, .bin and
        // .ini); unrecognised names give 0 and are never removed.
        if (temporaryOnly && entry.path().extension() != ".tmp") continue;
        if (!processGone(ownerOf(entry.path().filename().string()))) continue;
        if (std::filesystem::remove(entry.path(), fileError))
            removed.push_back(entry.path().string());
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace

std::vector<std::string> removeStaleScratchFiles(const std::string& dir) {
    return removeStale(dir, false);
}

std::vector<std::string> removeStaleTemporaryFiles(const std::string& dir) {
    return removeStale(dir, true);
}

long scratchOwner(const std::string& path) {
    return ownerOf(std::filesystem::path(path).filename().string());
}

std::string scratchDescriptionPath(const std::string& scratchPath) {
    std::filesystem::path p(scratchPath);
    p.replace_extension(".ini");
    return p.string();
}

// Both separators are accepted on any platform, so "/data/x.bin" and a Windows path give their
// last part alike; a path ending in a separator gives "".
std::string fileNamePart(const std::string& path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// "a/b:c" gives "a_b_c"; a result that is empty, "." or ".." becomes "_" so it can never name the
// folder itself or its parent.
std::string safeFileNamePart(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
    if (s.empty() || s == "." || s == "..") s = "_";
    return s;
}

} // namespace pyrolog::data
