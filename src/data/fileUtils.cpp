#include "data/fileUtils.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace pyrolog::data {

std::string makeUniqueFile(const std::string& dir, const std::string& prefix) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            prefix + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
        const std::string path = (std::filesystem::path(dir) / name).string();
        QFile f(QString::fromStdString(path));
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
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
    QFile in(QString::fromStdString(from));
    QFile out(QString::fromStdString(to));
    auto fail = [&](const QFile& f) {
        error = f.errorString().toStdString();
        out.close();
        std::error_code ec;
        std::filesystem::remove(to, ec);
        return false;
    };
    if (!in.open(QIODevice::ReadOnly)) return fail(in);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(out);
    std::vector<char> buf(1 << 20);
    uint64_t done = 0;
    for (;;) {
        const qint64 r = in.read(buf.data(), qint64(buf.size()));
        if (r < 0) return fail(in);
        if (r == 0) break;
        if (out.write(buf.data(), r) != r) return fail(out);
        done += uint64_t(r);
        if (progress && !progress(done)) {
            cancelled = true;
            return fail(out);
        }
    }
    if (!out.flush()) return fail(out);
    out.close();
    if (out.error() != QFileDevice::NoError) return fail(out);
    return true;
}

std::string fileNamePart(const std::string& path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string safeFileNamePart(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
    if (s.empty() || s == "." || s == "..") s = "_";
    return s;
}

} // namespace pyrolog::data
