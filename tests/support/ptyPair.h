#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pyrolog::test {

// A pseudo-terminal pair standing in for a serial link: the program opens `slavePath()` as its
// serial device, the test (or a stand-in device) reads and writes the master. The master is raw,
// so every byte value passes unchanged.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master.
    void write(const std::vector<uint8_t>& bytes);
    void write(const std::string& text);
    // Reads from the master until `count` bytes came or `timeoutMs` passed without one.
    std::vector<uint8_t> read(size_t count, int timeoutMs = 2000);
    // Everything that arrives within `quietMs` of silence.
    std::vector<uint8_t> readAvailable(int quietMs = 100);
    // The far end goes away: the slave side sees a hang-up.
    void closeMaster();

private:
    int m_master = -1;
    std::string m_slavePath;
};

} // namespace pyrolog::test
