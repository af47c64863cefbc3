/*
 * Keeps a broker password for each account key, in the system keyring through QtKeychain when it
 * is enabled, else in a private file. read, store and forget ask the keyring first. Only when the
 * keyring reports that it is missing (or, for read, that it holds no entry) do they fall back to
 * the file. Other keyring errors end the call with a notice and leave the file alone. Each keyring
 * job runs to its end in a nested Qt event loop, so the calls block their thread while Qt events
 * keep being handled.
 */
#include "publish/passwordStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstdlib>
#include <qt6keychain/keychain.h>

namespace pyrolog::publish {

namespace {

// Every entry is filed under this one service name; the account string is the key within it.
const QString service = QStringLiteral("Pyrolog MQTT");
constexpr const char* fileBaseName = "mqtt-passwords";

// Runs a keyring job to its end; its error, NoError when it went through.
QKeychain::Error runJob(QKeychain::Job& job) {
    // The job lives on the caller's stack, so auto-delete is turned off. The nested loop quits on
    // `finished` and lets Qt events run meanwhile, which allows the keyring to ask the user to
    // unlock it.
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error();
}

// These three errors count as "no keyring" and lead to the file. Any other error is reported to
// the user.
bool keyringMissing(QKeychain::Error e) {
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented ||
           e == QKeychain::OtherError;
}

std::string defaultFolder() {
    // An empty PYROLOG_HOME counts as unset.
    if (const char* home = std::getenv("PYROLOG_HOME"); home && *home) return home;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString();
}

} // namespace

PasswordStore::PasswordStore()
    : m_folder(defaultFolder()), m_useKeyring(std::getenv("PYROLOG_NO_KEYRING") == nullptr) {}

PasswordStore::PasswordStore(std::string folder, bool useKeyring)
    : m_folder(std::move(folder)), m_useKeyring(useKeyring) {}

std::string PasswordStore::account(const BrokerAddress& broker, const std::string& user) {
    return user + "@" + broker.host + ":" + std::to_string(broker.port);
}

std::string PasswordStore::fileName() const {
    return QDir(QString::fromStdString(m_folder)).filePath(fileBaseName).toStdString();
}

PasswordStore::Outcome PasswordStore::read(const std::string& account) const {
    Outcome o;
    if (m_useKeyring) {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(QString::fromStdString(account));
        const QKeychain::Error e = runJob(job);
        if (e == QKeychain::NoError) {
            o.ok = true;
            o.password = job.textData().toStdString();
            return o;
        }
        // EntryNotFound falls through to the file, so a password kept there while no keyring ran
        // can still be read.
        if (!keyringMissing(e) && e != QKeychain::EntryNotFound) {
            o.notice = "The keyring did not give the password for " + account + ": " +
                       job.errorString().toStdString();
            return o;
        }
    }
    // The file is reached only when the keyring is off or missing or has no entry; both outcomes
    // leave a notice.
    o.ok = readFile(account, o.password);
    o.notice = o.ok ? "No system keyring is running: the password for " + account +
                          " is read from " + fileName() + ", which only its owner can read."
                    : "No password is kept for " + account + ".";
    return o;
}

PasswordStore::Outcome PasswordStore::store(const std::string& account,
                                            const std::string& password) const {
    Outcome o;
    if (m_useKeyring) {
        QKeychain::WritePasswordJob job(service);
        job.setKey(QString::fromStdString(account));
        job.setTextData(QString::fromStdString(password));
        const QKeychain::Error e = runJob(job);
        if (e == QKeychain::NoError) {
            std::string ignored;
            // Drops this account's line from the file, so the password is not also left on disk; a
            // failure here is ignored.
            writeFile(account, nullptr, ignored); // an older copy in the file goes
            o.ok = true;
            o.notice = "The password for " + account + " is kept in the system keyring.";
            return o;
        }
        // A keyring that runs but refuses, for example when the user declines to unlock it, does
        // not lead to the file: ok stays false.
        if (!keyringMissing(e)) {
            o.notice = "The keyring did not take the password for " + account + ": " +
                       job.errorString().toStdString();
            return o;
        }
    }
    std::string error;
    o.ok = writeFile(account, &password, error);
    o.notice =
        o.ok ? "No system keyring is running: the password for " + account + " is kept in " +
                   fileName() + ", which only you can read."
             : "The password for " + account + " could not be kept in " + fileName() + ": " + error;
    return o;
}

// The keyring's result is ignored, and the file line is removed whether or not the keyring held
// the entry.
void PasswordStore::forget(const std::string& account) const {
    if (m_useKeyring) {
        QKeychain::DeletePasswordJob job(service);
        job.setKey(QString::fromStdString(account));
        runJob(job);
    }
    std::string ignored;
    writeFile(account, nullptr, ignored);
}

bool PasswordStore::readFile(const std::string& account, std::string& password) const {
    QFile file(QString::fromStdString(fileName()));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // One line per account: the account, a tab, the password in hexadecimal (any byte may be
    // in a password; the file's permissions are its protection).
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype tab = line.indexOf('\t');
        // Lines without a tab and lines of other accounts are skipped; the first matching line
        // wins.
        if (tab < 0 || line.left(tab).toStdString() != account) continue;
        // For example, a stored "6162" reads back as the password "ab".
        password = QByteArray::fromHex(line.mid(tab + 1)).toStdString();
        return true;
    }
    return false;
}

// Rewrites the whole file. Every other account's non-empty line is copied, every line of this
// account is dropped (duplicates too), and a new line is appended when a password is given.
// Without a password and without an old line, nothing is written and true is returned, so
// forgetting an unknown account creates no file.
bool PasswordStore::writeFile(const std::string& account, const std::string* password,
                              std::string& error) const {
    QFile old(QString::fromStdString(fileName()));
    QByteArray kept;
    bool had = false;
    if (old.open(QIODevice::ReadOnly)) {
        while (!old.atEnd()) {
            const QByteArray line = old.readLine();
            const QByteArray t = line.trimmed();
            const qsizetype tab = t.indexOf('\t');
            if (tab >= 0 && t.left(tab).toStdString() == account) {
                had = true;
                continue;
            }
            if (!t.isEmpty()) kept += t + '\n';
        }
        old.close();
    }
    if (!password && !had) return true;
    if (password)
        kept += QByteArray::fromStdString(account) + '\t' +
                QByteArray::fromStdString(*password).toHex() + '\n';
    // Its result is not checked; a folder that cannot be made shows up as the open failing below.
    QDir().mkpath(QString::fromStdString(m_folder));
    // QSaveFile writes to a temporary file and puts it in place only on commit, so the old file
    // stays whole when any step fails.
    QSaveFile file(QString::fromStdString(fileName()));
    // Only the owner may read it, from the moment it exists.
    // Unbuffered, so that a write that fails for lack of room fails here, not silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(kept) != kept.size() || !file.commit()) {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace pyrolog::publish
