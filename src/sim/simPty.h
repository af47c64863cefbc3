#pragma once
// One pseudo-terminal as a device's serial line. The device holds the master; the program opens the
// slave through a stable link path (a symlink re-pointed whenever the pty is reopened). The device
// never keeps the slave open itself, so it sees the program close and reopen the port (hang-up).
#include <cstdint>
#include <string>

struct termios;

namespace pyrolog::sim {

struct THostLine {
    int speed = 0;        // bits per second the program set on its side (0 if unknown)
    bool raw = false;     // the settings a binary protocol needs
    std::string problems; // what is not raw, for the log
};

class TSimPty {
public:
    explicit TSimPty(std::string linkPath);
    ~TSimPty();
    TSimPty(const TSimPty&) = delete;
    TSimPty& operator=(const TSimPty&) = delete;

    bool open();  // new pty, link re-pointed at its slave; false on failure
    void close(); // master closed, link removed
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& linkPath() const { return link_; }
    const std::string& slavePath() const { return slave_; }

    // Whether the program has the slave open (no hang-up reported on the master).
    bool hostAttached() const;
    THostLine hostLine() const;
    void flush();

private:
    std::string link_;
    std::string slave_;
    int fd_ = -1;
};

int speedToBaud(unsigned speedCode);

} // namespace pyrolog::sim
