/*
 * Reads command-line arguments into process flags, composes the unhandled-error text and
 * implements the one-instance guard. The guard derives a key from the title and the program
 * folder, then tries a lock file of that name in the temp directory. When the lock is held by
 * another process, it asks the holder over a local socket of the same name to come forward. Only
 * the lock holder may listen; it answers each "raise" request by calling the stored callback and
 * replying "ok".
 */
#include "app/startup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>

#include "core/globals.h"

namespace pyrolog::app {

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine cl;
    for (const QString& arg : arguments) {
        if (QFileInfo(arg).isFile()) {
            // A later existing file overrides an earlier one, since each match overwrites the
            // name.
            cl.viewFileMode = true;
            cl.viewFileName = QFileInfo(arg).absoluteFilePath();
        }
        if (arg.compare(QStringLiteral("-xA"), Qt::CaseInsensitive) == 0) cl.advancedMode = true;
        if (arg == QLatin1String("--start")) cl.startRun = true;
    }
    return cl;
}

void applyCommandLine(const CommandLine& cl) {
    auto& g = core::globals();
    g.viewFileMode = cl.viewFileMode;
    g.viewFileName = cl.viewFileName.toStdString();
    // Advanced mode is only ever switched on here; startRun is not applied to the globals.
    if (cl.advancedMode) g.advancedMode = true;
}

QString unhandledErrorText(const QString& message) {
    return QStringLiteral(
               "Pyrolog has encountered an error: \"%1\". Please save your data and restart "
               "Pyrolog. If the problem persists, please contact %2 applications support.")
        .arg(message, QStringLiteral("Halvorn"));
}

SingleInstanceGuard::SingleInstanceGuard(const QString& applicationTitle, const QString& programDir)
    : m_key(keyFor(applicationTitle, programDir)) {}

QString SingleInstanceGuard::keyFor(const QString& applicationTitle, const QString& programDir) {
    // The title keeps different versions apart; the folder keeps separate installations (and
    // tests running side by side) apart.
    const QByteArray hash =
        QCryptographicHash::hash(QDir(programDir).absolutePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    QString title = applicationTitle;
    // Anything other than letters, digits and dots becomes an underscore, e.g. "Probe Log 2.1"
    // gives "Probe_Log_2.1".
    title.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("_"));
    return title + "-" + QString::fromLatin1(hash);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard::Result SingleInstanceGuard::acquire() {
    m_lock = std::make_unique<QLockFile>(QDir::temp().filePath(m_key + ".lock"));
    // With a stale time of 0, the lock of a process that is no longer running can be taken at
    // once.
    m_lock->setStaleLockTime(0); // a lock left by a crashed instance is taken over
    if (m_lock->tryLock(0)) return Result::First;
    // Dropping the lock object here is what makes listen() refuse in a process that is not the
    // first.
    m_lock.reset();
    QLocalSocket socket;
    socket.connectToServer(m_key);
    // No server within a second, e.g. the first instance has not shown its window yet, so this
    // process goes on unguarded.
    if (!socket.waitForConnected(1000)) return Result::Unguarded;
    socket.write("raise\n");
    socket.waitForBytesWritten(1000);
    // The answer is neither checked nor required; HandedOver is returned even when the wait times
    // out.
    socket.waitForReadyRead(1000); // the first instance answers once it came to the front
    return Result::HandedOver;
}

bool SingleInstanceGuard::listen(std::function<void()> raise) {
    if (!m_lock) return false;
    m_raise = std::move(raise);
    m_server = new QLocalServer(this);
    // Clears a socket name that a crashed earlier instance may have left, which would otherwise
    // make listen fail.
    QLocalServer::removeServer(m_key);
    QObject::connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // "ok" is sent back whatever was read, and the connection is then closed from this
                // side.
                if (s->readAll().startsWith("raise") && m_raise) m_raise();
                s->write("ok\n");
                s->flush();
                s->disconnectFromServer();
            });
            // Each accepted socket deletes itself once its client disconnects.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return m_server->listen(m_key);
}

} // namespace pyrolog::app
