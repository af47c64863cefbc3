/*
 * Runs a child program with fork and execve, with its standard input, output and error on pipes,
 * behind part of QProcess's interface. start builds argv and envp before forking. A fourth
 * close-on-exec pipe tells it whether execve succeeded, and afterwards the two output pipes are
 * made nonblocking. pump drains whatever both output pipes hold into m_outData and m_errData, and
 * waitForReadyRead, the readAll calls and waitForFinished all go through it. reap collects the
 * exit status with waitpid and clears m_running, which the destructor, running(), terminate and
 * kill depend on.
 */
#include "support/childProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pyrolog::test {

namespace {

void closeFd(int& fd) {
    // Setting fd to -1 means a later call does nothing, so a descriptor number reused in the
    // meantime is never closed by mistake.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The pointers refer to the strings' own buffers, so the strings must outlive the returned vector.
// The trailing nullptr ends the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (m_running) {
        ::kill(m_pid, SIGKILL);
        // A blocking reap after SIGKILL leaves no zombie behind.
        reap(true);
    }
    closeFd(m_in);
    closeFd(m_out);
    closeFd(m_err);
}

void ChildProcess::start(const QString& program, const QStringList& args) {
    // A child that goes away before reading its input must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> argStrings{program.toStdString()};
    for (const QString& a : args)
        argStrings.push_back(a.toStdString());
    std::vector<std::string> envStrings;
    for (const QString& e : m_env.toStringList())
        envStrings.push_back(e.toStdString());
    std::vector<char*> argv = pointers(argStrings), envp = pointers(envStrings);

    int in[2], out[2], err[2], exec[2];
    // Every end is close-on-exec. dup2 clears that flag on the copies at 0, 1 and 2, so the exec'd
    // program keeps only its three standard streams. If any pipe2 fails, start returns and
    // m_started stays false.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) ||
        ::pipe2(exec, O_CLOEXEC))
        return;
    // The output file is opened before the fork. An empty name means standard output stays on the
    // pipe.
    const int outFile = m_outFile.isEmpty()
                            ? -1
                            : ::open(m_outFile.toLocal8Bit().constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(outFile >= 0 ? outFile : out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        // execve returns only on failure. Its errno goes through the exec pipe, and the child
        // exits with 127.
        const int e = errno;
        (void)!::write(exec[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(exec[1]);
    // The parent closes the child's ends, so its reads see end of stream once the child closes its
    // own.
    if (outFile >= 0) ::close(outFile);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    // If fork failed, no child exists: the remaining ends are closed and m_running stays false.
    if (pid < 0) {
        ::close(exec[0]);
        closeFd(m_in);
        closeFd(m_out);
        closeFd(m_err);
        return;
    }
    m_pid = pid;
    m_running = true;
    // The exec pipe closes on exec; bytes on it are the errno of a failed one.
    int e = 0;
    ssize_t n;
    // Blocks until the child's exec closes the pipe, giving n == 0, or until a failed exec writes
    // its errno. EINTR is retried.
    while ((n = ::read(exec[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(exec[0]);
    m_started = n == 0;
    ::fcntl(m_out, F_SETFL, O_NONBLOCK);
    ::fcntl(m_err, F_SETFL, O_NONBLOCK);
    // After a failed exec the child has already called _exit, so a blocking reap returns at once
    // with code 127.
    if (!m_started) reap(true);
}

bool ChildProcess::waitForStarted(int) const {
    // The time limit is ignored because start already waited for exec.
    return m_started;
}

qint64 ChildProcess::write(const char* data, qint64 size) {
    qint64 done = 0;
    // Retries on EINTR and stops at the first error or zero-byte write, returning the bytes
    // written so far. With SIGPIPE ignored, a closed reader shows up as a short count instead of a
    // signal.
    while (m_in >= 0 && done < size) {
        const ssize_t n = ::write(m_in, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

qint64 ChildProcess::write(const char* text) {
    return write(text, qint64(std::char_traits<char>::length(text)));
}

void ChildProcess::closeWriteChannel() {
    closeFd(m_in);
}

void ChildProcess::pump(int msecs) {
    pollfd fds[2];
    int count = 0;
    for (int fd : {m_out, m_err})
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (count == 0) {
        // Both streams ended: only the program's end is awaited.
        if (msecs > 0) ::usleep(useconds_t(msecs) * 1000);
        return;
    }
    // On timeout or a poll error, nothing is read.
    if (::poll(fds, nfds_t(count), msecs) <= 0) return;
    char buffer[65536];
    for (int* fd : {&m_out, &m_err}) {
        QByteArray& data = fd == &m_out ? m_outData : m_errData;
        // Both pipes are nonblocking, so each one is read until EAGAIN, end of stream or an error.
        for (;;) {
            if (*fd < 0) break;
            const ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                data.append(buffer, qsizetype(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) closeFd(*fd); // end of the stream
            break;                    // EAGAIN: nothing more for now
        }
    }
}

bool ChildProcess::waitForReadyRead(int msecs) {
    // Like Qt's: waits for bytes that came during the call, on either stream.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    // The baseline sizes mean only bytes arriving during this call end the wait early. The result
    // is true whenever any standard output is unread, even output from before the call.
    const qsizetype out = m_outData.size(), err = m_errData.size();
    while ((m_out >= 0 || m_err >= 0) && std::chrono::steady_clock::now() < deadline) {
        pump(20);
        if (m_outData.size() != out || m_errData.size() != err) break;
    }
    return !m_outData.isEmpty();
}

QByteArray ChildProcess::readAllStandardOutput() {
    pump(0);
    QByteArray data;
    data.swap(m_outData);
    return data;
}

QByteArray ChildProcess::readAllStandardError() {
    pump(0);
    QByteArray data;
    data.swap(m_errData);
    return data;
}

bool ChildProcess::reap(bool block) {
    if (!m_running) return true;
    int status = 0;
    pid_t r;
    // block false adds WNOHANG. r == 0 means the child still runs. Any other result marks it
    // ended.
    while ((r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    m_running = false;
    // An end by signal, or a waitpid error, records -1.
    m_exitCode = r == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ChildProcess::waitForFinished(int msecs) {
    if (!m_started) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    // Reaps without blocking and pumps in 20 ms slices, so a child that writes a lot is not
    // stalled on a full pipe while the test waits.
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(20);
    }
    // What the program wrote before it ended (a child of its own may hold the pipes open).
    pump(0);
    return true;
}

void ChildProcess::terminate() {
    if (m_running) ::kill(m_pid, SIGTERM);
}

void ChildProcess::kill() {
    if (m_running) ::kill(m_pid, SIGKILL);
}

} // namespace pyrolog::test
