/*
 * Packs a byte string into little-endian 32-bit words padded with spaces, runs XXTEA in place over
 * the whole word array as a single block, and unpacks the words back into bytes. Keys come from
 * defaultTableKey or parseTableKey. Because of the padding, decipherBytes(encipherBytes(x))
 * returns x followed by up to three spaces unless x's length is a multiple of four.
 * looksEnciphered works on the raw bytes and does not depend on the cipher.
 */
#include "params/xxbtea.h"

#include "params/paramsError.h"

#include <vector>

namespace pyrolog::params {

namespace {
// Added to sum once per round by encode; decode starts from rounds times it and subtracts it each
// round, so both sides must use the same value.
constexpr uint32_t kDelta = 0x9E3779B9u;

// Mixes the neighbours y and z with the running sum and one key word. That word is chosen by the
// low two bits of the position p, XORed with e, so the word used changes with both position and
// round.
inline uint32_t mx(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const TTeaKey& k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

std::vector<uint32_t> toWords(std::string_view bytes) {
    // For 5 bytes this makes 2 words. The three bytes past the input keep the space value, and
    // byte i lands in word i/4 at bit 8*(i%4), so the first byte is the least significant.
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0x20202020u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t& w = words[i / 4];
        const unsigned shift = 8 * (i % 4);
        w = (w & ~(0xFFu << shift)) | (uint32_t(uint8_t(bytes[i])) << shift);
    }
    return words;
}

std::string fromWords(const std::vector<uint32_t>& words) {
    // The output length is always words.size()*4, so any padding spaces become part of the result.
    std::string out(words.size() * 4, '\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char((words[i / 4] >> (8 * (i % 4))) & 0xFF);
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

TTeaKey defaultTableKey() {
    return {0x5079726Fu, 0x6C6F6754u, 0x61626C65u, 0x4B657931u};
}

TTeaKey parseTableKey(std::string_view hex) {
    // Example: for "0x" followed by 32 digits, the first eight digits form key[0]. Each digit is
    // shifted in four bits at a time, so the first digit ends up most significant. Upper- and
    // lower-case digits are both accepted.
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
    if (hex.size() != 32) throw EParamsError("The table key must be 32 hexadecimal digits");
    TTeaKey key{};
    for (size_t i = 0; i < 32; ++i) {
        const int d = hexDigit(hex[i]);
        if (d < 0) throw EParamsError("The table key must be 32 hexadecimal digits");
        key[i / 8] = (key[i / 8] << 4) | uint32_t(d);
    }
    return key;
}

void btea_encode(std::span<uint32_t> v, const TTeaKey& key) {
    const size_t n = v.size();
    if (n < 2) return;
    // Example: n=2 gives 6+26=32 rounds and n=100 gives 6+0=6 rounds, so longer blocks get fewer
    // rounds, never fewer than six.
    unsigned rounds = 6 + 52 / unsigned(n);
    uint32_t sum = 0, z = v[n - 1], y;
    do {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        size_t p;
        for (p = 0; p < n - 1; ++p) {
            y = v[p + 1];
            z = v[p] += mx(y, z, sum, uint32_t(p), e, key);
        }
        y = v[0];
        // After the loop p equals n-1, and the last word wraps around to take v[0] as its y.
        z = v[n - 1] += mx(y, z, sum, uint32_t(p), e, key);
    } while (--rounds);
}

void btea_decode(std::span<uint32_t> v, const TTeaKey& key) {
    const size_t n = v.size();
    if (n < 2) return;
    unsigned rounds = 6 + 52 / unsigned(n);
    // The sum starts at the value encode reached in its final round, and decoding walks the words
    // from last to first.
    uint32_t sum = rounds * kDelta, y = v[0], z;
    do {
        const uint32_t e = (sum >> 2) & 3;
        size_t p;
        for (p = n - 1; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mx(y, z, sum, uint32_t(p), e, key);
        }
        z = v[n - 1];
        // Here p is 0 after the loop, matching the position the first word had during encoding.
        y = v[0] -= mx(y, z, sum, uint32_t(p), e, key);
        sum -= kDelta;
    } while (--rounds);
}

bool looksEnciphered(std::string_view bytes) {
    // Input shorter than 30 bytes is checked in full, so empty input gives false.
    const size_t n = bytes.size() < 30 ? bytes.size() : 30;
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(bytes[i]) & 0x80) return true;
    return false;
}

std::string decipherBytes(std::string_view bytes, const TTeaKey& key) {
    auto words = toWords(bytes);
    btea_decode(words, key);
    return fromWords(words);
}

std::string encipherBytes(std::string_view bytes, const TTeaKey& key) {
    auto words = toWords(bytes);
    btea_encode(words, key);
    return fromWords(words);
}

} // namespace pyrolog::params
