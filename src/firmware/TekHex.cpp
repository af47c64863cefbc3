/*
 * Reads firmware section files into word sections. The hex reader checks each record's length
 * field and character checksum, places data words through place(), which joins a record to the
 * section it continues and refuses overlaps, then sorts sections by address; the enciphered reader
 * keeps its sections in file order, unjoined.
 */
#include "firmware/TekHex.h"

#include "firmware/firmwareError.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

namespace pyrolog::firmware {

namespace {

// Value of a character in the record checksum of extended Tektronix hex.
std::optional<int> checksumValue(char c) {
    // Digits count 0 to 9, capitals 10 to 35, the four signs 36 to 39, small letters 40 to 65;
    // anything else is refused.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c == '$') return 36;
    if (c == '%') return 37;
    if (c == '.') return 38;
    if (c == '_') return 39;
    if (c >= 'a' && c <= 'z') return c - 'a' + 40;
    return std::nullopt;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extensionOf(const std::string& fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    const size_t dot = fileName.rfind('.');
    // A dot before the last separator belongs to a directory, so "a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(fileName.substr(dot));
}

} // namespace

TTekHexSection& TBaseFile::place(uint32_t address, uint32_t count, const std::string& name,
                                 const std::string& where) {
    // Checked in 64 bits so a range ending exactly at 2^32 passes instead of wrapping.
    if (uint64_t(address) + count > 0x100000000ull)
        throw FirmwareFileError(name, "Section beyond the address range " + where);
    TTekHexSection* target = nullptr;
    for (TTekHexSection& s : sections) {
        if (address < s.end() && s.base < uint64_t(address) + count)
            throw FirmwareFileError(name, "Overlapping data at address " + hexText(address, 8) +
                                              " " + where);
        // A section at base 0x100 with 0x10 words ends at 0x110, so a record at 0x110 joins it; a
        // range ending where a section begins starts a new section instead.
        if (!target && address == s.end()) target = &s;
    }
    if (!target) {
        sections.push_back({address, 0, {}});
        target = &sections.back();
    }
    // Never shorter than before, whatever the order of the records.
    target->len = std::max(target->len, address + count - target->base);
    // New words start as 0xFFFF until the caller copies the record's words over them. The returned
    // reference holds only until the next push_back into sections.
    target->mem.resize(target->len, 0xFFFF);
    return *target;
}

TTekHexFile::TTekHexFile(const std::string& fname) {
    std::istringstream in(readFirmwareFile(fname, tekHexFile, "Unable to open code file"));
    read(in, fname);
}

TTekHexFile::TTekHexFile(std::istream& in, const std::string& name) {
    read(in, name);
}

void TTekHexFile::read(std::istream& in, const std::string& name) {
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        const std::string inLine = "in line " + std::to_string(lineNo);
        auto fail = [&](const std::string& what) {
            return FirmwareFileError(name, what + std::to_string(lineNo));
        };
        if (line[0] != '%') throw fail("Bad header found in line ");
        if (line.size() < 6) throw fail("Incorrect record length in line ");
        const auto l1 = hexDigit(line[1]), l2 = hexDigit(line[2]);
        // The two hex digits after '%' count the characters that follow it: "%1A..." needs a line
        // of 0x1A + 1 = 27 characters.
        if (!l1 || !l2 || line.size() != size_t(*l1 * 16 + *l2) + 1)
            throw fail("Incorrect record length in line ");
        int sum = 0;
        for (size_t i = 1; i < line.size(); ++i) {
            // Positions 4 and 5 hold the checksum itself and '%' is skipped; the low byte of the
            // other characters' values must equal it.
            if (i == 4 || i == 5) continue;
            const auto v = checksumValue(line[i]);
            if (!v) throw fail("Bad character in line ");
            sum += *v;
        }
        const auto c1 = hexDigit(line[4]), c2 = hexDigit(line[5]);
        if (!c1 || !c2 || (sum & 0xFF) != *c1 * 16 + *c2) throw fail("Bad checksum in line ");
        ++records;
        // Only type 6 records carry data; the others are verified and counted, then skipped.
        if (line[3] != '6') continue;
        if (line.size() < 15 || line[6] != '8') throw fail("Length of load address not 8 in line ");
        uint32_t address = 0;
        // Index 6 gives the address length; eight digits at 7 to 14 are read high digit first into
        // a 32-bit word address.
        for (size_t i = 7; i < 15; ++i) {
            const auto v = hexDigit(line[i]);
            if (!v) throw fail("Bad hexadecimal digit in line ");
            address = address << 4 | uint32_t(*v);
        }
        const size_t chars = line.size() - 15;
        // Data follows the address in four-digit words: 12 characters give three words, 10 are
        // refused.
        if (chars % 4 != 0) throw fail("Words split across lines in line ");
        const uint32_t words = static_cast<uint32_t>(chars / 4);
        if (words == 0) continue;
        std::vector<uint16_t> data(words);
        for (uint32_t w = 0; w < words; ++w)
            for (size_t k = 0; k < 4; ++k) {
                const auto v = hexDigit(line[15 + 4 * w + k]);
                if (!v) throw fail("Bad hexadecimal digit in line ");
                data[w] = static_cast<uint16_t>(data[w] << 4 | *v);
            }
        TTekHexSection& s = place(address, words, name, inLine);
        // place either joined a section ending at address or started one there, so the offset
        // address - base is never negative.
        std::copy(data.begin(), data.end(), s.mem.begin() + (address - s.base));
        total_bytes += 2 * words;
    }
    if (in.bad()) throw FirmwareFileError(name, "Unable to read the file");
    if (sections.empty()) throw FirmwareFileError(name, "The file holds no data records");
    // Records may come in any order; sorting by base hands the writer the sections in address
    // order.
    std::sort(sections.begin(), sections.end(),
              [](const TTekHexSection& a, const TTekHexSection& b) { return a.base < b.base; });
}

TEncryptedFile::TEncryptedFile(const std::string& fname) {
    read(readFirmwareFile(fname, encipheredFile, "Unable to open code file"), fname);
}

void TEncryptedFile::read(const std::string& bytes, const std::string& name) {
    auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    size_t pos = 0;
    while (pos < bytes.size()) {
        const std::string where = "at offset " + std::to_string(pos);
        if (bytes.size() - pos < 5)
            throw FirmwareFileError(name, "Truncated section header " + where);
        // A header is four bytes of base address, low byte first, then one byte counting the
        // words, so a section holds 1 to 255 words.
        const uint32_t base = uint32_t(at(pos)) | uint32_t(at(pos + 1)) << 8 |
                              uint32_t(at(pos + 2)) << 16 | uint32_t(at(pos + 3)) << 24;
        const uint32_t n = at(pos + 4);
        if (n == 0)
            throw FirmwareFileError(name,
                                    "Zero-length section detected in encrypted file " + where);
        pos += 5;
        // The payload takes two bytes per word: a header with count 3 needs six more bytes.
        if (bytes.size() - pos < 2 * n) throw FirmwareFileError(name, "Truncated section " + where);
        if (uint64_t(base) + n > 0x100000000ull)
            throw FirmwareFileError(name, "Section beyond the address range " + where);
        // Sections stay in the file's order: they are not sorted or joined.
        for (const TTekHexSection& s : sections)
            if (base < s.end() && s.base < uint64_t(base) + n)
                throw FirmwareFileError(name, "Overlapping data at address " + hexText(base, 8) +
                                                  " " + where);
        TTekHexSection s{base, n, std::vector<uint16_t>(n)};
        for (uint32_t w = 0; w < n; ++w)
            s.mem[w] = static_cast<uint16_t>(at(pos + 2 * w) | at(pos + 2 * w + 1) << 8);
        sections.push_back(std::move(s));
        total_bytes += 2 * n;
        pos += 2 * n;
    }
    if (sections.empty()) throw FirmwareFileError(name, "The file is empty");
}

bool extensionAccepted(const std::string& fileName, const std::string& extensions) {
    const std::string ext = extensionOf(fileName);
    if (ext.empty()) return false;
    std::istringstream list(extensions);
    std::string item;
    while (std::getline(list, item, ';')) {
        // Leading asterisks and blanks are removed, so "*.XX0" compares as ".xx0".
        item.erase(0, item.find_first_not_of("* "));
        if (lower(item) == ext) return true;
    }
    return false;
}

std::unique_ptr<TBaseFile> openSectionFile(const std::string& fname) {
    const std::string ext = extensionOf(fname);
    if (ext == ".x00") return std::make_unique<TTekHexFile>(fname);
    if (ext == ".xx0") return std::make_unique<TEncryptedFile>(fname);
    throw FirmwareFileError(fname, "Not a firmware section file (.x00 or .xx0)");
}

} // namespace pyrolog::firmware
