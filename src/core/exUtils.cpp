/*
 * Writes the process's event log. TErrorFile appends timestamped lines under its mutex and tracks
 * the file's size in memory, starting from its size on disk at construction. Once that size passes
 * the limit, it moves the log aside or empties it. errorLog builds the single instance lazily in
 * the program folder, and logEvent wraps writes for callers that must not throw.
 */
#include "core/exUtils.h"

#include <QDateTime>
#include <QLocale>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/globals.h"

namespace fs = std::filesystem;

namespace pyrolog::core {

namespace {
// 1048576 bytes is 1 MiB.
constexpr int64_t maxLogSize = 1048576;
}

TErrorFile::TErrorFile(const std::string& dir) : m_dir(dir), m_fileName(dir + "/event_log.txt") {
    std::error_code ec;
    const auto size = fs::file_size(m_fileName, ec);
    // A missing or unreadable log starts the count at 0.
    m_fileSize = ec ? 0 : static_cast<int64_t>(size);
}

int64_t TErrorFile::fileSize() const {
    std::lock_guard g(m_lock);
    return m_fileSize;
}

void TErrorFile::write(const std::string& message) {
    std::lock_guard g(m_lock);
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // The date and time use the system locale's formats.
    const std::string text = (locale.toString(now.date(), QLocale::ShortFormat) + " " +
                              locale.toString(now.time(), QLocale::LongFormat))
                                 .toStdString() +
                             ": " + message;
    {
        std::ofstream out(m_fileName, std::ios::app | std::ios::binary);
        if (!out) throw EInOutError("Cannot write the event log " + m_fileName);
        out << text << '\n';
        out.flush();
        if (!out) throw EInOutError("Cannot write the event log " + m_fileName);
    }
    m_fileSize += static_cast<int64_t>(text.size());
    // The check follows the write, so the log can pass the limit by one line before it is moved.
    if (m_fileSize <= maxLogSize) return;
    const fs::path previous = fs::path(m_dir) / "event_log_previous.txt";
    std::error_code ec;
    bool canReplace = !fs::exists(previous, ec);
    if (!canReplace) {
        // A read-only previous log stays, as the system would refuse to delete it.
        const auto perms = fs::status(previous, ec).permissions();
        // Removal is attempted only when the owner-write bit is set.
        canReplace =
            (perms & fs::perms::owner_write) != fs::perms::none && fs::remove(previous, ec);
    }
    if (canReplace) {
        fs::rename(m_fileName, previous, ec);
        // If the rename fails, the current log is emptied instead, so the next check does not
        // repeat at every write.
        if (ec) std::ofstream(m_fileName, std::ios::trunc | std::ios::binary);
    } else {
        std::ofstream(m_fileName, std::ios::trunc | std::ios::binary);
    }
    // The size is reset after every branch, since the file is either moved or emptied.
    m_fileSize = 0;
}

TErrorFile& errorLog() {
    // Constructed on the first call; C++ makes that initialisation happen once even if threads
    // race.
    static TErrorFile instance(globals().exeDir);
    return instance;
}

void logEvent(const std::string& message) noexcept {
    try {
        errorLog().write(message);
    } catch (const std::exception& e) {
        // The message still reaches stderr, followed by the reason the log refused it.
        std::fprintf(stderr, "%s (%s)\n", message.c_str(), e.what());
    }
}

} // namespace pyrolog::core
