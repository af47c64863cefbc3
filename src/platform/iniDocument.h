#pragma once
// The text of an INI file held as sections of lines, with every section and key found by its
// lower-cased name in constant time. Parsing and writing the text back are linear in its size, and
// so is a run of many writes: a key is replaced in place or added at the end of its section, a
// new section at the end of the file. Lines without "=", junk and comments are kept as they are,
// so the text written back is the text read, with the changes and nothing else.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pyrolog::platform {

class IniDocument {
public:
    IniDocument() = default;
    // The lines of `text`, split at "\n" with a "\r" before it dropped.
    explicit IniDocument(std::string_view text);

    // Every line followed by "\n".
    std::string text() const;
    bool empty() const;

    // The value of the first `key` in the first section named `section` (names without regard to
    // case), trimmed and without one pair of enclosing quotes; false when there is none.
    bool value(const std::string& section, const std::string& key, std::string& out) const;
    bool hasSection(const std::string& section) const;
    // Section names in the order of the file, each once, as first spelt.
    std::vector<std::string> sectionNames() const;
    // The lines of the first section of that name that are neither blank nor comments, trimmed.
    std::vector<std::string> sectionLines(const std::string& section) const;

    // "key=value" replaces the first line of that key, or goes after the last non-blank line of
    // the section; a missing section is added at the end of the file after a blank line.
    void set(const std::string& section, const std::string& key, const std::string& value);
    // False when there was no such key.
    bool erase(const std::string& section, const std::string& key);
    // Every section of that name; false when there was none.
    bool eraseSection(const std::string& section);

private:
    struct Section {
        std::string header; // the "[name]" line as it stands; empty before the first section
        std::string name;
        std::vector<std::string> lines;               // the lines after the header
        std::unordered_map<std::string, size_t> keys; // lower-cased key -> its first line
    };
    const Section* find(const std::string& section) const;
    void indexKeys(Section& s) const;
    void indexSections();

    // m_sections[0] holds the lines before the first section header.
    std::vector<Section> m_sections{1};
    // Lower-cased name -> the first section of that name; later ones are never read or written.
    std::unordered_map<std::string, size_t> m_byName;
};

// Shared by the INI readers: ASCII case and blanks.
std::string lowerAscii(std::string s);
std::string trimBlanks(std::string_view s);
// The name of a "[name]" line; false when the line is not a section header.
bool iniSectionName(std::string_view line, std::string& name);

} // namespace pyrolog::platform
