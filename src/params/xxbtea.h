#pragma once
// Table-file cipher: corrected block TEA (XXTEA) over a whole file as one block.
// Table files and the virtual probe file may arrive enciphered with it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pyrolog::params {

using TTeaKey = std::array<uint32_t, 4>;

// The key files have always been enciphered with. Callers take the key from the configuration
// (which defaults to this value) so that a site can use its own key.
TTeaKey defaultTableKey();

// Parses 32 hexadecimal digits (word 0 first, each word written most significant digit first).
// Raises EParamsError on anything else.
TTeaKey parseTableKey(std::string_view hex);

// In-place XXTEA on n words; blocks of fewer than two words are left as they are.
void btea_encode(std::span<uint32_t> v, const TTeaKey& key);
void btea_decode(std::span<uint32_t> v, const TTeaKey& key);

// A file is taken as enciphered when one of its first 30 bytes has the top bit set.
bool looksEnciphered(std::string_view bytes);

// Whole-file transforms. The bytes are taken as little-endian 32-bit words, the last one padded
// with spaces; the result is always a whole number of words.
std::string decipherBytes(std::string_view bytes, const TTeaKey& key);
std::string encipherBytes(std::string_view bytes, const TTeaKey& key);

} // namespace pyrolog::params
