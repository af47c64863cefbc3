/*
 * Holds the byte buffer of a probe image with one cursor, pos, shared by reading and writing.
 * Reads are checked against sz, the bytes copied in or written, and throw EParmSizeException past
 * it. Writes are checked against bufferSize and raise sz to the furthest position written.
 * Integers are big-endian, numbers are 5-byte probe floats, and tables and strings are built from
 * these. Reading back what was written needs reset first, because both use pos.
 */
#include "params/prbDlTab.h"

#include "platform/wholeFile.h"

#include "params/Float48.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace pyrolog::params {

void checkImageSize(int32_t size, const char* what) {
    if (size > kMaxImageSize) throw EParamsError(fmt("%s is too big (%d bytes)", what, int(size)));
}

// A table of n zero bytes to write into; a negative n gives an empty table.
TDlTab::TDlTab(int32_t n) : fBuf(size_t(n > 0 ? n : 0), 0), bufferSize(n > 0 ? n : 0) {}

// Copies n bytes for reading, and all of them count as readable.
TDlTab::TDlTab(const uint8_t* src, int32_t n)
    : fBuf(src, src + (n > 0 ? n : 0)), sz(n > 0 ? n : 0), bufferSize(n > 0 ? n : 0) {}

TDlTab::~TDlTab() = default;

void TDlTab::reset() {
    pos = 0;
    index = 0;
}

void TDlTab::need(int32_t n) const {
    // Only bytes that were copied in or written can be read.
    if (n < 0 || int64_t(pos) + n > sz) throw EParmSizeException();
}

void TDlTab::room(int32_t n) {
    if (int64_t(pos) + n > bufferSize) throw EParamsError("Download Table Overflow");
}

// Pads an odd-length image with one zero byte, growing the buffer by one when it is full; an image
// of 7 bytes becomes 8.
void TDlTab::MakeEven() {
    if (sz % 2 == 0) return;
    if (sz >= bufferSize) {
        fBuf.push_back(0);
        ++bufferSize;
    }
    fBuf[size_t(sz)] = 0;
    ++sz;
}

uint8_t TDlTab::rd8() {
    need(1);
    ++index;
    return fBuf[pos++];
}

// Big-endian: bytes 0x12 0x34 read as 0x1234, and rd24 and rd32 use the same order.
uint16_t TDlTab::rd16() {
    need(2);
    const uint16_t v = uint16_t(fBuf[pos] << 8 | fBuf[pos + 1]);
    pos += 2;
    index += 2;
    return v;
}

uint32_t TDlTab::rd24() {
    need(3);
    const uint32_t v = uint32_t(fBuf[pos]) << 16 | uint32_t(fBuf[pos + 1]) << 8 | fBuf[pos + 2];
    pos += 3;
    index += 3;
    return v;
}

uint32_t TDlTab::rd32() {
    need(4);
    const uint32_t v = uint32_t(fBuf[pos]) << 24 | uint32_t(fBuf[pos + 1]) << 16 |
                       uint32_t(fBuf[pos + 2]) << 8 | fBuf[pos + 3];
    pos += 4;
    index += 4;
    return v;
}

double TDlTab::rdDouble(bool temperature) {
    need(5);
    double v = fromFloat48(&fBuf[pos]);
    pos += 5;
    index += 5;
    // Temperatures are converted when fahrenheit is set, so 100 C reads as 212.
    if (temperature && fahrenheit) v = v * 9 / 5 + 32;
    return v;
}

void TDlTab::rdBlock(uint8_t* p, int32_t n) {
    need(n);
    std::copy(fBuf.begin() + std::ptrdiff_t(pos), fBuf.begin() + std::ptrdiff_t(pos) + n, p);
    pos += size_t(n);
    index += n;
}

// Reads up to 1024 bytes and stops after the zero terminator, keeping at most 1023 characters; if
// those 1024 bytes hold no terminator, it returns what it kept.
std::string TDlTab::rdString() {
    std::string s;
    for (int i = 0; i < 1024; ++i) {
        const uint8_t c = rd8();
        if (c == 0) return s;
        if (s.size() < 1023) s.push_back(char(c));
    }
    return s;
}

void TDlTab::wr8(uint32_t v) {
    room(1);
    fBuf[pos++] = uint8_t(v);
    // sz tracks the furthest byte written, so writing after a reset does not shorten the image.
    sz = int32_t(pos) > sz ? int32_t(pos) : sz;
}

void TDlTab::wr16(uint32_t v) {
    wr8(v >> 8);
    wr8(v);
}

void TDlTab::wr24(uint32_t v) {
    wr8(v >> 16);
    wr16(v);
}

void TDlTab::wr32(uint32_t v) {
    wr16(v >> 16);
    wr16(v);
}

void TDlTab::wrDouble(double d) {
    const TFloat48 f = toFloat48(d);
    wrBlock(f.data(), 5);
}

void TDlTab::wrBlock(const uint8_t* p, int32_t n) {
    room(n);
    std::copy(p, p + n, fBuf.begin() + std::ptrdiff_t(pos));
    pos += size_t(n);
    sz = int32_t(pos) > sz ? int32_t(pos) : sz;
}

void TDlTab::wrString(const std::string& s) {
    for (char c : s)
        wr8(uint8_t(c));
    wr8(0);
}

// Reads an 8-bit row count, then X, Y and slope as probe floats for each row.
void TDlTab::rdTable(TLookupTable& t, bool invertY) {
    const int n = rd8();
    std::vector<TLookupEntry> rows(static_cast<size_t>(n));
    for (auto& r : rows) {
        r.X = rdDouble(false);
        r.Y = rdDouble(false);
        r.slope = rdDouble(false);
        if (invertY && r.Y != 0) r.Y = 1 / r.Y;
    }
    t.assignRows(std::move(rows));
}

void TDlTab::wrTable(const TLookupTable& t, bool invertY) {
    if (t.Count() > 8) throw EParamsError("Too many entries in lookup table");
    // Rows go through assignRows of a temporary table, so the count and rows written are the ones
    // assignRows keeps.
    TLookupTable copy(t.name);
    std::vector<TLookupEntry> rows = t.rows();
    if (invertY)
        for (auto& r : rows)
            if (r.Y != 0) r.Y = 1 / r.Y;
    copy.assignRows(std::move(rows));
    wr8(uint32_t(copy.Count()));
    for (const auto& r : copy.rows()) {
        wrDouble(r.X);
        wrDouble(r.Y);
        wrDouble(r.slope);
    }
}

void TDlTab::ReadFromFile(const std::string& fname) {
    std::string text, error;
    // Read no further than the largest image.
    switch (platform::readWholeFile(fname, platform::FileKind{"a parameter image", 1024}, text,
                                    error)) {
    case platform::TWholeFile::ok:
        break;
    case platform::TWholeFile::tooLarge:
        throw EParamsError("The file is too big.");
    default:
        throw EParamsError(error);
    }
    // The file's size becomes both the readable size and the buffer size, so writing into a loaded
    // table cannot go past its end.
    fBuf.assign(text.begin(), text.end());
    bufferSize = sz = int32_t(fBuf.size());
    reset();
}

} // namespace pyrolog::params
