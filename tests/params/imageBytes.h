/*
 * Builds raw probe-image byte sequences for tests through chained appends to one growing buffer.
 * Each method appends to the buffer and returns the same builder, so a whole image is written as
 * one expression. The f48 lists hold fixed five-byte values that can be passed straight to u8.
 */
#pragma once
// Builds probe images byte by byte in tests, independent of the codec under test.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct ImageBytes {
    std::vector<uint8_t> b;
    // Each int is cut to its low eight bits by the uint8_t cast, so 256 appends 0x00 and -1
    // appends 0xFF.
    ImageBytes& u8(std::initializer_list<int> v) {
        for (int x : v)
            b.push_back(uint8_t(x));
        return *this;
    }
    // Writes the high byte first, so 0x1234 appends 0x12 then 0x34.
    ImageBytes& u16(int v) { return u8({(v >> 8) & 0xFF, v & 0xFF}); }
    ImageBytes& zeros(int n) {
        b.insert(b.end(), size_t(n), 0);
        return *this;
    }
    ImageBytes& str(const std::string& s) {
        for (char c : s)
            b.push_back(uint8_t(c));
        // Appends a terminating zero after the characters, so "ab" adds three bytes.
        b.push_back(0);
        return *this;
    }
};

// Five-byte probe floats of the values the hand-written images use.
namespace f48 {
inline const std::initializer_list<int> zero = {0, 0, 0, 0, 0};
inline const std::initializer_list<int> half = {0x3F, 0, 0, 0, 0};
inline const std::initializer_list<int> one = {0x40, 0, 0, 0, 0};
inline const std::initializer_list<int> two = {0x41, 0, 0, 0, 0};
inline const std::initializer_list<int> ten = {0x43, 0x40, 0, 0, 0};
inline const std::initializer_list<int> hundred = {0x46, 0x90, 0, 0, 0};
inline const std::initializer_list<int> h110 = {0x46, 0xB8, 0, 0, 0};
inline const std::initializer_list<int> h200 = {0x47, 0x90, 0, 0, 0};
inline const std::initializer_list<int> h205 = {0x47, 0x9A, 0, 0, 0};
inline const std::initializer_list<int> thousand = {0x49, 0xF4, 0, 0, 0};
inline const std::initializer_list<int> minus4 = {0xC2, 0, 0, 0, 0};
} // namespace f48
