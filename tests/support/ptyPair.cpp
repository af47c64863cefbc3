/*
 * Opens a pseudo-terminal master, sets it raw and nonblocking, and records the slave path for the
 * code under test to open. write loops until every byte is taken, waiting up to 100 ms on POLLOUT
 * whenever the master would block. read collects up to count bytes and stops once no byte arrives
 * within timeoutMs. readAvailable reads until the line stays quiet that long.
 */
#include "support/ptyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pyrolog::test {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

PtyPair::PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        ::close(m_master);
        fail("grantpt/unlockpt");
    }
    const char* name = ptsname(m_master);
    if (name == nullptr) {
        ::close(m_master);
        fail("ptsname");
    }
    m_slavePath = name;
    termios tio{};
    if (tcgetattr(m_master, &tio) == 0) {
        // cfmakeraw turns off echo, canonical lines and character translation, so bytes pass
        // through unchanged in both directions.
        cfmakeraw(&tio);
        tcsetattr(m_master, TCSANOW, &tio);
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    closeMaster();
}

void PtyPair::closeMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

void PtyPair::write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN and EINTR only cause a wait. Any other write error throws with the errno text.
        if (n < 0 && errno != EAGAIN && errno != EINTR) fail("write to pty master");
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

void PtyPair::write(const std::string& text) {
    write(std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> PtyPair::read(size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    while (out.size() < count) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        // Asks for no more than the bytes still wanted, so out never grows past count.
        const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break; // EIO: no slave open
    }
    return out;
}

std::vector<uint8_t> PtyPair::readAvailable(int quietMs) {
    // SIZE_MAX removes the count limit, so only a quiet period of quietMs, or an error, ends the
    // read.
    return read(SIZE_MAX, quietMs);
}

} // namespace pyrolog::test
