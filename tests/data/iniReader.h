#pragma once
// A small INI reader of the tests' own, so that headers are checked independently of TIniFileEx.

#include <fstream>
#include <map>
#include <string>

namespace pyrolog::test {

using IniMap = std::map<std::string, std::map<std::string, std::string>>;

inline IniMap readIni(const std::string& path) {
    IniMap m;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            m[section];
        } else if (auto eq = line.find('='); eq != std::string::npos && !section.empty()) {
            m[section].emplace(line.substr(0, eq), line.substr(eq + 1)); // first one wins
        }
    }
    return m;
}

} // namespace pyrolog::test
