#pragma once
// A folder on a file system of its own with little room (a tmpfs), for what a full disk does.
// Mounting needs root (the CI runs as root); elsewhere the tests that need it are skipped with a
// message.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/tempDir.h"

namespace pyrolog::test {

class SmallDisk {
public:
    // `kib` KiB of room (tmpfs rounds up to whole pages).
    explicit SmallDisk(unsigned kib) : m_path(m_parent.path() / "disk") {
        std::filesystem::create_directories(m_path);
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0777";
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = "a small tmpfs cannot be mounted here (" + std::string(std::strerror(errno)) +
                    "); run as root to test a full disk";
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // Fills the disk with a file until at most `leaveBytes` are free.
    void fill(uintmax_t leaveBytes = 0) const {
        const auto space = std::filesystem::space(m_path);
        if (space.available <= leaveBytes) return;
        std::ofstream(m_path / "filler", std::ios::binary)
            << std::string(space.available - leaveBytes, 'x');
    }

private:
    TempDir m_parent;
    std::filesystem::path m_path;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace pyrolog::test
