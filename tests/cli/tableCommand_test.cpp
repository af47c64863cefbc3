// Runs the built pyrolog-cli binary as service staff would.

#include "params/xxbtea.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace pyrolog::params;

namespace {

// code stays -1 when popen fails or the child does not exit normally; out holds stdout and stderr
// merged.
struct Result {
    int code = -1;
    std::string out;
};

Result run(const std::string& args) {
    // PYROLOG_CLI is the binary's path, quoted for the shell. 2>&1 merges stderr so every
    // assertion searches one stream.
    const std::string cmd = std::string("'") + PYROLOG_CLI + "' " + args + " 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    // pclose returns a wait status; only a normal exit yields its code, and death by a signal
    // counts as -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A unique folder under the system temp folder, named from two random_device draws, is removed
// recursively on destruction with errors ignored.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() /
               ("pyrolog-cli-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Bytes are written only when non-empty, so file("x") just names a path. The result is
    // single-quoted so it can be pasted into run's shell command line.
    std::string file(const std::string& name, const std::string& bytes = {}) const {
        const auto p = path / name;
        if (!bytes.empty()) std::ofstream(p, std::ios::binary) << bytes;
        return "'" + p.string() + "'";
    }
    // Reads the whole file as binary; a missing file reads as an empty string.
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Three CRLF rows of X and value with 300 before 200, so show reports they are not in ascending X
// order.
const char* kTable = "100 0.5\r\n300 0.7\r\n200 0.6\r\n";

} // namespace

TEST(CliTable, HelpAndUsageErrors) {
    auto r = run("--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("table"), std::string::npos);
    // Usage errors exit with 2: no command, an unknown command, show without a file, and a key
    // that is not 32 hex digits. Failures on real input exit with 1.
    EXPECT_EQ(run("").code, 2);
    r = run("frobnicate");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("unknown command 'frobnicate'"), std::string::npos);
    EXPECT_EQ(run("table show").code, 2);
    r = run("table show x --key 12");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("32 hexadecimal digits"), std::string::npos);
    EXPECT_EQ(run("help table").code, 0);
}

TEST(CliTable, ShowPlainAndEnciphered) {
    TempDir d;
    const auto plain = d.file("plain.txt", kTable);
    auto r = run("table show " + plain);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Form: plain"), std::string::npos);
    EXPECT_NE(r.out.find("Rows: 3"), std::string::npos);
    // The "200 0.6" row is printed in exponent form with 14 decimals and a four-digit exponent.
    EXPECT_NE(r.out.find(" 2.00000000000000E+0002  6.00000000000000E-0001"), std::string::npos);
    EXPECT_NE(r.out.find("not in ascending X order"), std::string::npos);

    const std::string key = "00112233445566778899aabbccddeeff";
    r = run("table encipher " + plain + " " + d.file("enc.bin") + " --key " + key);
    ASSERT_EQ(r.code, 0) << r.out;
    // The command's output must equal the library's encipherBytes with the parsed key, so the CLI
    // adds no framing of its own.
    EXPECT_EQ(d.read("enc.bin"), encipherBytes(kTable, parseTableKey(key)));
    EXPECT_EQ(r.out.find(key), std::string::npos); // the key is never echoed
    r = run("table show " + d.file("enc.bin") + " --key " + key);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Form: enciphered"), std::string::npos);
    // Wrong key: a clear error, not garbage rows.
    r = run("table show " + d.file("enc.bin"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("another key"), std::string::npos);

    // The --key=value form is accepted as well as a separate argument.
    r = run("table decipher " + d.file("enc.bin") + " " + d.file("dec.txt") + " --key=" + key);
    ASSERT_EQ(r.code, 0) << r.out;
    // Only a prefix of kTable's length is compared, so trailing bytes after the table are
    // tolerated.
    EXPECT_EQ(d.read("dec.txt").substr(0, std::string(kTable).size()), kTable);
    // Refusals that write nothing.
    EXPECT_EQ(run("table decipher " + plain + " " + d.file("x.txt")).code, 1);
    EXPECT_EQ(run("table encipher " + d.file("enc.bin") + " " + d.file("x.txt")).code, 1);
    EXPECT_EQ(run("table decipher " + d.file("enc.bin") + " " + d.file("x.txt")).code, 1);
    EXPECT_FALSE(fs::exists(d.path / "x.txt"));
}

TEST(CliTable, ShowReportsDuplicatesAndBadNumbers) {
    TempDir d;
    // X = 5 appears twice, which makes one group of duplicates.
    auto r = run("table show " + d.file("dup.txt", "0 1\n5 2\n5 4\n7 8\n"));
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("duplicates (1 groups)"), std::string::npos);
    EXPECT_NE(r.out.find("out of range values"), std::string::npos);
    r = run("table show " + d.file("bad.txt", "1 2\n3 4.4.4\n"));
    EXPECT_EQ(r.code, 1);
    // Parse errors name the 1-based line and the offending token.
    EXPECT_NE(r.out.find("line 2: '4.4.4' is not a valid floating point value"), std::string::npos);
    EXPECT_EQ(run("table show " + d.file("missing.txt")).code, 1);
}

// A malformed [Global] TableKey matters only where a key is needed: not with --key, not for a
// plain file; an enciphered file without --key is refused naming the key and its file.
TEST(CliTable, MalformedConfiguredKeyMattersOnlyWhereAKeyIsNeeded) {
    TempDir home;
    // The prb.ini in the folder that PYROLOG_HOME points to carries a TableKey that cannot be
    // parsed.
    home.file("prb.ini", "[Global]\nTableKey=not-a-key\n");
    // setenv changes this whole test process, and every child run inherits it, so the old value is
    // put back at the end. No ASSERT can skip that restore.
    const char* old = std::getenv("PYROLOG_HOME");
    const std::string saved = old ? old : "";
    setenv("PYROLOG_HOME", home.path.c_str(), 1);
    const std::string key = "00112233445566778899aabbccddeeff";
    const auto plain = home.file("plain.txt", kTable);
    auto r = run("table encipher " + plain + " " + home.file("enc.bin") + " --key " + key);
    EXPECT_EQ(r.code, 0) << r.out;
    r = run("table show " + home.file("enc.bin") + " --key=" + key);
    EXPECT_EQ(r.code, 0) << r.out;
    r = run("table show " + plain);
    EXPECT_EQ(r.code, 0) << r.out;
    // The plain file shows normally, because the bad key is never consulted.
    EXPECT_NE(r.out.find("Form: plain\nRows: 3\n"), std::string::npos) << r.out;
    r = run("table show " + home.file("enc.bin"));
    EXPECT_EQ(r.code, 1);
    // Only here is the configured key needed, so the error names the setting and its file.
    EXPECT_NE(r.out.find("[Global] TableKey"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("prb.ini"), std::string::npos) << r.out;
    if (old)
        setenv("PYROLOG_HOME", saved.c_str(), 1);
    else
        unsetenv("PYROLOG_HOME");
}

TEST(CliTable, ShortTablesEncipherSoThatTheyReadBack) {
    TempDir d;
    // One row with CRLF and one with no line end. Neither command gets --key, so both use the same
    // key, and each table must read back as one row.
    for (const char* text : {"8 1\r\n", "1 2"}) {
        SCOPED_TRACE(text);
        auto r = run("table encipher " + d.file("short.txt", text) + " " + d.file("s.enc"));
        ASSERT_EQ(r.code, 0) << r.out;
        r = run("table show " + d.file("s.enc"));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Form: enciphered"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Rows: 1"), std::string::npos) << r.out;
    }
    // A character device is refused by its type, with exit 1.
    auto r = run("table show /dev/zero");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("/dev/zero is a device, not a regular file"), std::string::npos) << r.out;
}
