#pragma once
// A throw-away folder for a benchmark's files, removed with everything in it.
#include <filesystem>
#include <random>
#include <string>

namespace pyrolog::bench {

struct BenchDir {
    explicit BenchDir(const std::string& prefix = "pyrolog-bench-") {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    std::string file(const std::string& n) const { return (path / n).string(); }
    std::filesystem::path path;
};

} // namespace pyrolog::bench
