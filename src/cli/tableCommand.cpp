/*
 * Implements the table subcommands. parseArgs splits the words into positional ones and an
 * optional key, and runTableCommand dispatches on the first positional word to show or transform.
 * Args::key reads prb.ini only when a key is actually needed, so a malformed TableKey blocks only
 * the enciphered cases. show decodes, parses and validates a file and prints its rows with a
 * verdict. transform enciphers or deciphers and writes OUT only after every check has passed.
 */
#include "cli/tableCommand.h"

#include "core/prbConfig.h"

#include "cli/cliCommand.h"
#include "params/lookupTables.h"
#include "params/xxbtea.h"

#include <algorithm>
#include <optional>
#include <ostream>

namespace pyrolog::cli {

using namespace pyrolog::params;

void tableHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli table show FILE [--key HEX]\n"
           "       pyrolog-cli table encipher IN OUT [--key HEX]\n"
           "       pyrolog-cli table decipher IN OUT [--key HEX]\n\n"
           "show      print the rows of a lookup-table file, plain or enciphered, as the program\n"
           "          reads them, and whether the table is valid\n"
           "encipher  encipher a plain file with the table-file cipher\n"
           "decipher  decipher an enciphered file\n\n"
           "--key HEX the table-file key as 32 hexadecimal digits; without it [Global] TableKey "
           "of\n"
           "          prb.ini, or the built-in key when that is not set\n";
}

namespace {

struct Args {
    std::vector<std::string> positional;
    std::optional<TTeaKey> givenKey; // --key
    // The key to use: --key, else the configured one, looked at only when a key is needed.
    TTeaKey key() const;
};

// The key of the table files: [Global] TableKey in prb.ini (32 hexadecimal digits) when an
// installation uses its own, else the built-in one.
TTeaKey configuredKey() {
    // An empty or absent TableKey selects the built-in key.
    const std::string hex = core::config().readString("Global", "TableKey", "");
    try {
        return hex.empty() ? defaultTableKey() : parseTableKey(hex);
    } catch (const EParamsError& e) {
        // Reported as a runtime error that names the ini file, not as a usage error, because the
        // command line itself was correct.
        throw std::runtime_error("[Global] TableKey in " + core::config().getIniFile().FileName() +
                                 ": " + e.what() + " (or give the key with --key)");
    }
}

TTeaKey Args::key() const {
    return givenKey ? *givenKey : configuredKey();
}

// Accepts both "--key HEX" and "--key=HEX"; a later key replaces an earlier one.
Args parseArgs(const std::vector<std::string>& args) {
    Args a;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key") {
            // "table show f --key" ends before the value and is rejected here.
            if (i + 1 >= args.size()) throw EUsageError("--key needs a value");
            try {
                a.givenKey = parseTableKey(args[++i]);
            } catch (const EParamsError& e) {
                // A malformed key given on the command line counts as a usage error.
                throw EUsageError(e.what());
            }
        } else if (args[i].starts_with("--key=")) {
            try {
                a.givenKey = parseTableKey(args[i].substr(6));
            } catch (const EParamsError& e) {
                throw EUsageError(e.what());
            }
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            throw EUsageError("unknown option '" + args[i] + "'");
        } else {
            a.positional.push_back(args[i]);
        }
    }
    return a;
}

int show(const Args& a, std::ostream& out) {
    // positional[0] is "show" itself, so exactly one FILE makes two entries.
    if (a.positional.size() != 2) throw EUsageError("show takes one FILE");
    const std::string& file = a.positional[1];
    // A plain file needs no key: a malformed configured key matters only for an enciphered one.
    const std::string bytes = readFileBytes(file, platform::tableFile);
    const TTableText text =
        decodeTableBytes(bytes, looksEnciphered(bytes) ? a.key() : defaultTableKey(), file);
    const TParsedTable parsed = parseTableText(text.text, file);

    std::vector<std::string> verdict;
    // Checks the rows in file order before any sorting; equal X values still count as sorted,
    // because the comparison is strict.
    if (!std::is_sorted(parsed.rows.begin(), parsed.rows.end(),
                        [](const TLookupEntry& x, const TLookupEntry& y) { return x.X < y.X; }))
        verdict.push_back("Rows are not in ascending X order; they are sorted when read.");
    if (parsed.ignoredLines > 0)
        verdict.push_back(std::to_string(parsed.ignoredLines) +
                          " line(s) without two numbers were ignored.");
    // A table is built from the parsed rows only so that ValidateData and Count can judge it.
    TLookupTable table(file);
    for (const auto& r : parsed.rows)
        table.add(r);
    for (auto& w : table.ValidateData(file))
        verdict.push_back(w);
    if (table.Count() > 8)
        verdict.push_back("More than 8 rows: too many for a probe's parameter table.");

    out << "File: " << file << "\n";
    out << "Form: " << (text.enciphered ? "enciphered" : "plain") << "\n";
    out << "Rows: " << parsed.rows.size() << "\n";
    // A stable sort keeps rows with equal X in file order while printing them in ascending X.
    std::vector<TLookupEntry> rows = parsed.rows;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TLookupEntry& x, const TLookupEntry& y) { return x.X < y.X; });
    for (const auto& r : rows)
        out << formatTableNumber(r.X) << ' ' << formatTableNumber(r.Y) << "\n";
    // Warnings only downgrade the verdict; show always returns 0, and a file it cannot read or
    // decode ends in an exception.
    if (verdict.empty()) {
        out << "Verdict: valid\n";
    } else {
        out << "Verdict: usable with warnings\n";
        for (const auto& v : verdict)
            out << "  " << v << "\n";
    }
    return 0;
}

int transform(const Args& a, bool encipher, std::ostream& out) {
    // positional[0] is the subcommand, so IN and OUT make three entries.
    if (a.positional.size() != 3)
        throw EUsageError(std::string(encipher ? "encipher" : "decipher") + " takes IN and OUT");
    const std::string& in = a.positional[1];
    const std::string& outPath = a.positional[2];
    const std::string bytes = readFileBytes(in, platform::tableFile);
    // Refused before any key is looked at or any output is written.
    if (!encipher && !looksEnciphered(bytes))
        throw std::runtime_error(in + " does not look enciphered; nothing written");
    std::string result;
    if (encipher) {
        // Enciphered so that the program reads the same table back from it.
        try {
            result = encipherTableText(bytes, a.key(), in);
        } catch (const EParamsError& e) {
            throw std::runtime_error(std::string(e.what()) + "; nothing written");
        }
    } else {
        result = decipherBytes(bytes, a.key());
    }
    // Text has few bytes with the top bit set; the output of a wrong key has about half.
    const auto high = std::count_if(result.begin(), result.end(),
                                    [](char c) { return (static_cast<unsigned char>(c) & 0x80); });
    // Only deciphered output is judged: 100 bytes with 26 high bytes give 104 > 100 and are
    // rejected, while 25 high bytes give 100 and pass.
    if (!encipher && size_t(high) * 4 > result.size())
        throw std::runtime_error(in + " does not decipher to text with this key; nothing written");
    // Reached only after every check has passed, so a rejected input leaves OUT untouched.
    writeFileAtomically(outPath, result);
    out << (encipher ? "Enciphered " : "Deciphered ") << in << " -> " << outPath << " ("
        << result.size() << " bytes)\n";
    return 0;
}

} // namespace

// The error stream is unused; every failure leaves as an exception.
int runTableCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    const Args a = parseArgs(args);
    // An empty command line, or one with only options, has no subcommand.
    if (a.positional.empty()) throw EUsageError("missing subcommand: show, encipher or decipher");
    const std::string& sub = a.positional[0];
    if (sub == "show") return show(a, out);
    if (sub == "encipher") return transform(a, true, out);
    if (sub == "decipher") return transform(a, false, out);
    throw EUsageError("unknown subcommand '" + sub + "'");
}

} // namespace pyrolog::cli
