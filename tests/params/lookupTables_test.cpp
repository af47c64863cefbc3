/*
 * Tests the lookup table classes: interpolation inside the rows, what each lookup does outside
 * them, on empty, one-row, NaN and duplicate input, and how subclasses hold or cap end values. It
 * also covers parsing and formatting of table text, saving and reading plain and enciphered files,
 * and refusal of bad files. The fill helper and TempDir are shared by these tests.
 */
#include "params/lookupTables.h"
#include "support/commaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

using namespace pyrolog::params;
namespace fs = std::filesystem;

namespace {

// Rows go through add in the order given, then calcSlopes runs; the lookups below read the slopes,
// so fill must finish before any lookup.
template <typename T = TLookupTable>
void fill(T& t, std::initializer_list<std::pair<double, double>> rows) {
    for (auto [x, y] : rows)
        t.add(x, y);
    t.calcSlopes();
}

// The name joins two random_device draws so runs at the same time do not share a directory.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() /
               ("pyrolog-params-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        const auto p = path / name;
        // Binary mode keeps "\r\n" and any raw bytes exactly as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

} // namespace

TEST(LookupTable, ForwardLookups) {
    TLookupTable t("t");
    fill(t, {{100, 1}, {200, 3}});
    EXPECT_DOUBLE_EQ(t.LookUpCore(150), 2);
    // Only LookUpCore throws outside the rows; the other lookups clamp or extrapolate.
    EXPECT_THROW(t.LookUpCore(250), LookupTableRangeError);
    struct Case {
        double x, res;
        int flags;
    };
    // By these cases the flags are 1 below the first X, 2 above the last, 4 exactly at the first,
    // 8 exactly at the last and 0 inside; outside the rows the result is clamped to the end Y.
    for (const Case& c :
         {Case{250, 3, 2}, Case{200, 3, 8}, Case{100, 1, 4}, Case{50, 1, 1}, Case{150, 2, 0}}) {
        const auto r = t.LookUpBounded(c.x);
        EXPECT_DOUBLE_EQ(r.res, c.res) << c.x;
        EXPECT_EQ(r.flags, c.flags) << c.x;
    }
    // The end slope is 0.02, so 250 gives 3 + 50 * 0.02 = 4 and 50 gives 1 - 1 = 0.
    EXPECT_DOUBLE_EQ(t.LookUpUnBounded(250), 4);
    EXPECT_DOUBLE_EQ(t.LookUpUnBounded(50), 0);
    EXPECT_DOUBLE_EQ(t.LookUp(250), 4);
}

TEST(LookupTable, EmptyAndOneRow) {
    TLookupTable t("Named");
    EXPECT_THROW(
        try { t.LookUpCore(1); } catch (const LookupTableEmpty& e) {
            EXPECT_STREQ(e.what(), "LookUpCore Table Empty: Named");
            throw;
        },
        LookupTableEmpty);
    // An empty table gives 1.0 from these lookups instead of throwing.
    EXPECT_EQ(t.LookUpBounded(1).res, 1.0);
    EXPECT_EQ(t.LookUpUnBounded(1), 1.0);
    EXPECT_EQ(t.ReverseLookUp(1), 1.0);
    // With one row every X reads that row's Y, and a reverse lookup gives its X.
    t.add(5, 7);
    EXPECT_EQ(t.LookUpCore(100), 7);
    EXPECT_EQ(t.LookUpBounded(6).flags, 2); // above the only X counts as above the last
    EXPECT_EQ(t.ReverseLookUp(0), 5);
}

TEST(LookupTable, NaNGivesNaNNotAnEndValue) {
    TLookupTable t("t");
    fill(t, {{100, 1}, {200, 3}});
    // A NaN input carries through as NaN with no flags, instead of matching a comparison and
    // returning an end value.
    const auto r = t.LookUpBounded(NAN);
    EXPECT_TRUE(std::isnan(r.res));
    EXPECT_EQ(r.flags, 0);
    EXPECT_TRUE(std::isnan(t.LookUpCore(NAN)));
    EXPECT_TRUE(std::isnan(t.LookUpUnBounded(NAN)));
}

TEST(LookupTable, ReverseLookups) {
    TLookupTable up("up"), down("down");
    fill(up, {{100, 1}, {200, 3}});
    fill(down, {{100, 3}, {200, 1}});
    // Y 2.5 lies three quarters of the way from 1 to 3, so X = 100 + 75 = 175; 4 and 0 extrapolate
    // to 250 and 50.
    EXPECT_DOUBLE_EQ(up.ReverseLookUp(2.5), 175);
    EXPECT_DOUBLE_EQ(up.ReverseLookUp(4), 250);
    EXPECT_DOUBLE_EQ(up.ReverseLookUp(0), 50);
    EXPECT_DOUBLE_EQ(down.ReverseLookUp(2), 150);
    TLookupTable longer("l");
    fill(longer, {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
    // Steps of 0.25 are exact in binary, so reverse lookups are checked for exact equality across
    // every segment and at each row.
    for (double x = 1; x <= 5; x += 0.25)
        EXPECT_DOUBLE_EQ(longer.ReverseLookUp(x * 10), x);
}

TEST(LookupTable, TransferTableHoldAndExtrapolate) {
    TTransferTable t("tf");
    fill(t, {{100, 110}, {200, 205}});
    // With hold set, the offset Y - X of the nearer end is kept outside the rows: 50 + 10 = 60 and
    // 300 + 5 = 305. Inside, 150 interpolates to 157.5; without hold, X outside the rows comes
    // back unchanged.
    t.hold = true;
    EXPECT_DOUBLE_EQ(t.LookUp(50), 60);
    EXPECT_DOUBLE_EQ(t.LookUp(300), 305);
    EXPECT_DOUBLE_EQ(t.ReverseLookUp(60), 50);
    EXPECT_DOUBLE_EQ(t.ReverseLookUp(305), 300);
    EXPECT_DOUBLE_EQ(t.LookUp(150), 157.5);
    t.hold = false;
    EXPECT_DOUBLE_EQ(t.LookUp(300), 300);
    TTransferTable one;
    fill(one, {{100, 110}});
    // One row applies its offset of 10 everywhere, and an empty table returns its input.
    EXPECT_DOUBLE_EQ(one.LookUp(20), 30);
    EXPECT_DOUBLE_EQ(one.ReverseLookUp(30), 20);
    TTransferTable none;
    EXPECT_EQ(none.LookUp(42), 42);
    EXPECT_EQ(none.ReverseLookUp(42), 42);
}

TEST(LookupTable, EmissivityCapsAndHolds) {
    TEmissivityTable high, low;
    fill(high, {{100, 0.5}, {200, 1.2}});
    fill(low, {{100, 0.5}, {200, 0.1}});
    // Extrapolating to 300 gives 1.9 and -0.3; the unbounded lookup caps these to 1.0 and 0.0001,
    // while LookUp holds the end Y of 0.1.
    EXPECT_DOUBLE_EQ(high.LookUpUnBounded(300), 1.0);
    EXPECT_DOUBLE_EQ(low.LookUpUnBounded(300), 0.0001);
    EXPECT_DOUBLE_EQ(low.LookUpUnBoundedUnCapped(300), -0.3);
    EXPECT_DOUBLE_EQ(low.LookUp(300), 0.1);
    TAveragingTable avg;
    fill(avg, {{100, 10}, {200, 20}});
    EXPECT_DOUBLE_EQ(avg.LookUp(1000), 20);
}

TEST(LookupTable, I2TMax10k) {
    TI2TTable t("I2T");
    fill(t, {{1e-9, 300}, {1e-6, 1200}});
    // At the last X the flag selects 10000 or the table's 1200; beyond the rows the flag gives
    // 10000, and below them LookUp holds the first Y.
    EXPECT_EQ(t.LookUpMax10k(1e-6, true), 10000);
    EXPECT_EQ(t.LookUpMax10k(1e-6, false), 1200);
    EXPECT_EQ(t.LookUpMax10k(1e-3, true), 10000);
    EXPECT_EQ(t.LookUp(1e-12), 300);
}

TEST(LookupTable, ValidateDeletesAndMerges) {
    std::vector<std::pair<std::string, std::string>> seen;
    // The hook is cleared after validation so no later warning writes into seen once it is out of
    // scope.
    setTableWarningHook(
        [&](const std::string& w, const std::string& f) { seen.emplace_back(w, f); });
    TLookupTable t("t");
    for (auto [x, y] : {std::pair{0.0, 1.0}, {5.0, 2.0}, {5.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}})
        t.add(x, y);
    t.add(NAN, 3.0);
    // Rows at X = 0 and X = NaN are both dropped as out of range, and the three rows at X = 5
    // become one with the mean Y of 4.
    const auto warnings = t.ValidateData("file.txt");
    setTableWarningHook(nullptr);
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.Get(0).X, 5);
    EXPECT_EQ(t.Get(0).Y, 4);
    EXPECT_EQ(t.Get(1).X, 7);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Some Table rows (2) contain out of range values and have been deleted");
    EXPECT_EQ(warnings[1], "Some consecutive current table entries are duplicates (1 groups) and "
                           "(2) entries have been removed.");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].second, "file.txt");
}

TEST(LookupTable, DuplicateXNeverReachesALookup) {
    // Built by code, duplicates at the ends make the unbounded lookup divide by zero...
    TLookupTable raw("raw");
    // A repeated first X makes the end segment zero wide, so extrapolating below it throws a
    // divide error.
    fill(raw, {{1, 1}, {1, 2}, {2, 3}});
    EXPECT_THROW(raw.LookUpUnBounded(0.5), LookupTableDivideError);
    // ...so every reader merges them when it fills a table.
    TLookupTable t("t");
    // assignRows sorts the rows and merges equal X into their mean Y, 1.5; the slope to (2, 3) is
    // then 1.5, so 0.5 gives 1.5 - 0.75 = 0.75.
    t.assignRows({{2, 3, 0}, {1, 1, 0}, {1, 2, 0}});
    ASSERT_EQ(t.Count(), 2);
    EXPECT_DOUBLE_EQ(t.Get(0).Y, 1.5);
    EXPECT_DOUBLE_EQ(t.LookUpUnBounded(0.5), 0.75);
}

TEST(LookupTable, SlopesUseSinglePrecisionDx) {
    TLookupTable t;
    fill(t, {{0.1, 0}, {0.3, 1}});
    // The slope is 1 over dx rounded to float, which is near but not equal to 5; the last row
    // reuses the slope before it.
    EXPECT_EQ(t.Get(0).slope, 1.0 / double(float(0.3 - 0.1)));
    EXPECT_NE(t.Get(0).slope, 5.0);
    EXPECT_NEAR(t.Get(0).slope, 5.0, 1e-6);
    EXPECT_EQ(t.Get(1).slope, t.Get(0).slope);
    EXPECT_DOUBLE_EQ(t.LookUpCore(0.2), 0.5);
}

TEST(LookupTable, AddKeepsOrderAndCopyIsSame) {
    TTransferTable a("a");
    a.add(3, 30);
    a.add(1, 10);
    a.add(2, 20);
    // add keeps rows sorted by X and places an equal X after the rows already there.
    a.add(2, 21); // after the existing row of the same X
    ASSERT_EQ(a.Count(), 4);
    EXPECT_EQ(a.Get(1).Y, 20);
    EXPECT_EQ(a.Get(2).Y, 21);
    TLookupTable b("b");
    // Copy keeps the destination's own name, sets both temp flags, and leaves a table that
    // compares as the same; a change of 2e-9 in X is enough to make IsSameAs false.
    a.Copy(b);
    EXPECT_EQ(b.name, "b");
    EXPECT_TRUE(b.xtemp && b.ytemp);
    EXPECT_TRUE(a.IsSameAs(b));
    b.Put(0, {1 + 2e-9, 10, 0});
    EXPECT_FALSE(a.IsSameAs(b));
}

TEST(TableFile, ParsesLinesAsTheProbeToolsWriteThem) {
    // Text after the two numbers is ignored, a comma is accepted as the decimal mark, and signs
    // and exponents parse; lines without two leading numbers add no row, and the count of ignored
    // lines comes to 2.
    const auto p = parseTableText("  12.5\t0.93 other text\r\n"
                                  "x 1 2\r\n"
                                  "\r\n"
                                  "1,5 2,25\r\n" // written under a comma locale
                                  "-1e-3 +4E2\n"
                                  "7\n", // one number only
                                  "f");
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[0].X, 12.5);
    EXPECT_EQ(p.rows[0].Y, 0.93);
    EXPECT_EQ(p.rows[1].X, 1.5);
    EXPECT_EQ(p.rows[1].Y, 2.25);
    EXPECT_EQ(p.rows[2].X, -1e-3);
    EXPECT_EQ(p.rows[2].Y, 400);
    EXPECT_EQ(p.ignoredLines, 2);
    try {
        // A malformed number throws with the file name and the line number counted from 1.
        parseTableText("1 2\n1.2.3 4\n", "bad.txt");
        FAIL();
    } catch (const EParamsError& e) {
        EXPECT_STREQ(e.what(), "bad.txt, line 2: '1.2.3' is not a valid floating point value");
    }
}

TEST(TableFile, NumberFormat) {
    // Every number takes 23 characters: a sign or space, 15 significant digits and a signed
    // four-digit exponent.
    EXPECT_EQ(formatTableNumber(1000), " 1.00000000000000E+0003");
    EXPECT_EQ(formatTableNumber(-0.25), "-2.50000000000000E-0001");
    EXPECT_EQ(formatTableNumber(0), " 0.00000000000000E+0000");
    EXPECT_EQ(formatTableNumber(1e-12).size(), 23u);
    pyrolog::test::CommaLocale comma;
    // The test skips when the comma locale cannot be set; otherwise it checks that output still
    // uses '.' and that parsing takes either mark.
    if (!comma.active()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    EXPECT_EQ(formatTableNumber(-0.25), "-2.50000000000000E-0001") << "\".\" whatever the locale";
    EXPECT_EQ(parseTableText("1,5 2.25\r\n", "t").rows.at(0).X, 1.5);
}

TEST(TableFile, SaveAndReadPlainAndEnciphered) {
    TempDir dir;
    TTransferTable t("tf");
    fill(t, {{100, 110.5}, {200, 205.25}, {1e-7, -3}});
    const auto plain = (dir.path / "t.txt").string();
    // The rows are written sorted by X with "\r\n" endings, so the first line, two 23-character
    // fields and a space, is 49 bytes.
    t.save(plain);
    std::ifstream in(plain, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.substr(0, 49), " 1.00000000000000E-0007 -3.00000000000000E+0000\r\n");

    TTransferTable back("back");
    back.ReadFromFile(plain, defaultTableKey());
    EXPECT_TRUE(back.IsSameAs(t));

    // The key is parsed from 32 hex digits.
    const TTeaKey key = parseTableKey("0102030405060708090a0b0c0d0e0f10");
    const auto enc = dir.file("t.enc", encipherBytes(bytes, key));
    TTransferTable fromEnc("e");
    fromEnc.ReadFromFile(enc, key);
    EXPECT_TRUE(fromEnc.IsSameAs(t));
    EXPECT_TRUE(loadTableText(enc, key).enciphered);
    // Nothing but the two files: deciphering left no scratch file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
    // The wrong key gives a clear error and leaves the table as it was.
    EXPECT_THROW(fromEnc.ReadFromFile(enc, defaultTableKey()), EParamsError);
    EXPECT_TRUE(fromEnc.IsSameAs(t));
}

TEST(TableFile, PlainFileWithDegreeSignStaysPlain) {
    TempDir dir;
    // A non-ASCII byte in a comment line does not make the file read as enciphered, and the two
    // rows still load.
    const auto f = dir.file("deg.txt", "# emissivity against \xB0"
                                       "C\r\n100 0.5\r\n200 0.7\r\n");
    const auto text = loadTableText(f, defaultTableKey());
    EXPECT_FALSE(text.enciphered);
    TEmissivityTable t;
    t.ReadFromFile(f, defaultTableKey());
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.Get(1).Y, 0.7);
}

TEST(TableFile, BadFilesLeaveTheTableAlone) {
    TempDir dir;
    TI2TTable t("I2T");
    fill(t, {{1e-9, 300}, {1e-6, 1200}});
    EXPECT_THROW(t.ReadFromFile((dir.path / "missing.txt").string(), defaultTableKey()),
                 EParamsError);
    EXPECT_THROW(t.ReadFromFile(dir.file("junk.txt", "hello\nworld\n"), defaultTableKey()),
                 EParamsError);
    // Neither a device nor a file far larger than any table is read.
    const std::string big = dir.file("big.txt", "");
    // The sparse 3 MiB file is refused by size before its bytes are read.
    std::filesystem::resize_file(big, 3u << 20);
    const std::pair<std::string, std::string> refused[] = {
        {"/dev/zero", "The file /dev/zero is a device, not a regular file"},
        {big, "The file " + big + " is 3.0 MB; a table file is at most 1.0 MB"}};
    for (const auto& [path, message] : refused) {
        try {
            t.ReadFromFile(path, defaultTableKey());
            ADD_FAILURE() << path;
        } catch (const EParamsError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(t.ReadFromFile(dir.file("bad.txt", "1e-9 300\n1e-6 12.0.0\n"), defaultTableKey()),
                 EParamsError);
    // None of the failed reads changed the table.
    EXPECT_EQ(t.Count(), 2);
    // An I2T file is cleaned up as it is read: zero current deleted, duplicates merged.
    t.ReadFromFile(dir.file("i2t.txt", "0 0\n1e-9 300\n1e-9 310\n1e-6 1200\n"), defaultTableKey());
    ASSERT_EQ(t.Count(), 2);
    EXPECT_DOUBLE_EQ(t.Get(0).Y, 305);
    // An empty file is an empty table.
    t.ReadFromFile(dir.file("empty.txt", ""), defaultTableKey());
    EXPECT_EQ(t.Count(), 0);
}

namespace {
// Reduces a decoded text to its parsed pairs so plain and deciphered forms can be compared row by
// row.
std::vector<std::pair<double, double>> rowsOf(const TTableText& t) {
    std::vector<std::pair<double, double>> out;
    for (const auto& r : parseTableText(t.text, "t").rows)
        out.emplace_back(r.X, r.Y);
    return out;
}
} // namespace

// Whatever a table text holds, its enciphered form reads back as enciphered and as the same rows.
TEST(TableFile, EncipheringAndDetectionAgreeForEveryTable) {
    // A fixed seed keeps the 400 generated texts the same on every run.
    std::mt19937 rng(20);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<std::string> texts = {"", "1 2", "8 1", "8 1\r\n", "\r\n", "  \t\r\n"};
    for (int i = 0; i < 400; ++i) {
        std::string t;
        const int rows = pick(9);
        for (int r = 0; r < rows; ++r) {
            // X is an integer scaled by a power of two from 2^-10 to 2^9, so magnitudes vary
            // widely; Y is a multiple of one seventh.
            const double x = std::ldexp(double(rng() % 100000), pick(20) - 10);
            const double y = double(int(rng() % 20000) - 10000) / 7;
            char buf[80];
            switch (pick(3)) {
            case 0:
                t += formatTableNumber(x) + " " + formatTableNumber(y);
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "%g\t%g", x, y);
                t += buf;
                break;
            default:
                std::snprintf(buf, sizeof buf, "%d %d", pick(10), pick(3));
                t += buf;
            }
            t += pick(2) ? "\r\n" : "\n";
        }
        texts.push_back(t);
    }
    for (const TTeaKey& key :
         {defaultTableKey(), parseTableKey("0102030405060708090a0b0c0d0e0f10")})
        for (const std::string& plain : texts) {
            SCOPED_TRACE(plain);
            // Each text, enciphered with either key, must be detected as enciphered and decode to
            // the same rows as the plain text.
            const std::string cipher = encipherTableText(plain, key, "t");
            EXPECT_TRUE(looksEnciphered(cipher));
            const TTableText back = decodeTableBytes(cipher, key, "t");
            EXPECT_TRUE(back.enciphered);
            EXPECT_EQ(rowsOf(back), rowsOf(decodeTableBytes(plain, key, "t")));
        }
    // Text that already reads as an enciphered table is not enciphered twice.
    const std::string once = encipherTableText("100 0.5\r\n", defaultTableKey(), "t");
    // Enciphering text that already reads as enciphered throws instead of wrapping it twice.
    EXPECT_THROW(encipherTableText(once, defaultTableKey(), "t"), EParamsError);
    // Nor is text that is no table (the reader would refuse it plain as well).
    for (const char* junk : {"1", "12", "hello\r\n"})
        EXPECT_THROW(encipherTableText(junk, defaultTableKey(), "t"), EParamsError) << junk;
}
