#pragma once
// A progress bar on the terminal for the commands that transfer to or from a probe.

#include <algorithm>
#include <ostream>
#include <string>

namespace pyrolog::cli {

class ProgressBar {
public:
    explicit ProgressBar(std::ostream& out) : m_out(out) {}
    void show(int percent) {
        percent = std::min(percent, 100);
        if (percent == m_last) return;
        m_last = percent;
        const int filled = percent * 40 / 100;
        m_out << "\r[" << std::string(size_t(filled), '#') << std::string(size_t(40 - filled), '.')
              << "] " << percent << "%" << std::flush;
    }
    void end() { m_out << "\n"; }

private:
    std::ostream& m_out;
    int m_last = -1;
};

} // namespace pyrolog::cli
