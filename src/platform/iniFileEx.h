#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/iniDocument.h"
#include "platform/wholeFile.h"

namespace pyrolog::platform {

// An INI file read and written straight through: every read looks at the file as it is now, every
// write is on disk when the call returns. Section and key names compare without regard to case
// (ASCII). The first of duplicate sections or keys wins, as with the system's profile calls. A
// write replaces the whole file atomically (temporary file + rename), so a crash never leaves half
// a file; a read-only file is never replaced, nor one that exists but cannot be read. Lines
// without "=", junk and comments are kept as they are. Writes return false when the file could not
// be written.
//
// Section names, keys and values are written on one line each: a control character in them (a
// line break in a probe's name) is written as a blank, so no text can add a key or a section.
//
// Numbers are written in the program's own file format ("." as decimal separator, whatever the
// user's locale) and read with "." or ",". A key whose text is not a number of its kind (a
// fraction where an integer belongs, "nan", "inf", "0x1p3", a value out of range) reads as the
// caller's default, with a warning naming the file and the key.
class TIniFileEx {
public:
    // `kind` gives the ceiling of the file and names it in warnings.
    explicit TIniFileEx(std::string fileName, const FileKind& kind = settingsFile);

    const std::string& FileName() const { return m_fileName; }

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    int ReadInteger(const std::string& section, const std::string& ident, int def) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    double ReadFloat(const std::string& section, const std::string& ident, double def) const;
    // A whole number from `lowest` to 2^32 - 1; anything else (a negative number, one past the
    // range) reads as the default, with the warning of every other key.
    uint32_t ReadCardinal(const std::string& section, const std::string& ident, uint32_t def,
                          uint32_t lowest = 0) const;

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
    // writes the file once, and only when something was written: for a caller that writes a
    // whole new file of many keys (a recording header), where one atomic replacement per key
    // would cost a disk sync each, and for a reader of many keys (opening a recording, a
    // parameter file), which reads and parses the file once instead of once per key. Each read
    // and write in a batch costs the same whatever the size of the file.
    void BeginBatch();
    // A batch over `text`, read by the caller from the file (once, with its own checks).
    void BeginBatch(std::string_view text);
    bool EndBatch();

    // Warnings about keys whose values could not be used. Without a handler they are kept and
    // handed out by takeWarnings; a handler (the event log) gets each one as it arises. Each key
    // is warned about once per object.
    void setWarningHandler(std::function<void(const std::string&)> handler);
    std::vector<std::string> takeWarnings();

private:
    // The file as it is now; false (after a warning) when it exists but cannot be read.
    bool loadDocument(IniDocument& doc) const;
    bool store(const IniDocument& doc);
    // Under m_lock, on the batch's copy or on the file read now.
    template <class Read> auto reading(Read read) const;
    // `change` returns whether it changed anything; the file is written only then.
    template <class Change> bool writing(Change change);
    // The text of a number key; false when it is missing or empty.
    bool readValue(const std::string& section, const std::string& ident, std::string& text) const;
    void warn(const std::string& section, const std::string& ident, const std::string& text,
              const std::string& def) const;
    void warnFile(const std::string& error) const;
    // Once per (section, key); the file itself goes under ("", "").
    void emitWarning(const std::string& section, const std::string& ident,
                     const std::string& message) const;

    std::string m_fileName;
    FileKind m_kind;
    mutable std::mutex m_lock;
    bool m_batch = false;
    bool m_batchDirty = false;
    bool m_batchReadable = true;
    IniDocument m_batchDoc;
    mutable std::mutex m_warnLock;
    std::function<void(const std::string&)> m_warningHandler;
    mutable std::vector<std::string> m_warnings;
    mutable std::set<std::pair<std::string, std::string>> m_warned;
};

// The program's number format for files, independent of the user's locale.
// A finite decimal number: optional sign, digits with at most one "." or "," and an optional
// decimal exponent. No "nan", "inf", hexadecimal floats or values beyond the double range.
bool parseFloat(const std::string& text, double& value);
// Decimal, or hexadecimal with "0x" or "$", within the 64-bit range; false on anything else.
bool parseInt64(const std::string& text, int64_t& value);
// Up to `significant` significant digits, shortest form, "." as separator ("%.15g" in the C
// locale).
std::string formatFloat(double value, int significant = 15);
bool iequals(const std::string& a, const std::string& b);

} // namespace pyrolog::platform
