#pragma once
// Small writers of firmware files for the tests: S-records, extended Tektronix hex records and
// enciphered section files, each with correct checksums unless a test spoils them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fwtest {

inline std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// One S-record of `type` (1, 2, 3, 0, 5, 9...) with its checksum.
inline std::string srec(int type, uint32_t address, const std::vector<uint8_t>& data) {
    static const int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    std::vector<uint8_t> body{static_cast<uint8_t>(addressBytes[type] + data.size() + 1)};
    for (int i = addressBytes[type] - 1; i >= 0; --i)
        body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>(~sum));
    return "S" + std::to_string(type) + hexBytes(body) + "\n";
}

// A whole S-record file of `image` at `base` in records of `perRecord` bytes.
inline std::string srecFile(uint32_t base, const std::vector<uint8_t>& image,
                            size_t perRecord = 32) {
    std::string out = srec(0, 0, {'f', 'w'});
    for (size_t i = 0; i < image.size(); i += perRecord) {
        const size_t n = std::min(perRecord, image.size() - i);
        out += srec(2, base + static_cast<uint32_t>(i),
                    std::vector<uint8_t>(image.begin() + long(i), image.begin() + long(i + n)));
    }
    return out + srec(8, base, {});
}

inline int tekValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 40;
    return c == '$' ? 36 : c == '%' ? 37 : c == '.' ? 38 : 39;
}

// An extended Tektronix record of `type` with the text after the checksum field.
inline std::string tekRecord(char type, const std::string& rest) {
    char len[3];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(rest.size() + 5));
    std::string body = std::string(len) + type + "00" + rest;
    int sum = 0;
    for (size_t i = 0; i < body.size(); ++i)
        if (i != 3 && i != 4) sum += tekValue(body[i]);
    char ck[3];
    std::snprintf(ck, sizeof ck, "%02X", sum & 0xFF);
    body[3] = ck[0];
    body[4] = ck[1];
    return "%" + body + "\n";
}

// Data records of 16-bit words from a word address, at most 32 words each.
inline std::string tekData(uint32_t address, const std::vector<uint16_t>& words) {
    std::string out;
    for (size_t first = 0; first < words.size(); first += 32) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "8%08X", static_cast<unsigned>(address + first));
        std::string rest = buf;
        for (size_t i = first; i < words.size() && i < first + 32; ++i) {
            std::snprintf(buf, sizeof buf, "%04X", words[i]);
            rest += buf;
        }
        out += tekRecord('6', rest);
    }
    return out;
}

inline std::string tekEnd(uint32_t entry = 0x300000) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "8%08X", entry);
    return tekRecord('8', buf);
}

// One section of an enciphered file: base (LE), count, payload words (LE).
inline std::string encSection(uint32_t base, const std::vector<uint16_t>& words) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(base >> (8 * i));
    out += static_cast<char>(words.size());
    for (uint16_t w : words) {
        out += static_cast<char>(w & 0xFF);
        out += static_cast<char>(w >> 8);
    }
    return out;
}

inline std::vector<uint16_t> ramp(size_t n, uint16_t start) {
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = static_cast<uint16_t>(start + i * 7);
    return w;
}

} // namespace fwtest
