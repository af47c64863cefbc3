#pragma once
// A vprobe.ini with two virtual probes over COM1 and COM2 and the current-to-temperature table
// they name: the first with the given temperature formula, the second "Broken" (0/0, never a
// value). Written into a folder and removed from it again when this goes.
#include <filesystem>
#include <fstream>
#include <string>

namespace pyrolog::test {

class VirtualProbeFiles {
public:
    VirtualProbeFiles(std::string dir, const std::string& description, const std::string& formula)
        : m_dir(std::move(dir)) {
        std::ofstream(m_dir + "/i2t.txt") << "1e-9 -200\n1e-6 100\n1e-3 3000\n";
        std::ofstream(m_dir + "/vprobe.ini")
            << "[setup]\nNumberOfVProbes=2\n[vprobe1]\nDescription=" << description
            << "\nAuxOutput=" << formula
            << "\nI2TFileName=i2t.txt\n[vprobe2]\nDescription=Broken\n"
               "AuxOutput=(COM1D1-COM1D1)/(COM2D1-COM2D1)\nI2TFileName=i2t.txt\n";
    }
    ~VirtualProbeFiles() {
        std::error_code ec;
        std::filesystem::remove(m_dir + "/vprobe.ini", ec);
        std::filesystem::remove(m_dir + "/i2t.txt", ec);
    }
    VirtualProbeFiles(const VirtualProbeFiles&) = delete;
    VirtualProbeFiles& operator=(const VirtualProbeFiles&) = delete;
    std::string file() const { return m_dir + "/vprobe.ini"; }

private:
    std::string m_dir;
};

} // namespace pyrolog::test
