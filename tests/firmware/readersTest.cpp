// Firmware file readers: S-records, extended Tektronix hex, enciphered sections, file types.
#include "firmware/TekHex.h"
#include "firmware/firmwareError.h"
#include "firmware/firmwareFiles.h"
#include "firmware/s19Reader.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace pyrolog::firmware;
using namespace fwtest;
using pyrolog::test::TempDir;

namespace {

// Returns the FirmwareFileError message, or "(accepted)" when the reader succeeds, so a case that
// should fail prints a readable mismatch; exceptions of any other type pass through.
std::string refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const FirmwareFileError& e) {
        return e.what();
    }
    return "(accepted)";
}

// Parses the text under the name "app.hex", which every error message then carries.
TLoad loadText(const std::string& text) {
    std::istringstream in(text);
    TLoad load;
    load.ReadStream(in, "app.hex");
    return load;
}

// Same as loadText for Tektronix hex, under the name "fw.x00".
TTekHexFile tekText(const std::string& text) {
    std::istringstream in(text);
    return TTekHexFile(in, "fw.x00");
}

// Runs the tool through the shell with all output discarded; exit status 0 means it is installed,
// and the tests that need it skip otherwise.
bool haveSrecCat() {
    return std::system("srec_cat --version > /dev/null 2>&1") == 0;
}

} // namespace

// Byte count 08 is three address bytes, four data bytes and the checksum; 08+00+00+00+12+34+AB+CD
// = 0x1C6, whose low byte C6 complemented gives 39.
TEST(SRecordReader, PlacesS2DataByAddress) {
    // The record of the example: count 08, address 000000, data 12 34 AB CD.
    EXPECT_EQ(srec(2, 0, {0x12, 0x34, 0xAB, 0xCD}), "S208000000"
                                                    "1234ABCD"
                                                    "39\n");
    // The base is the lowest S2 address; in the out-of-order case the data at 0x100 and 0x104
    // leave 0x102 and 0x103 empty, filled with 0xFF.
    struct Case {
        const char* what;
        std::string text;
        uint32_t base;
        std::vector<uint8_t> raw;
    } cases[] = {
        {"one record", srec(2, 0, {0x12, 0x34, 0xAB, 0xCD}), 0, {0x12, 0x34, 0xAB, 0xCD}},
        {"odd byte kept", srec(2, 0x4000, {1, 2, 3}), 0x4000, {1, 2, 3}},
        {"S0, S1, S3 and end records ignored",
         srec(0, 0, {'h'}) + srec(1, 0x10, {9}) + srec(2, 0x100, {5, 6}) + srec(3, 0x20, {8}) +
             srec(8, 0x100, {}),
         0x100,
         {5, 6}},
        {"out of order, gap filled",
         srec(2, 0x104, {7, 8}) + srec(2, 0x100, {1, 2}),
         0x100,
         {1, 2, 0xFF, 0xFF, 7, 8}},
        {"CR LF and blank lines", "\r\n" + srec(2, 0, {1, 2}) + "\r\n", 0, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TLoad load = loadText(c.text);
        EXPECT_EQ(load.base, c.base);
        EXPECT_EQ(load.size, c.raw.size());
        EXPECT_EQ(load.Raw, c.raw);
    }
}

TEST(SRecordReader, RefusesBadFilesNamingFileAndLine) {
    std::string badSum = srec(2, 0, {1, 2});
    // The last character is the newline, so size-2 is the final checksum digit; flipping its low
    // bit spoils the sum.
    badSum[badSum.size() - 2] ^= 1;
    std::string shortLine = srec(2, 0, {1, 2, 3, 4});
    // Removes both checksum digits (size-3 and size-2), leaving the line one byte shorter than its
    // count says.
    shortLine.erase(shortLine.size() - 3, 2);
    // Two 40000-byte halves at addresses 0 and 40000 span 80000 bytes, past 65536.
    std::vector<uint8_t> half(40000, 0x55);
    struct Case {
        const char* what;
        std::string text, message;
    } cases[] = {
        {"bad checksum", srec(2, 0, {1}) + badSum, "app.hex: Bad checksum in line 2"},
        {"non-hex digit", "S2060000001G2345\n", "app.hex: Bad hexadecimal digit in line 1"},
        {"truncated record", shortLine, "app.hex: Incorrect record length in line 1"},
        {"Intel HEX", ":0400000012345678E0\n", "Intel HEX file, not an S-record file (line 1)"},
        {"S1 only", srec(1, 0, {1, 2}) + srec(9, 0, {}), "S1 or S3 records only"},
        {"empty", "", "holds no S2 data records"},
        {"garbage line", srec(2, 0, {1}) + "hello\n", "Not an S-record in line 2"},
        {"overlap", srec(2, 0x10, {1, 2, 3}) + srec(2, 0x12, {4}),
         "Overlapping data at address 0x000012 in line 2"},
        {"larger than 64K", srecFile(0, half, 250) + srecFile(40000, half, 250),
         "Load size exceeds 64K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader runs a second time only to print its message when the check fails.
        EXPECT_NE(refusal([&] { loadText(c.text); }).find(c.message), std::string::npos)
            << refusal([&] { loadText(c.text); });
    }
}

TEST(SRecordReader, ImageMustFitTheCodeMemoryWithoutWrapping) {
    // 0x1000 bytes: from 0xF000 the last byte lands exactly on 0xFFFF; from 0xF001 it would land
    // on 0x10000, beyond the limit.
    const TLoad load = loadText(srecFile(0, std::vector<uint8_t>(0x1000, 1)));
    EXPECT_NO_THROW(load.checkFits(0xF000, 0xFFFF, "app.hex"));
    EXPECT_NE(refusal([&] { load.checkFits(0xF001, 0xFFFF, "app.hex"); }).find("does not fit"),
              std::string::npos);
}

TEST(SRecordReader, AgreesWithSrecCat) {
    if (!haveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
    TempDir dir;
    std::vector<uint8_t> image(3000);
    // The multiply-and-add truncated to a byte gives a varied pattern, so misplaced bytes show.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    // srec_cat verifies every checksum of our file while turning it into binary...
    dir.write("ours.hex", srecFile(0x2000, image, 30));
    // The negative offset moves the data back to address 0, so the binary begins with the first
    // image byte.
    ASSERT_EQ(std::system(("srec_cat " + dir.file("ours.hex") + " -Motorola -offset -0x2000 -o " +
                           dir.file("ours.bin") + " -Binary")
                              .c_str()),
              0);
    EXPECT_EQ(dir.read("ours.bin"), std::string(image.begin(), image.end()));
    // ...and writes S2 records of its own that we read back.
    dir.write("image.bin", std::string(image.begin(), image.end()));
    // Three-byte addresses make srec_cat write S2 records, the only data records the reader
    // accepts.
    ASSERT_EQ(std::system(("srec_cat " + dir.file("image.bin") + " -Binary -offset 0x2000 -o " +
                           dir.file("theirs.hex") + " -Motorola -address-length=3")
                              .c_str()),
              0);
    TLoad load;
    load.ReadFile(dir.file("theirs.hex"));
    EXPECT_EQ(load.base, 0x2000u);
    EXPECT_EQ(load.Raw, image);
}

TEST(TekHexReader, JoinsContinuingRecordsAndSortsSections) {
    const auto a = ramp(4, 0x100), b = ramp(2, 0x200), c = ramp(3, 0x300), d = ramp(2, 0x400);
    // b starts at 0x300004, right after a's four words, and joins a's section; d at 0x300008
    // leaves 0x300006 and 0x300007 empty and starts a new one; c comes first in the file but is
    // sorted last.
    const TTekHexFile f =
        tekText(tekData(0x310000, c) + tekData(0x300000, a) + tekData(0x300004, b) +
                tekData(0x300008, d) + tekRecord('3', "symbols") + tekEnd());
    ASSERT_EQ(f.sections.size(), 3u);
    EXPECT_EQ(f.sections[0].base, 0x300000u);
    EXPECT_EQ(f.sections[0].len, 6u); // a, then b directly after it
    EXPECT_EQ(f.sections[0].mem, (std::vector<uint16_t>{a[0], a[1], a[2], a[3], b[0], b[1]}));
    EXPECT_EQ(f.sections[1].base, 0x300008u); // d after a gap of two words
    EXPECT_EQ(f.sections[2].base, 0x310000u);
    EXPECT_EQ(f.sections[2].mem, c);
    EXPECT_EQ(f.total_bytes, 2u * (4 + 2 + 3 + 2));
    // Four data records, the symbol record and the end record make six.
    EXPECT_EQ(f.records, 6u);
    EXPECT_FALSE(f.is_enctypred());
}

TEST(TekHexReader, RefusesBadRecordsNamingFileAndLine) {
    const std::string good = tekData(0x300000, {1, 2});
    // Replaces one character of the good record; at index 1 a non-hex letter is expected to be
    // reported as a length error.
    auto spoil = [&](size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    std::string noCheck = good;
    // Toggles one digit between '0' and '1', so the record's checksum no longer matches.
    noCheck[5] = noCheck[5] == '0' ? '1' : '0';
    std::string oddChars = good;
    oddChars.erase(oddChars.size() - 2, 1);
    struct Case {
        const char* what;
        std::string text, message;
    } cases[] = {
        {"bad header", good + "X" + good.substr(1), "fw.x00: Bad header found in line 2"},
        {"wrong length", good + good.substr(0, good.size() - 3) + "\n",
         "Incorrect record length in line 2"},
        {"bad checksum", noCheck, "Bad checksum in line 1"},
        {"address length",
         tekRecord('6', "6300000"
                        "0001"),
         "Length of load address not 8 in line 1"},
        {"words split",
         tekRecord('6', "800300000"
                        "000102"),
         "Words split across lines in line 1"},
        {"odd digit count",
         tekRecord('6', "800300000"
                        "00010"),
         "Words split across lines in line 1"},
        {"non-hex data",
         tekRecord('6', "800300000"
                        "00G1"),
         "Bad hexadecimal digit in line 1"},
        {"non-hex length", spoil(1, 'Z'), "Incorrect record length in line 1"},
        {"record inside a section", good + tekData(0x300001, {7}),
         "Overlapping data at address 0x00300001 in line 2"},
        {"record running into a later section",
         tekData(0x300004, {1}) + tekData(0x300002, {1, 2, 3}),
         "Overlapping data at address 0x00300002 in line 2"},
        {"record past the address range", tekData(0xFFFFFFFF, {1, 2}),
         "Section beyond the address range in line 1"},
        // A section that ends at 2^32 still holds its words.
        {"record inside a section at the top",
         tekData(0xFFFFFFFE, {1, 2}) + tekData(0xFFFFFFFF, {9}),
         "Overlapping data at address 0xFFFFFFFF in line 2"},
        {"no data", tekEnd(), "holds no data records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = refusal([&] { tekText(c.text); });
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
}

TEST(TekHexReader, AgreesWithSrecCat) {
    if (!haveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
    TempDir dir;
    // Eight bytes read as four big-endian words: 12 34 becomes 0x1234.
    const std::string bytes("\x12\x34\xAB\xCD\x00\x01\x55\xAA", 8);
    dir.write("w.bin", bytes);
    ASSERT_EQ(std::system(("srec_cat " + dir.file("w.bin") + " -Binary -offset 0x300000 -o " +
                           dir.file("w.x00") + " -Tektronix_Extended")
                              .c_str()),
              0);
    const TTekHexFile f(dir.file("w.x00"));
    ASSERT_EQ(f.sections.size(), 1u);
    EXPECT_EQ(f.sections[0].base, 0x300000u);
    EXPECT_EQ(f.sections[0].mem, (std::vector<uint16_t>{0x1234, 0xABCD, 0x0001, 0x55AA}));
    // Our records pass srec_cat's checksum verification too.
    dir.write("ours.x00", tekData(0x300000, {0x1234, 0xABCD}) + tekEnd());
    // Our two records must pass srec_cat's checks and come out as the four bytes 12 34 AB CD.
    EXPECT_EQ(std::system(("srec_cat " + dir.file("ours.x00") +
                           " -Tektronix_Extended -offset -0x300000 -o " + dir.file("ours.bin") +
                           " -Binary")
                              .c_str()),
              0);
    EXPECT_EQ(dir.read("ours.bin"), std::string("\x12\x34\xAB\xCD"));
}

TEST(EncryptedFileReader, KeepsSectionsInFileOrder) {
    TempDir dir;
    // Unlike the Tektronix reader, sections stay in file order; total_bytes counts 3 words at 2
    // bytes each.
    dir.write("fw.xx0", encSection(0x310000, {0xBEEF, 0x0102}) + encSection(0x300000, {0x0A0B}));
    const TEncryptedFile f(dir.file("fw.xx0"));
    ASSERT_EQ(f.sections.size(), 2u);
    EXPECT_EQ(f.sections[0].base, 0x310000u);
    EXPECT_EQ(f.sections[0].mem, (std::vector<uint16_t>{0xBEEF, 0x0102}));
    EXPECT_EQ(f.sections[1].base, 0x300000u);
    EXPECT_EQ(f.total_bytes, 6u);
    EXPECT_TRUE(f.is_enctypred());
}

TEST(EncryptedFileReader, RefusesBrokenFiles) {
    TempDir dir;
    // The expected offsets show five bytes before each section's words: three words end at offset
    // 11, two at offset 9.
    const std::string one = encSection(0x300000, {1, 2, 3});
    struct Case {
        const char* what;
        std::string bytes, message;
    } cases[] = {
        {"zero count", one + encSection(0x310000, {}),
         "Zero-length section detected in encrypted file at offset 11"},
        {"truncated header", one + std::string("\x00\x00\x31", 3),
         "Truncated section header at offset 11"},
        {"truncated payload", one.substr(0, one.size() - 1), "Truncated section at offset 0"},
        {"overlap", one + encSection(0x300002, {9}), "Overlapping data at address 0x00300002"},
        {"past the address range", encSection(0xFFFFFFFE, {1, 2, 3}),
         "Section beyond the address range at offset 0"},
        {"overlap at the top", encSection(0xFFFFFFFE, {1, 2}) + encSection(0xFFFFFFFF, {9}),
         "Overlapping data at address 0xFFFFFFFF at offset 9"},
        {"empty", "", "The file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("bad.xx0", c.bytes);
        const std::string got = refusal([&] { TEncryptedFile f(dir.file("bad.xx0")); });
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
        // Every message starts with the file's path.
        EXPECT_EQ(got.rfind(dir.file("bad.xx0"), 0), 0u) << got;
    }
    EXPECT_NE(refusal([&] {
                  TEncryptedFile f(dir.file("missing.xx0"));
              }).find("Unable to open code file"),
              std::string::npos);
    // Devices, folders and huge files are refused before reading.
    std::filesystem::create_directory(dir.path() / "folder.xx0");
    dir.write("huge.x00", "");
    std::filesystem::resize_file(dir.file("huge.x00"), 17u << 20);
    EXPECT_EQ(refusal([] { TEncryptedFile f("/dev/zero"); }),
              "/dev/zero: The file is a device, not a regular file");
    EXPECT_EQ(refusal([&] { TEncryptedFile f(dir.file("folder.xx0")); }),
              dir.file("folder.xx0") + ": The file is a folder, not a regular file");
    EXPECT_EQ(refusal([&] { TTekHexFile f(dir.file("huge.x00")); }),
              dir.file("huge.x00") + ": The file is 17 MB; a Tektronix hex firmware file is at "
                                     "most 4.0 MB");
}

TEST(FirmwareFileType, WholeExtensionsCompareCaseInsensitively) {
    // Extensions are given as a ';'-separated list; only the final extension of the last path
    // component counts, matched whole and without regard to case.
    struct Case {
        const char* name;
        const char* extensions;
        bool accepted;
    } cases[] = {
        {"fw.x00", ".x00;*.xx0", true},  {"FW.XX0", ".x00;*.xx0", true},
        {"fw.X", ".x00;*.xx0", false},   {"fw.H", ".hex", false},
        {"fw", ".x00;*.xx0", false},     {"dir.x00/fw", ".x00;*.xx0", false},
        {"app.HEX", ".hex", true},       {"fw.x001", ".x00;*.xx0", false},
        {"fw.hex", ".x00;*.xx0", false}, {"a.b.xx0", ".x00;*.xx0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extensionAccepted(c.name, c.extensions), c.accepted) << c.name;

    // The last extension here is ".bak", so the earlier ".X00" does not make it a firmware file.
    EXPECT_NE(refusal([] { openSectionFile("fw.X00.bak"); }).find("Not a firmware section file"),
              std::string::npos);
}
