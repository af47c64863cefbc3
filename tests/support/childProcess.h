#pragma once
// A program started by a test, with its standard input, output and error on pipes: the part of
// QProcess's interface the tests use, on a plain fork and exec. Qt starts its children with a
// vfork-like clone whose child runs in the parent's memory before exec; the race check does not
// see that start and from then on misses the starting thread's locks, so every later hand-over
// of the test would be reported. A plain fork is one it follows.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace pyrolog::test {

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The environment of the next start (default: this process's own).
    void setProcessEnvironment(const QProcessEnvironment& env) { m_env = env; }
    // Standard output of the next start goes into this file (made anew) instead of a pipe.
    void setStandardOutputFile(const QString& path) { m_outFile = path; }
    // Starts `program`; waitForStarted() tells whether it runs.
    void start(const QString& program, const QStringList& args);
    // True once the program was executed (false: it could not be started).
    bool waitForStarted(int msecs = 30000) const;

    qint64 write(const char* data, qint64 size);
    qint64 write(const char* text);
    void closeWriteChannel();

    // Waits until either stream brings new bytes (at most `msecs`); true: standard output has
    // bytes not yet read.
    bool waitForReadyRead(int msecs = 30000);
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();

    // Waits until the program ended (at most `msecs`), reading its output meanwhile.
    bool waitForFinished(int msecs = 30000);
    // The program's exit status; -1 when a signal ended it or it has not ended.
    int exitCode() const { return m_exitCode; }
    // True while the program runs (it is reaped once it ended).
    bool running() { return !reap(false); }
    qint64 processId() const { return m_pid; }

    void terminate(); // SIGTERM
    void kill();      // SIGKILL

private:
    // Reads what the pipes hold, waiting at most `msecs` for the first bytes.
    void pump(int msecs);
    bool reap(bool block);

    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QString m_outFile;
    pid_t m_pid = -1;
    bool m_started = false, m_running = false;
    int m_exitCode = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    QByteArray m_outData, m_errData;
};

} // namespace pyrolog::test
