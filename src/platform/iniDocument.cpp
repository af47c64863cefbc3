/*
 * Splits INI text into Section records, with m_sections[0] holding the lines before any header.
 * Each section's keys are indexed to their first line, and each lower-cased name to its first
 * section. Reads go through find and those maps. set and erase edit lines and keep the indices
 * consistent, while eraseSection rebuilds the section list and reindexes it. text joins the
 * headers and lines back in order.
 */
#include "platform/iniDocument.h"

#include <cctype>
#include <cstddef>

namespace pyrolog::platform {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Leading blanks are allowed and anything after ']' is ignored, so "  [ Probe ] x" yields "Probe".
// "[abc" without a closing bracket is not a header.
bool iniSectionName(std::string_view line, std::string& name) {
    size_t b = 0;
    while (b < line.size() && std::isspace(static_cast<unsigned char>(line[b])))
        ++b;
    if (b >= line.size() || line[b] != '[') return false;
    const size_t close = line.find(']', b);
    if (close == std::string_view::npos) return false;
    name = trimBlanks(line.substr(b + 1, close - b - 1));
    return true;
}

namespace {

bool isComment(const std::string& t) {
    return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// The key of a "key=value" line; false for blank lines, comments and lines without "=".
bool keyOf(const std::string& line, std::string& key) {
    const std::string t = trimBlanks(line);
    // Comments are recognised only after trimming, so an indented ";" line is still a comment.
    if (t.empty() || isComment(t)) return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    // The key is everything before the first '=', so "a = b = c" has the key "a" and the value "b
    // = c".
    key = trimBlanks(std::string_view(t).substr(0, eq));
    return true;
}

std::string valueOf(const std::string& line) {
    // Assumes the line contains '=', which holds for lines reached through the keys index built by
    // keyOf.
    const size_t eq = line.find('=');
    std::string v = trimBlanks(std::string_view(line).substr(eq + 1));
    // Only a matching pair is removed: "\"x\"" gives x, while "\"x" stays as it is.
    if (v.size() >= 2 &&
        ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return v;
}

bool blank(const std::string& line) {
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

IniDocument::IniDocument(std::string_view text) {
    std::string name;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        size_t stop = end;
        // A CRLF ending loses its '\r'. Text ending in '\n' adds no empty last line, because the
        // loop stops at the end: "a\n\n" gives "a" and "".
        if (stop > at && text[stop - 1] == '\r') --stop;
        const std::string_view line = text.substr(at, stop - at);
        // m_sections always starts with one element, so back() exists even before the first
        // header.
        if (iniSectionName(line, name))
            m_sections.push_back({std::string(line), name, {}, {}});
        else
            m_sections.back().lines.emplace_back(line);
        at = end + 1;
    }
    // Starts at 1: keys before the first header are never indexed, so value cannot reach them.
    for (size_t i = 1; i < m_sections.size(); ++i)
        indexKeys(m_sections[i]);
    indexSections();
}

void IniDocument::indexKeys(Section& s) const {
    s.keys.clear();
    std::string key;
    for (size_t i = 0; i < s.lines.size(); ++i)
        if (keyOf(s.lines[i], key)) s.keys.try_emplace(lowerAscii(key), i);
}

void IniDocument::indexSections() {
    m_byName.clear();
    for (size_t i = 1; i < m_sections.size(); ++i)
        m_byName.try_emplace(lowerAscii(m_sections[i].name), i);
}

std::string IniDocument::text() const {
    size_t size = 0;
    for (const Section& s : m_sections) {
        size += s.header.size() + 1;
        for (const std::string& l : s.lines)
            size += l.size() + 1;
    }
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < m_sections.size(); ++i) {
        // Section 0 has no header line, so only its lines are written.
        if (i > 0) {
            out += m_sections[i].header;
            out += '\n';
        }
        for (const std::string& l : m_sections[i].lines) {
            out += l;
            out += '\n';
        }
    }
    return out;
}

bool IniDocument::empty() const {
    // A document holding only blank lines is not empty, since those lines are kept.
    return m_sections.size() == 1 && m_sections[0].lines.empty();
}

const IniDocument::Section* IniDocument::find(const std::string& section) const {
    const auto it = m_byName.find(lowerAscii(section));
    return it == m_byName.end() ? nullptr : &m_sections[it->second];
}

bool IniDocument::value(const std::string& section, const std::string& key,
                        std::string& out) const {
    const Section* s = find(section);
    if (!s) return false;
    const auto it = s->keys.find(lowerAscii(key));
    if (it == s->keys.end()) return false;
    out = valueOf(s->lines[it->second]);
    return true;
}

bool IniDocument::hasSection(const std::string& section) const {
    return find(section) != nullptr;
}

std::vector<std::string> IniDocument::sectionNames() const {
    std::vector<std::string> out;
    for (size_t i = 1; i < m_sections.size(); ++i)
        if (m_byName.at(lowerAscii(m_sections[i].name)) == i) out.push_back(m_sections[i].name);
    return out;
}

std::vector<std::string> IniDocument::sectionLines(const std::string& section) const {
    std::vector<std::string> out;
    if (const Section* s = find(section))
        for (const std::string& l : s->lines) {
            std::string t = trimBlanks(l);
            if (!t.empty() && !isComment(t)) out.push_back(std::move(t));
        }
    return out;
}

void IniDocument::set(const std::string& section, const std::string& key,
                      const std::string& value) {
    std::string entry = key + "=" + value;
    std::string parsedKey;
    // The index uses the key as parsed back from the entry, matching what a later read sees. A key
    // starting with ';' or '#' makes the entry a comment, so the line is added but not indexed.
    const bool isKey = keyOf(entry, parsedKey);
    const auto at = m_byName.find(lowerAscii(section));
    if (at == m_byName.end()) {
        // A blank line sets the new section apart from the last line of the file.
        Section& last = m_sections.back();
        // This is the last line of the file. It is null only for a document with no lines at all,
        // which then gets no blank separator.
        const std::string* lastLine = !last.lines.empty()    ? &last.lines.back()
                                      : !last.header.empty() ? &last.header
                                                             : nullptr;
        if (lastLine && !blank(*lastLine)) last.lines.emplace_back();
        Section s{"[" + section + "]", section, {}, {}};
        if (isKey) s.keys.emplace(lowerAscii(parsedKey), 0);
        s.lines.push_back(std::move(entry));
        m_byName.emplace(lowerAscii(section), m_sections.size());
        m_sections.push_back(std::move(s));
        return;
    }
    Section& s = m_sections[at->second];
    if (const auto k = s.keys.find(lowerAscii(key)); k != s.keys.end()) {
        s.lines[k->second] = std::move(entry);
        return;
    }
    // After the section's last non-blank line: only blank lines move, and they hold no key.
    size_t insertAt = s.lines.size();
    // Example: lines "a=1", "", "" give insertAt 1. Only blank lines shift, so no stored key index
    // goes stale.
    while (insertAt > 0 && blank(s.lines[insertAt - 1]))
        --insertAt;
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
    // try_emplace leaves an existing entry alone when the parsed key differs from key and is
    // already indexed.
    if (isKey) s.keys.try_emplace(lowerAscii(parsedKey), insertAt);
}

bool IniDocument::erase(const std::string& section, const std::string& key) {
    const auto at = m_byName.find(lowerAscii(section));
    if (at == m_byName.end()) return false;
    Section& s = m_sections[at->second];
    const auto k = s.keys.find(lowerAscii(key));
    if (k == s.keys.end()) return false;
    // Erasing shifts every later line, so the stored indices after it are stale until indexKeys
    // rebuilds them.
    s.lines.erase(s.lines.begin() + static_cast<std::ptrdiff_t>(k->second));
    // A later line of the same key, if any, is now the one read.
    indexKeys(s);
    return true;
}

bool IniDocument::eraseSection(const std::string& section) {
    const std::string name = lowerAscii(section);
    if (!m_byName.count(name)) return false;
    std::vector<Section> kept;
    kept.reserve(m_sections.size());
    for (size_t i = 0; i < m_sections.size(); ++i)
        if (i == 0 || lowerAscii(m_sections[i].name) != name)
            kept.push_back(std::move(m_sections[i]));
    m_sections = std::move(kept);
    // Section positions have shifted, so the name index must be rebuilt.
    indexSections();
    return true;
}

} // namespace pyrolog::platform
