#include "sim/simPty.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace pyrolog::sim {

int speedToBaud(unsigned code) {
    switch (code) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

TSimPty::TSimPty(std::string linkPath) : link_(std::move(linkPath)) {}

TSimPty::~TSimPty() {
    close();
}

bool TSimPty::open() {
    close();
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
        ::close(fd);
        return false;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return false;
    }
    // Open and close the slave once: from then on the master reports a hang-up until the program
    // opens the port, which is how the device tells "port closed" from "port open".
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) ::close(s);
    fd_ = fd;
    slave_ = name;
    // Re-point the link atomically: a program opening the path never sees it missing or stale.
    const std::string tmp = link_ + ".tmp" + std::to_string(getpid());
    ::unlink(tmp.c_str());
    if (::symlink(slave_.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link_.c_str()) != 0) {
        ::unlink(tmp.c_str());
        close();
        return false;
    }
    return true;
}

void TSimPty::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(link_.c_str());
}

bool TSimPty::hostAttached() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return !(p.revents & POLLHUP);
}

THostLine TSimPty::hostLine() const {
    THostLine h;
    termios t{};
    // tcgetattr on the master gives the slave's settings, i.e. what the program configured.
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return h;
    h.speed = speedToBaud(cfgetospeed(&t));
    std::string p;
    if (t.c_lflag & ICANON) p += "ICANON ";
    if (t.c_lflag & ECHO) p += "ECHO ";
    if (t.c_iflag & ICRNL) p += "ICRNL ";
    if (t.c_iflag & INLCR) p += "INLCR ";
    if (t.c_iflag & IGNCR) p += "IGNCR ";
    if (t.c_iflag & (IXON | IXOFF)) p += "IXON/IXOFF ";
    if (t.c_oflag & OPOST) p += "OPOST ";
    if ((t.c_cflag & CSIZE) != CS8) p += "not CS8 ";
    if (t.c_cflag & PARENB) p += "PARENB ";
    if (t.c_cflag & CSTOPB) p += "CSTOPB ";
    if (t.c_cflag & CRTSCTS) p += "CRTSCTS ";
    if (!p.empty()) p.pop_back();
    h.raw = p.empty();
    h.problems = p;
    return h;
}

void TSimPty::flush() {
    if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
}

} // namespace pyrolog::sim
