/*
 * Builds an export file's rows in one preallocated buffer. Each row begins with one time cell,
 * relative seconds or an absolute date, followed by value cells in fixed, scientific or FALSE
 * form, and is closed by endRow or discarded by dropRow. In fixed-width format every cell is
 * right-aligned in its width and followed by a space. In comma-separated format each value cell is
 * preceded by the separator and the time cell by nothing. headerLine builds the matching header
 * line as a string.
 */
#include "data/exportRowWriter.h"

#include <cassert>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace pyrolog::data {

namespace {

// Example: day 25569 maps to sys_days 0, which is 1970-01-01.
constexpr int64_t unixEpochAsDateTime = 25569; // 1970-01-01 in days since 1899-12-30
// The widest time stamp cell, and the widest value cell with its separator or padding.
constexpr size_t kTimeCellBytes = 64;
// 340 + 24 = 364 bytes for each value cell.
constexpr size_t kValueCellBytes = kExportNumberChars + 24;

// Writes exactly `digits` digits, zero-padded on the left; any higher digits of value are dropped.
char* putDigits(char* out, int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// "yyyy/mm/dd hh:nn:ss.zzz" of a time in milliseconds since 1899-12-30 (local time).
char* formatAbsoluteTime(char* out, int64_t msSince1899) {
    using namespace std::chrono;
    const int64_t msPerDay = 86400000;
    int64_t day = msSince1899 / msPerDay;
    int64_t ms = msSince1899 % msPerDay;
    // Example: -1 ms gives day -1 and ms 86399999, which is 1899-12-29 23:59:59.999.
    if (ms < 0) {
        ms += msPerDay;
        --day;
    }
    const year_month_day ymd{sys_days{days{day - unixEpochAsDateTime}}};
    const int year = int(ymd.year());
    if (year < 0 || year > 9999) // no recording has such a date; written as the calendar gives it
        return out + std::snprintf(out, kTimeCellBytes, "%d/%02u/%02u %02d:%02d:%02d.%03d", year,
                                   unsigned(ymd.month()), unsigned(ymd.day()), int(ms / 3600000),
                                   int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    // The year check above ensures the year fits in these four digits.
    char* o = putDigits(out, year, 4);
    *o++ = '/';
    o = putDigits(o, unsigned(ymd.month()), 2);
    *o++ = '/';
    o = putDigits(o, unsigned(ymd.day()), 2);
    *o++ = ' ';
    o = putDigits(o, ms / 3600000, 2);
    *o++ = ':';
    o = putDigits(o, ms / 60000 % 60, 2);
    *o++ = ':';
    o = putDigits(o, ms / 1000 % 60, 2);
    *o++ = '.';
    return putDigits(o, ms % 1000, 3);
}

} // namespace

ExportRowWriter::ExportRowWriter(TExportFormat format, char decimalSeparator, size_t cellsPerRow)
    : m_format(format), m_decimal(decimalSeparator) {
    // A ',' decimal gives separator ';' and keeps ','. Any other decimal gives separator ',' and
    // forces the decimal to '.'.
    if (format == xfCommaSep) {
        // CSV that every reader parses: "," only when numbers use "."; with a comma-decimal
        // locale the separator is ";".
        m_sep = m_decimal == ',' ? ';' : ',';
        if (m_sep == ',') m_decimal = '.';
    }
    // A row always fits behind the text that is not yet handed out.
    const size_t rowBytes = kTimeCellBytes + cellsPerRow * kValueCellBytes + 2;
    // Example: 3 cells per row gives 64 + 3 * 364 + 2 = 1158 bytes for one row.
    m_buffer = std::make_unique<char[]>(kWriteBytes + rowBytes);
    m_at = m_rowStart = m_buffer.get();
}

std::string
ExportRowWriter::headerLine(const std::vector<std::pair<std::string, int>>& cells) const {
    std::string line;
    auto pad = [&](const std::string& s, int width) {
        if (int(s.size()) < width) line.append(size_t(width) - s.size(), ' ');
        line += s;
        line += ' ';
    };
    // 12 is the same width the time cells use, so the header lines up with the rows.
    if (m_format == xfFixedWidth)
        pad("Timestamp", 12);
    else
        line = "Timestamp";
    for (const auto& [text, width] : cells) {
        // A line break or a tab in a probe's name would end the row or add a cell.
        std::string s = text;
        for (char& c : s)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        if (m_format == xfFixedWidth) {
            pad(s, width);
            continue;
        }
        line += m_sep;
        // Only a name that holds the separator or a quote is quoted, with inner quotes doubled.
        // Example: a"b becomes "a""b".
        if (s.find_first_of(std::string{m_sep, '"'}) == std::string::npos) {
            line += s;
            continue;
        }
        line += '"';
        for (char c : s) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    line += "\r\n";
    return line;
}

// Example: "1.5" at width 6 becomes "   1.5 ". Text longer than the width is written whole, with
// no padding.
void ExportRowWriter::padded(const char* s, size_t n, int width) {
    if (n < size_t(width)) {
        std::memset(m_at, ' ', size_t(width) - n);
        m_at += size_t(width) - n;
    }
    std::memcpy(m_at, s, n);
    m_at += n;
    *m_at++ = ' ';
}

void ExportRowWriter::cell(const char* s, size_t n, int width) {
    if (m_format == xfFixedWidth) {
        padded(s, n, width);
    } else {
        *m_at++ = m_sep;
        std::memcpy(m_at, s, n);
        m_at += n;
    }
}

void ExportRowWriter::relativeTime(int64_t ms) {
    // Seconds with three decimals from whole milliseconds: exact, no rounding to decide.
    char* o = m_num;
    if (ms < 0) *o++ = '-';
    // Negating in unsigned arithmetic handles even the most negative int64 without overflow.
    // Example: -1500 becomes "-1.500".
    const uint64_t a = ms < 0 ? 0 - uint64_t(ms) : uint64_t(ms);
    o = std::to_chars(o, o + 24, a / 1000).ptr;
    *o++ = m_decimal;
    o = putDigits(o, int64_t(a % 1000), 3);
    const size_t n = size_t(o - m_num);
    if (m_format == xfFixedWidth) {
        // The time is always the row's first cell, so no separator comes before it. An absolute
        // time is 23 characters, wider than 12, so it gets no padding.
        padded(m_num, n, 12);
    } else {
        std::memcpy(m_at, m_num, n);
        m_at += n;
    }
}

void ExportRowWriter::absoluteTime(int64_t msSince1899) {
    const size_t n = size_t(formatAbsoluteTime(m_num, msSince1899) - m_num);
    if (m_format == xfFixedWidth) {
        padded(m_num, n, 12);
    } else {
        std::memcpy(m_at, m_num, n);
        m_at += n;
    }
}

void ExportRowWriter::fixed(double v, int decimals, int width) {
    if (m_format == xfFixedWidth) {
        // The number is formatted into the m_num scratch first, because padding needs its length.
        padded(m_num, size_t(formatFixed(m_num, v, decimals, m_decimal) - m_num), width);
    } else {
        *m_at++ = m_sep;
        m_at = formatFixed(m_at, v, decimals, m_decimal);
    }
}

void ExportRowWriter::scientific(double v, int width) {
    if (m_format == xfFixedWidth) {
        // Scientific cells always carry 5 decimals.
        padded(m_num, size_t(formatScientific(m_num, v, 5, m_decimal) - m_num), width);
    } else {
        *m_at++ = m_sep;
        m_at = formatScientific(m_at, v, 5, m_decimal);
    }
}

void ExportRowWriter::falseCell(int width) {
    cell("FALSE", 5, width);
}

void ExportRowWriter::endRow() {
    *m_at++ = '\r';
    *m_at++ = '\n';
    // The next row starts after the CRLF; dropRow returns to this point.
    m_rowStart = m_at;
}

void ExportRowWriter::dropRow() {
    // Discards the row in progress, leaving earlier complete rows in place.
    m_at = m_rowStart;
}

void ExportRowWriter::clear() {
    // Expects no row in progress, since everything after m_rowStart would be lost.
    assert(m_at == m_rowStart);
    m_at = m_rowStart = m_buffer.get();
}

} // namespace pyrolog::data
