#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pyrolog::platform {

// An INI file read and written straight through: every read looks at the file as it is now, every
// write is on disk when the call returns. Section and key names compare without regard to case
// (ASCII). The first of duplicate sections or keys wins, as with the system's profile calls. A
// write replaces the whole file atomically (temporary file + rename), so a crash never leaves half
// a file; a read-only file is never replaced. Lines without "=", junk and comments are kept as they
// are. Writes return false when the file could not be written.
class TIniFileEx {
public:
    explicit TIniFileEx(std::string fileName);

    const std::string& FileName() const { return m_fileName; }

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    int ReadInteger(const std::string& section, const std::string& ident, int def) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    double ReadFloat(const std::string& section, const std::string& ident, double def) const;
    // Read as text, parsed as a 64-bit integer, low 32 bits returned.
    uint32_t ReadCardinal(const std::string& section, const std::string& ident, uint32_t def) const;

    bool WriteString(const std::string& section, const std::string& ident,
                     const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& ident, int value);
    bool WriteBool(const std::string& section, const std::string& ident, bool value);
    bool WriteFloat(const std::string& section, const std::string& ident, double value);
    bool WriteCardinal(const std::string& section, const std::string& ident, uint32_t value);

    std::vector<std::string> ReadSections() const;
    // Key names of a section.
    std::vector<std::string> ReadSection(const std::string& section) const;
    // Every line of a section ("key=value", or the line as it stands when it has no "=").
    std::vector<std::string> ReadSectionValues(const std::string& section) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;

    bool DeleteKey(const std::string& section, const std::string& ident);
    bool EraseSection(const std::string& section);
    // Writes are already on disk; kept for callers that flush explicitly.
    bool UpdateFile() { return true; }

    // Between BeginBatch and EndBatch, reads and writes work on a copy in memory and EndBatch
    // writes the file once: for a caller that writes a whole new file of many keys (a recording
    // header), where one atomic replacement per key would cost a disk sync each.
    void BeginBatch();
    bool EndBatch();

private:
    std::vector<std::string> load() const;
    bool store(const std::vector<std::string>& lines);

    std::string m_fileName;
    mutable std::mutex m_lock;
    bool m_batch = false;
    std::vector<std::string> m_batchLines;
};

// Number parsing shared by settings readers: accepts "." or "," as decimal separator.
bool parseFloat(const std::string& text, double& value);
// Decimal, or hexadecimal with "0x" or "$"; false on anything else.
bool parseInt64(const std::string& text, int64_t& value);
bool iequals(const std::string& a, const std::string& b);

} // namespace pyrolog::platform
