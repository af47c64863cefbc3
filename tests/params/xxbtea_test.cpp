/*
 * Tests the XXTEA helpers: the in-place word cipher against fixed vectors, whole-string
 * enciphering and deciphering, the looksEnciphered guess and key parsing. The string helpers work
 * on 32-bit words, so text is padded with spaces to a multiple of four bytes, and it deciphers
 * with that padding still on.
 */
#include "params/paramsError.h"
#include "params/xxbtea.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pyrolog::params;

// Published XXTEA vectors (64-bit blocks under an all-zero key) and a longer block.
TEST(Xxtea, PublishedVectors) {
    struct Case {
        TTeaKey key;
        std::vector<uint32_t> plain, cipher;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0x00000000, 0x00000000}, {0x053704AB, 0x575D8C80}},
        {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0xE6911910, 0x0C35DCDA}},
    };
    for (const auto& c : cases) {
        auto v = c.plain;
        btea_encode(v, c.key);
        EXPECT_EQ(v, c.cipher);
        btea_decode(v, c.key);
        EXPECT_EQ(v, c.plain);
    }
}

TEST(Xxtea, WholeFileRoundTripPadsWithSpaces) {
    const TTeaKey key = defaultTableKey();
    const std::string text = " 1.00000000000000E+0003  2.50000000000000E-0001\r\n"; // 49 bytes
    const std::string enc = encipherBytes(text, key);
    // 49 bytes round up to 13 words of four, which is 52 bytes, three of them added spaces.
    ASSERT_EQ(enc.size(), 52u);
    EXPECT_NE(enc.substr(0, text.size()), text);
    const std::string dec = decipherBytes(enc, key);
    EXPECT_EQ(dec, text + "   ");
    // Another key gives something else.
    EXPECT_NE(decipherBytes(enc, parseTableKey("000102030405060708090a0b0c0d0e0f")), dec);
}

TEST(Xxtea, EncipheredTestLooksAtFirst30Bytes) {
    std::string s(40, 'a');
    EXPECT_FALSE(looksEnciphered(s));
    // Only the first 30 bytes, indices 0 to 29, are looked at, so 0xB0 counts at index 29 and is
    // ignored at 30.
    s[29] = char(0xB0);
    EXPECT_TRUE(looksEnciphered(s));
    s[29] = 'a';
    s[30] = char(0xB0);
    EXPECT_FALSE(looksEnciphered(s));
    EXPECT_FALSE(looksEnciphered(""));
}

TEST(Xxtea, ParseKey) {
    // A key is 32 hex digits after an optional 0x, taken as four words in order; too few digits or
    // a non-hex digit throw EParamsError.
    EXPECT_EQ(parseTableKey("0x00112233445566778899AABBCCDDEEFF"),
              (TTeaKey{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}));
    EXPECT_THROW(parseTableKey("0011"), EParamsError);
    EXPECT_THROW(parseTableKey("zz112233445566778899AABBCCDDEEFF"), EParamsError);
}
