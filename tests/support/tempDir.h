/*
 * Creates a uniquely named folder under the system temp directory and deletes it, with everything
 * inside, when the object is destroyed; path, str and file give locations in it, and write and
 * read move whole files as raw bytes. Copying is deleted, so only one object ever removes a given
 * folder.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace pyrolog::test {

// A folder of the test's own, removed with the object: tests run in parallel processes.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random_device draws in the name keep folders of tests running at the same time from
        // clashing.
        m_path = std::filesystem::temp_directory_path() /
                 ("pyrolog-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights are added back first, so a folder a test left without them can still be
        // deleted; the error_code forms keep the destructor from throwing when either step fails.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream(m_path / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_path;
};

} // namespace pyrolog::test
