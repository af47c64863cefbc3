#include "platform/iniFileEx.h"

#include "platform/wholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pyrolog::platform {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// "[name]" -> name; empty optional-like result via bool.
bool sectionName(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isComment(const std::string& t) {
    return !t.empty() && (t[0] == ';' || t[0] == '#');
}

bool keyOf(const std::string& line, std::string& key) {
    const std::string t = trim(line);
    if (t.empty() || isComment(t)) return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    return true;
}

std::string valueOf(const std::string& line) {
    const size_t eq = line.find('=');
    std::string v = trim(line.substr(eq + 1));
    if (v.size() >= 2 &&
        ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return v;
}

// Line range [begin, end) of the first section with this name; begin is the header line.
bool findSection(const std::vector<std::string>& lines, const std::string& section, size_t& begin,
                 size_t& end) {
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (sectionName(lines[i], name) && iequals(name, section)) {
            begin = i;
            end = i + 1;
            while (end < lines.size() && !sectionName(lines[end], name))
                ++end;
            return true;
        }
    }
    return false;
}

bool findKey(const std::vector<std::string>& lines, size_t begin, size_t end,
             const std::string& ident, size_t& at) {
    std::string key;
    for (size_t i = begin + 1; i < end; ++i) {
        if (keyOf(lines[i], key) && iequals(key, ident)) {
            at = i;
            return true;
        }
    }
    return false;
}

} // namespace

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool parseInt64(const std::string& text, int64_t& value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    bool neg = false;
    size_t p = 0;
    if (t[0] == '-' || t[0] == '+') {
        neg = t[0] == '-';
        p = 1;
    }
    int base = 10;
    if (t.compare(p, 2, "0x") == 0 || t.compare(p, 2, "0X") == 0) {
        base = 16;
        p += 2;
    } else if (p < t.size() && t[p] == '$') {
        base = 16;
        p += 1;
    }
    // from_chars takes no sign of its own here: "--5" or "0x-5" are not numbers.
    if (p == t.size() || t[p] == '-' || t[p] == '+') return false;
    uint64_t u = 0;
    auto [ptr, ec] = std::from_chars(t.data() + p, t.data() + t.size(), u, base);
    if (ec != std::errc() || ptr != t.data() + t.size()) return false;
    constexpr uint64_t maxMagnitude = uint64_t(INT64_MAX);
    if (neg) {
        if (u > maxMagnitude + 1) return false;
        // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
        value = u == maxMagnitude + 1 ? INT64_MIN : -static_cast<int64_t>(u);
    } else {
        if (u > maxMagnitude) return false;
        value = static_cast<int64_t>(u);
    }
    return true;
}

bool parseFloat(const std::string& text, double& value) {
    std::string t = trim(text);
    // Only the characters of a decimal number; from_chars (locale-free) then does the work.
    size_t p = 0;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    size_t digits = 0, separators = 0;
    for (; p < t.size(); ++p) {
        const char c = t[p];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' || c == ',') {
            if (++separators > 1) return false;
            t[p] = '.';
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (p < t.size()) {
        if (t[p] != 'e' && t[p] != 'E') return false;
        size_t q = p + 1;
        if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
        if (q == t.size()) return false;
        for (; q < t.size(); ++q)
            if (t[q] < '0' || t[q] > '9') return false;
    }
    const char* b = t.data();
    if (*b == '+') ++b;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(b, t.data() + t.size(), v, std::chars_format::general);
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string formatFloat(double value, int significant) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                 std::clamp(significant, 1, 17));
    return std::string(buf, r.ptr);
}

TIniFileEx::TIniFileEx(std::string fileName) : m_fileName(std::move(fileName)) {}

void TIniFileEx::BeginBatch() {
    std::lock_guard g(m_lock);
    if (m_batch) return;
    m_batchLines = load();
    m_batch = true;
    m_batchDirty = false;
    m_indexValid = false;
}

bool TIniFileEx::EndBatch() {
    std::lock_guard g(m_lock);
    if (!m_batch) return true;
    m_batch = false;
    const bool ok = !m_batchDirty || store(m_batchLines);
    m_batchLines.clear();
    m_index.clear();
    m_indexValid = false;
    return ok;
}

void TIniFileEx::setWarningHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard g(m_warnLock);
    m_warningHandler = std::move(handler);
}

std::vector<std::string> TIniFileEx::takeWarnings() {
    std::lock_guard g(m_warnLock);
    return std::exchange(m_warnings, {});
}

void TIniFileEx::warn(const std::string& section, const std::string& ident, const std::string& text,
                      const std::string& def) const {
    emitWarning(lowerAscii(section), lowerAscii(ident),
                "\"" + m_fileName + "\": [" + section + "] " + ident + "=" + text +
                    " is not a valid value; " + def + " is used instead.");
}

void TIniFileEx::warnFile(const std::string& error) const {
    emitWarning("", "", error + "; its settings are not read.");
}

void TIniFileEx::emitWarning(const std::string& section, const std::string& ident,
                             const std::string& message) const {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard g(m_warnLock);
        if (!m_warned.emplace(section, ident).second) return;
        if (!m_warningHandler) {
            m_warnings.push_back(message);
            return;
        }
        handler = m_warningHandler;
    }
    handler(message);
}

const std::unordered_map<std::string, TIniFileEx::SectionIndex>& TIniFileEx::batchIndex() const {
    if (m_indexValid) return m_index;
    m_index.clear();
    std::string name, key;
    SectionIndex* current = nullptr;
    for (size_t i = 0; i < m_batchLines.size(); ++i) {
        if (sectionName(m_batchLines[i], name)) {
            name = lowerAscii(name);
            // The first of duplicate sections wins; a later one is skipped as a whole.
            const auto [it, fresh] = m_index.try_emplace(name);
            current = fresh ? &it->second : nullptr;
            if (current) current->begin = current->end = i;
        } else if (current && keyOf(m_batchLines[i], key)) {
            current->keys.try_emplace(lowerAscii(key), i);
        }
        if (current) current->end = i + 1;
    }
    m_indexValid = true;
    return m_index;
}

bool TIniFileEx::lookup(const std::string& section, const std::string& ident,
                        std::string& value) const {
    if (m_batch) {
        const auto& index = batchIndex();
        const auto sec = index.find(lowerAscii(section));
        if (sec == index.end()) return false;
        const auto key = sec->second.keys.find(lowerAscii(ident));
        if (key == sec->second.keys.end()) return false;
        value = valueOf(m_batchLines[key->second]);
        return true;
    }
    const auto lines = load();
    size_t b, e, at;
    if (!findSection(lines, section, b, e) || !findKey(lines, b, e, ident, at)) return false;
    value = valueOf(lines[at]);
    return true;
}

std::vector<std::string> TIniFileEx::load() const {
    if (m_batch) return m_batchLines;
    std::vector<std::string> lines;
    std::string bytes, error;
    const TWholeFile got = readWholeFile(m_fileName, maxSettingsFileBytes, bytes, error);
    if (got != TWholeFile::ok) {
        // A missing file reads as empty; anything else is told once.
        if (got != TWholeFile::cannotOpen) warnFile(error);
        return lines;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        size_t stop = end;
        if (stop > at && bytes[stop - 1] == '\r') --stop;
        lines.emplace_back(bytes, at, stop - at);
        at = end + 1;
    }
    return lines;
}

bool TIniFileEx::store(const std::vector<std::string>& lines) {
    if (m_batch) {
        m_batchLines = lines;
        m_batchDirty = true;
        m_indexValid = false;
        return true;
    }
    const QString name = QString::fromStdString(m_fileName);
    const QFileInfo info(name);
    // Renaming over a read-only file would succeed on POSIX (and root may write anything): a
    // file marked read-only is left alone, as the system's profile calls would.
    if (info.exists() && (!(info.permissions() & QFileDevice::WriteOwner) || !info.isWritable()))
        return false;
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly)) return false;
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    if (out.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size()))
        return false;
    return out.commit();
}

bool TIniFileEx::readValue(const std::string& section, const std::string& ident,
                           std::string& text) const {
    std::lock_guard g(m_lock);
    // An empty value stands for a key that is not set.
    return lookup(section, ident, text) && !trim(text).empty();
}

std::string TIniFileEx::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& def) const {
    std::lock_guard g(m_lock);
    std::string value;
    return lookup(section, ident, value) ? value : def;
}

int TIniFileEx::ReadInteger(const std::string& section, const std::string& ident, int def) const {
    std::string text;
    if (!readValue(section, ident, text)) return def;
    int64_t v;
    if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) {
        warn(section, ident, text, std::to_string(def));
        return def;
    }
    return static_cast<int>(v);
}

bool TIniFileEx::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

double TIniFileEx::ReadFloat(const std::string& section, const std::string& ident,
                             double def) const {
    std::string text;
    if (!readValue(section, ident, text)) return def;
    double v;
    if (!parseFloat(text, v)) {
        warn(section, ident, text, formatFloat(def));
        return def;
    }
    return v;
}

uint32_t TIniFileEx::ReadCardinal(const std::string& section, const std::string& ident,
                                  uint32_t def) const {
    std::string text;
    if (!readValue(section, ident, text)) return def;
    int64_t v;
    if (!parseInt64(text, v)) {
        warn(section, ident, text, std::to_string(def));
        return def;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
}

bool TIniFileEx::WriteString(const std::string& section, const std::string& ident,
                             const std::string& value) {
    std::lock_guard g(m_lock);
    auto lines = load();
    const std::string entry = ident + "=" + value;
    size_t b, e, at;
    if (!findSection(lines, section, b, e)) {
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else if (findKey(lines, b, e, ident, at)) {
        lines[at] = entry;
    } else {
        size_t insertAt = e;
        while (insertAt > b + 1 && trim(lines[insertAt - 1]).empty())
            --insertAt;
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(insertAt), entry);
    }
    return store(lines);
}

bool TIniFileEx::WriteInteger(const std::string& section, const std::string& ident, int value) {
    return WriteString(section, ident, std::to_string(value));
}

bool TIniFileEx::WriteBool(const std::string& section, const std::string& ident, bool value) {
    return WriteString(section, ident, value ? "1" : "0");
}

bool TIniFileEx::WriteFloat(const std::string& section, const std::string& ident, double value) {
    return WriteString(section, ident, formatFloat(value));
}

bool TIniFileEx::WriteCardinal(const std::string& section, const std::string& ident,
                               uint32_t value) {
    return WriteString(section, ident, std::to_string(value));
}

std::vector<std::string> TIniFileEx::ReadSections() const {
    std::lock_guard g(m_lock);
    std::vector<std::string> out;
    std::string name;
    for (const auto& l : load()) {
        if (sectionName(l, name) && std::none_of(out.begin(), out.end(), [&](const std::string& s) {
                return iequals(s, name);
            }))
            out.push_back(name);
    }
    return out;
}

std::vector<std::string> TIniFileEx::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    for (const auto& line : ReadSectionValues(section)) {
        std::string key;
        if (keyOf(line, key)) keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> TIniFileEx::ReadSectionValues(const std::string& section) const {
    std::lock_guard g(m_lock);
    const auto lines = load();
    std::vector<std::string> out;
    size_t b, e;
    if (!findSection(lines, section, b, e)) return out;
    for (size_t i = b + 1; i < e; ++i) {
        const std::string t = trim(lines[i]);
        if (!t.empty() && !isComment(t)) out.push_back(t);
    }
    return out;
}

bool TIniFileEx::SectionExists(const std::string& section) const {
    std::lock_guard g(m_lock);
    if (m_batch) {
        return batchIndex().count(lowerAscii(section)) != 0;
    }
    size_t b, e;
    return findSection(load(), section, b, e);
}

bool TIniFileEx::ValueExists(const std::string& section, const std::string& ident) const {
    std::lock_guard g(m_lock);
    std::string value;
    return lookup(section, ident, value);
}

bool TIniFileEx::DeleteKey(const std::string& section, const std::string& ident) {
    std::lock_guard g(m_lock);
    auto lines = load();
    size_t b, e, at;
    if (!findSection(lines, section, b, e) || !findKey(lines, b, e, ident, at)) return true;
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
    return store(lines);
}

bool TIniFileEx::EraseSection(const std::string& section) {
    std::lock_guard g(m_lock);
    auto lines = load();
    size_t b, e;
    bool changed = false;
    while (findSection(lines, section, b, e)) {
        lines.erase(lines.begin() + static_cast<ptrdiff_t>(b),
                    lines.begin() + static_cast<ptrdiff_t>(e));
        changed = true;
    }
    return !changed || store(lines);
}

} // namespace pyrolog::platform
