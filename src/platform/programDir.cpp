/*
 * Finds the program's folders: programDir takes the first usable of $PYROLOG_HOME, the
 * executable's folder when a test file can be created in it, and the per-user data folder, each
 * passed through stripSeparator. isOnOpticalMedium judges a path by its volume's file system type.
 */
#include "platform/programDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <cstdlib>

namespace pyrolog::platform {

namespace {

bool writableDir(const QString& dir) {
    if (!QDir().mkpath(dir)) return false;
    // Permission bits do not tell the truth on every file system: make a file to be sure.
    QTemporaryFile probe(dir + "/.pyrolog-write-check-XXXXXX");
    // The temporary file is removed again when probe goes out of scope.
    return probe.open();
}

std::string stripSeparator(QString dir) {
    dir = QDir::cleanPath(dir);
    // The root "/" keeps its slash; "/opt/pyrolog/" becomes "/opt/pyrolog".
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    return QDir::toNativeSeparators(dir).toStdString();
}

} // namespace

std::string executableDir() {
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (dir.isEmpty())
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    if (dir.isEmpty()) dir = QDir::currentPath();
    return stripSeparator(dir);
}

std::string programDir() {
    if (const char* home = std::getenv("PYROLOG_HOME"); home && *home) {
        QDir().mkpath(QString::fromLocal8Bit(home));
        return stripSeparator(QString::fromLocal8Bit(home));
    }
    const QString exe = QString::fromStdString(executableDir());
    if (writableDir(exe)) return stripSeparator(exe);
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) data = QDir::homePath() + "/.pyrolog";
    QDir().mkpath(data);
    return stripSeparator(data);
}

bool isOnOpticalMedium(const std::string& path) {
    const QStorageInfo info(QString::fromStdString(path));
    if (!info.isValid()) return false;
    const QByteArray fs = info.fileSystemType().toLower();
    // Compared lower-cased, so "ISO9660" matches too; a path whose volume cannot be found counts
    // as not optical.
    return fs == "iso9660" || fs == "udf" || fs == "cd9660" || fs == "cdfs";
}

} // namespace pyrolog::platform
