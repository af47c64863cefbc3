// pyrolog-cli export: a saved recording written as ASCII text, as File/Export does.

#include "cli/exportCommand.h"

#include <cctype>
#include <ostream>
#include <sstream>

#include "cli/cliCommand.h"
#include "data/asciiExport.h"
#include "data/recording.h"

namespace pyrolog::cli {

// The columns, separators and defaults named here are the ones that parseExportColumns,
// exportSeparator and parseRange accept.
void exportHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli export REC.dat [--out FILE] [--columns LIST] [--separator SEP]\n"
           "                          [--range A:B] [--time relative|absolute] [--no-repeat]\n"
           "                          [--fahrenheit] [--start-time] [--annotation]\n\n"
           "Writes the recording's channels as text, one row per record: the time stamp, then\n"
           "each channel's columns.\n"
           "  --out FILE        the text file (default: x-<recording name>.txt here)\n"
           "  --columns LIST    comma-separated of T, I, P, V, TA2, E, CAL, TX, OFF (default "
           "T,I):\n"
           "                    temperature, current, peak, mean and deviation, electronics\n"
           "                    temperature, emissivity, calibration factor, transmission\n"
           "                    factor, current offset\n"
           "  --separator SEP   tab (default), comma or fixed (fixed-width columns);\n"
           "                    numbers always use \".\"\n"
           "  --range A:B       records A to B (first record 0; \"A:\" to the end)\n"
           "  --time            relative seconds (default) or absolute date and time\n"
           "  --no-repeat       peak and mean cells between two peaks read FALSE\n"
           "  --fahrenheit      temperatures in degrees Fahrenheit\n"
           "  --start-time      the start and stop time before the header\n"
           "  --annotation      the recording's comment before the header\n"
           "Records of a damaged data file that cannot be read are written as FALSE and named on\n"
           "standard error; the exit code is then 1.\n";
}

namespace {

uint32_t recordNumber(const std::string& text) {
    // Only digits are accepted, at most nine of them, so the value stays below 10^9 and std::stoul
    // cannot overflow uint32_t. A sign, a space or an empty text is refused.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        throw EUsageError("--range takes record numbers A:B");
    return uint32_t(std::stoul(text));
}

data::TExportRange parseRange(const std::string& text) {
    // The text is split at the first colon; an empty part after it leaves last unset, which means
    // to the end. Example: "5:" gives first 5 and no last. ":7" fails because an empty A is not a
    // number, and "9:3" fails the order check.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw EUsageError("--range takes A:B");
    data::TExportRange r;
    r.first = recordNumber(text.substr(0, colon));
    if (colon + 1 < text.size()) r.last = recordNumber(text.substr(colon + 1));
    if (r.last && *r.last < r.first) throw EUsageError("--range: B is before A");
    return r;
}

} // namespace

void parseExportColumns(const std::string& list, data::TExportOptions& o) {
    // Every column is cleared first, so the list replaces the defaults instead of adding to them.
    // If --columns is given twice, only the last list counts.
    o.T = o.I = o.P = o.V = o.TA2 = o.E = o.CAL = o.TX = o.OFF = false;
    std::istringstream in(list);
    std::string c;
    // getline does not trim, so "t, i" fails on " I". An empty item from ",," or a leading comma
    // is an unknown column, while a trailing comma yields no extra item.
    while (std::getline(in, c, ',')) {
        for (char& ch : c)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (c == "T")
            o.T = true;
        else if (c == "I")
            o.I = true;
        else if (c == "P")
            o.P = true;
        else if (c == "V")
            o.V = true;
        else if (c == "TA2")
            o.TA2 = true;
        else if (c == "E")
            o.E = true;
        else if (c == "CAL")
            o.CAL = true;
        else if (c == "TX")
            o.TX = true;
        else if (c == "OFF")
            o.OFF = true;
        else
            throw EUsageError("unknown column " + c);
    }
}

data::TExportEnvironment cliExportEnvironment() {
    data::TExportEnvironment env = data::TExportEnvironment::current();
    // Fahrenheit is off unless --fahrenheit sets it, whatever the current environment holds.
    env.fahrenheit = false;
    // Files for scripts: the same numbers under any locale.
    env.decimalSeparator = '.';
    return env;
}

data::TExportFormat exportSeparator(const std::string& s) {
    // Only these three lowercase words are accepted, so "Tab" is refused.
    if (s == "tab") return data::xfTabSep;
    if (s == "comma") return data::xfCommaSep;
    if (s == "fixed") return data::xfFixedWidth;
    throw EUsageError("--separator takes tab, comma or fixed");
}

int runExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string recordingPath, outPath;
    data::TExportOptions options;
    data::TExportRequest request;
    data::TExportEnvironment env = cliExportEnvironment();
    // Options may come before or after the recording path. Each option that takes a value moves i
    // past that value through optionValue.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--out") {
            outPath = optionValue(args, i);
        } else if (a == "--columns") {
            parseExportColumns(optionValue(args, i), options);
        } else if (a == "--separator") {
            request.format = exportSeparator(optionValue(args, i));
        } else if (a == "--range") {
            request.range = parseRange(optionValue(args, i));
        } else if (a == "--time") {
            const std::string& t = optionValue(args, i);
            if (t != "relative" && t != "absolute")
                throw EUsageError("--time takes relative or absolute");
            options.absoluteTime = t == "absolute";
        } else if (a == "--no-repeat") {
            options.repeatPeakVar = false;
        } else if (a == "--fahrenheit") {
            env.fahrenheit = true;
        } else if (a == "--start-time") {
            options.startTime = true;
        } else if (a == "--annotation") {
            options.annotation = true;
        } else if (!a.empty() && a[0] == '-') {
            throw EUsageError("unknown option " + a);
        } else if (recordingPath.empty()) {
            recordingPath = a;
        } else {
            throw EUsageError("export takes one recording");
        }
    }
    if (recordingPath.empty()) throw EUsageError("name the recording (REC.dat)");
    // Without --out, exportFileNameFor derives the file name from the recording path.
    if (outPath.empty()) outPath = data::exportFileNameFor(recordingPath);

    data::OpenOptions open;
    open.allowRewrite = false; // an export leaves the recording as it is
    data::OpenedRecording rec = data::openRecording(recordingPath, open);
    // The recording's comment goes into the environment whether or not --annotation was given.
    env.annotation = rec.comment;
    request.fileName = outPath;
    const data::TExportResult result =
        data::exportAscii(data::exportChannels(rec), request, options, env);
    // After the export, the recording's warnings and errors and the skipped records are listed on
    // err, each with its own prefix.
    for (const std::string& w : rec.warnings)
        err << "warning: " << w << "\n";
    for (const std::string& e : rec.errors)
        err << "error: " << e << "\n";
    for (const std::string& s : result.skipped)
        err << "skipped: " << s << "\n";
    // Nothing written is a failure, whatever the warnings say.
    if (!result.written) {
        err << "pyrolog-cli export: no records to export; nothing was written\n";
        return 1;
    }
    out << "# exported " << result.rows << " rows to " << outPath << "\n";
    // Exit code 0 only for a clean read and export. Any warning, read error or skipped record
    // gives 1, even though the file was written.
    return rec.errors.empty() && rec.warnings.empty() && result.skipped.empty() ? 0 : 1;
}

} // namespace pyrolog::cli
