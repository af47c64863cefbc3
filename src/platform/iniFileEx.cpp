/*
 * Keeps an INI file on disk in step with every call. Each read loads and parses the whole file
 * into an IniDocument under m_lock. Each write loads the file, applies the change and, if anything
 * changed, replaces the file through QSaveFile. BeginBatch swaps this for one in-memory document
 * that reads and writes share until EndBatch stores it once. Number keys go through parseInt64,
 * parseFloat and formatFloat, which use a locale-free format. Text that fails them yields the
 * caller's default and a warning, given once per section and key to a handler or to the list that
 * takeWarnings empties.
 */
#include "platform/iniFileEx.h"

#include "platform/wholeFile.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace pyrolog::platform {

namespace {

// Text that arrived from a device or a user ends up in keys and values: a line break would start
// a new key or section, so every control character is written as a blank. Other programs read
// the file as it stands; nothing needs decoding.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Tabs, CR, LF and DEL alike: "Probe\r\n[x]" becomes "Probe  [x]", which stays inside its
        // own line.
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

} // namespace

// Characters go through unsigned char before tolower, because a negative char value is undefined
// for it; only ASCII letters fold.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Worked cases: "$FF" gives 255, " -0x8000000000000000 " gives INT64_MIN, and "0x8000000000000000"
// is refused as one past INT64_MAX. Magnitude and sign are parsed apart so that both limits can be
// reached.
bool parseInt64(const std::string& text, int64_t& value) {
    const std::string t = trimBlanks(text);
    if (t.empty()) return false;
    bool neg = false;
    size_t p = 0;
    if (t[0] == '-' || t[0] == '+') {
        neg = t[0] == '-';
        p = 1;
    }
    int base = 10;
    // compare clamps the count, so with fewer than two characters left it simply does not match; p
    // never exceeds t.size() here.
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

// Worked case: "-1,5e3" has its comma rewritten to "." and parses as -1500. "1,5,0", ".", "e5",
// "1e" and "1x" are all refused before from_chars is reached.
bool parseFloat(const std::string& text, double& value) {
    std::string t = trimBlanks(text);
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
    // Whatever stopped the scan must start an exponent of optional sign and digits only, which
    // rules out "inf", "nan" and "0x1p3".
    if (p < t.size()) {
        if (t[p] != 'e' && t[p] != 'E') return false;
        size_t q = p + 1;
        if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
        if (q == t.size()) return false;
        for (; q < t.size(); ++q)
            if (t[q] < '0' || t[q] > '9') return false;
    }
    const char* b = t.data();
    // from_chars does not accept a leading '+', so it is stepped over; the end check still
    // compares against the full string.
    if (*b == '+') ++b;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(b, t.data() + t.size(), v, std::chars_format::general);
    // "1e400" fails here because from_chars reports out of range. isfinite is a further guard, so
    // a value stored by this function is always finite.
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

TIniFileEx::TIniFileEx(std::string fileName, const FileKind& kind)
    : m_fileName(std::move(fileName)), m_kind(kind) {}

// A second BeginBatch while one is open changes nothing. If the file exists but cannot be read,
// m_batchReadable turns false: writes in the batch then report false, and EndBatch never stores
// over the file.
void TIniFileEx::BeginBatch() {
    std::lock_guard g(m_lock);
    if (m_batch) return;
    m_batchReadable = loadDocument(m_batchDoc);
    m_batch = true;
    m_batchDirty = false;
}

// Replaces any batch document outright, without touching the file; the text counts as readable, so
// EndBatch may store it.
void TIniFileEx::BeginBatch(std::string_view text) {
    std::lock_guard g(m_lock);
    m_batchDoc = IniDocument(text);
    m_batchReadable = true;
    m_batch = true;
    m_batchDirty = false;
}

// Without an open batch this is a no-op that reports success. A batch in which nothing changed
// writes nothing and succeeds.
bool TIniFileEx::EndBatch() {
    std::lock_guard g(m_lock);
    if (!m_batch) return true;
    m_batch = false;
    const bool ok = !m_batchDirty || (m_batchReadable && store(m_batchDoc));
    // The copy is dropped so that the next read outside a batch goes to the file.
    m_batchDoc = IniDocument();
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

// The key is lowered for the once-only set, so "Gain" and "gain" count as one key. The message
// keeps the caller's spelling.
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
    // The handler is copied under m_warnLock and called after the lock is released, so it may
    // itself call setWarningHandler or takeWarnings without deadlock.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard g(m_warnLock);
        // A repeated (section, key) pair is dropped before it reaches either the handler or the
        // list.
        if (!m_warned.emplace(section, ident).second) return;
        if (!m_warningHandler) {
            m_warnings.push_back(message);
            return;
        }
        handler = m_warningHandler;
    }
    handler(message);
}

bool TIniFileEx::loadDocument(IniDocument& doc) const {
    std::string bytes, error;
    const TWholeFile got = readWholeFile(m_fileName, m_kind, bytes, error);
    if (got == TWholeFile::ok) {
        doc = IniDocument(bytes);
        return true;
    }
    doc = IniDocument();
    // A missing file reads as empty; anything else is told once, and is never written over.
    std::error_code ec;
    // exists() is asked only when the open failed, so an absent file reads as an empty document.
    // One that is present but unreadable yields false.
    if (got == TWholeFile::cannotOpen && !std::filesystem::exists(m_fileName, ec)) return true;
    warnFile(error);
    return false;
}

// m_lock is held while the file is read and parsed, so a read never sees a write half-applied by
// another thread.
template <class Read> auto TIniFileEx::reading(Read read) const {
    std::lock_guard g(m_lock);
    if (m_batch) return read(m_batchDoc);
    IniDocument doc;
    loadDocument(doc);
    return read(doc);
}

// A change that alters nothing, such as deleting a missing key, returns true without writing.
// Inside a batch, success means only that the batch can still be stored.
template <class Change> bool TIniFileEx::writing(Change change) {
    std::lock_guard g(m_lock);
    if (m_batch) {
        if (change(m_batchDoc)) m_batchDirty = true;
        return m_batchReadable;
    }
    IniDocument doc;
    if (!loadDocument(doc)) return false;
    return !change(doc) || store(doc);
}

bool TIniFileEx::store(const IniDocument& doc) {
    const QString name = QString::fromStdString(m_fileName);
    const QFileInfo info(name);
    // Renaming over a read-only file would succeed on POSIX (and root may write anything): a
    // file marked read-only is left alone, as the system's profile calls would.
    if (info.exists() && (!(info.permissions() & QFileDevice::WriteOwner) || !info.isWritable()))
        return false;
    QSaveFile out(name);
    // Unbuffered: with Qt's buffer a write that fails for lack of room is noticed by nobody, and
    // commit() puts an empty file in place of the settings.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    // The whole document is written in one call, and a short count counts as failure. Returning
    // before commit leaves QSaveFile to discard its temporary file, so the old file stays.
    const std::string text = doc.text();
    if (out.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size()))
        return false;
    // commit() renames the temporary file over the target, which is the only step that changes the
    // file on disk.
    return out.commit();
}

bool TIniFileEx::readValue(const std::string& section, const std::string& ident,
                           std::string& text) const {
    // An empty value stands for a key that is not set.
    return reading([&](const IniDocument& d) { return d.value(section, ident, text); }) &&
           !trimBlanks(text).empty();
}

// Unlike the number readers, an existing key with an empty value returns "" rather than the
// default.
std::string TIniFileEx::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& def) const {
    std::string value;
    return reading([&](const IniDocument& d) { return d.value(section, ident, value); }) ? value
                                                                                         : def;
}

// Worked case: "3000000000" parses as an int64 but exceeds INT32_MAX, so it warns and returns def.
// "0x10" returns 16.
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

// Any non-zero integer counts as true, so "2" and "-1" are true. "yes" is not a number and gives a
// warning and def.
bool TIniFileEx::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

double TIniFileEx::ReadFloat(const std::string& section, const std::string& ident,
                             double def) const {
    std::string text;
    if (!readValue(section, ident, text)) return def;
    double v;
    if (!parseFloat(text, v)) {
        // The warning names the default in the file's own format, e.g. 0.5 is shown as "0.5"
        // whatever the locale.
        warn(section, ident, text, formatFloat(def));
        return def;
    }
    return v;
}

uint32_t TIniFileEx::ReadCardinal(const std::string& section, const std::string& ident,
                                  uint32_t def, uint32_t lowest) const {
    std::string text;
    if (!readValue(section, ident, text)) return def;
    int64_t v;
    // With lowest = 1, "0" is refused as well as "-1". Going through int64 lets values up to
    // 4294967295 pass without wrapping.
    if (!parseInt64(text, v) || v < int64_t(lowest) || v > int64_t(UINT32_MAX)) {
        warn(section, ident, text, std::to_string(def));
        return def;
    }
    return static_cast<uint32_t>(v);
}

bool TIniFileEx::WriteString(const std::string& section, const std::string& ident,
                             const std::string& value) {
    // Cleaning happens before the lock, so a section name with a line break cannot open a new
    // section.
    const std::string s = oneLine(section), k = oneLine(ident), v = oneLine(value);
    return writing([&](IniDocument& d) {
        d.set(s, k, v);
        return true;
    });
}

bool TIniFileEx::WriteInteger(const std::string& section, const std::string& ident, int value) {
    return WriteString(section, ident, std::to_string(value));
}

// Written as "1"/"0" so that ReadBool reads it back through ReadInteger.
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
    return reading([](const IniDocument& d) { return d.sectionNames(); });
}

// Keys come from the section's raw lines: "Gain = 5" yields "Gain". Lines starting with ';' or '#'
// are skipped even when they hold '='.
std::vector<std::string> TIniFileEx::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    for (const auto& line : ReadSectionValues(section)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line[0] != ';' && line[0] != '#')
            keys.push_back(trimBlanks(std::string_view(line).substr(0, eq)));
    }
    return keys;
}

std::vector<std::string> TIniFileEx::ReadSectionValues(const std::string& section) const {
    return reading([&](const IniDocument& d) { return d.sectionLines(section); });
}

bool TIniFileEx::SectionExists(const std::string& section) const {
    return reading([&](const IniDocument& d) { return d.hasSection(section); });
}

// Unlike readValue, a key that is present with an empty value counts as existing here.
bool TIniFileEx::ValueExists(const std::string& section, const std::string& ident) const {
    std::string value;
    return reading([&](const IniDocument& d) { return d.value(section, ident, value); });
}

// erase reports whether a key was removed. When none was, the file is left unwritten and the call
// still returns true once the file could be read.
bool TIniFileEx::DeleteKey(const std::string& section, const std::string& ident) {
    return writing([&](IniDocument& d) { return d.erase(section, ident); });
}

bool TIniFileEx::EraseSection(const std::string& section) {
    return writing([&](IniDocument& d) { return d.eraseSection(section); });
}

} // namespace pyrolog::platform
