/*
 * Prints a summary of a recording without changing it. runInfoCommand gets a RecordingInfo from
 * data::recordingInfo, prints the header, comment and probes, then one block per channel through
 * printChannel. Text taken from the file passes through escapeControls. Warnings and errors go to
 * the error stream, and any error makes the exit status 1.
 */
#include "cli/infoCommand.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/cliCommand.h"
#include "data/recording.h"

namespace pyrolog::cli {

void infoHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli info FILE.dat\n\n"
           "Shows a recording's channels (probe, link, rate, record counts, readings dropped by\n"
           "the ring, time span) and per-channel minimum, mean and maximum temperature, without\n"
           "changing the files. Text from the file is shown with control characters escaped.\n";
}

namespace {

// Formats into a 64-byte buffer; snprintf cuts longer output short and keeps it terminated.
std::string number(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// "1000/s", "0.5/s"; a rate only when it is a number.
std::string rateText(double msPerPoint) {
    // !(x > 0) also rejects NaN, and the isfinite check catches intervals so small that the rate
    // overflows. For example 1 gives "1000/s (1 ms per point)" and 2000 gives "0.5/s (2000 ms per
    // point)".
    if (!(msPerPoint > 0) || !std::isfinite(1000.0 / msPerPoint)) return "unknown";
    return number("%.4g", 1000.0 / msPerPoint) + "/s (" + number("%.6g", msPerPoint) +
           " ms per point)";
}

void printChannel(const data::ChannelInfo& c, std::ostream& out) {
    out << "  channel " << c.index << "  " << escapeControls(c.probeDesc);
    if (c.isVirtual) out << " (virtual)";
    out << "\n";
    out << "    id " << (c.serial.empty() ? "-" : escapeControls(c.serial));
    out << ", link " << (c.port.empty() ? "not recorded" : escapeControls(c.port));
    if (!c.settings.empty()) out << ", probe " << escapeControls(c.settings);
    out << "\n";
    out << "    rate " << rateText(c.msPerPoint) << ", record version " << c.version
        << (c.peaks ? ", peaks" : "") << (c.peakOnly ? " only" : "")
        << (c.variance ? ", variance" : "") << "\n";
    out << "    " << c.records << " records, " << c.samples << " samples, " << c.pointsDropped
        << " dropped by the ring\n";
    out << "    time ";
    // The time stamps are divided by 1000 to show seconds: first 0 and last 1500 print "1.500 s".
    // A channel without records, or with stamps out of order, prints "-".
    if (c.records > 0 && c.lastTimeStamp >= c.firstTimeStamp)
        out << number("%.3f", (c.lastTimeStamp - c.firstTimeStamp) / 1000.0) << " s";
    else
        out << "-";
    out << " (" << (c.startTime.empty() ? "start not recorded" : c.startTime) << " .. "
        << (c.stopTime.empty() ? "stop not recorded" : c.stopTime) << ")\n";
    if (c.temps > 0)
        out << "    temperature min " << number("%.2f", c.minTemp) << "  mean "
            << number("%.2f", c.meanTemp) << "  max " << number("%.2f", c.maxTemp) << " C\n";
    else
        out << "    temperature: no readings\n";
}

// Text of several lines (an annotation, a message with line breaks): one line of output each,
// the later ones indented under the first.
void printLines(const std::string& lead, const std::string& text, std::ostream& out) {
    // Splits at each CR or LF. The empty piece between CR and LF is skipped, but the first line
    // always prints, so empty text still shows the lead. "a\r\nb" prints the lead with "a", then
    // "b" indented to the lead's width. A trailing break adds no line, since at passes the end and
    // the loop stops.
    const std::string indent(lead.size(), ' ');
    size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!line.empty() || first) out << (first ? lead : indent) << escapeControls(line) << "\n";
        first = false;
        at = end + 1;
    }
}

} // namespace

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) throw EUsageError("info takes one recording (FILE.dat)");
    const data::RecordingInfo info = data::recordingInfo(args[0]);
    out << "Recording " << escapeControls(info.headerPath) << "\n";
    // The header rate is shown only when it is finite and positive, which keeps NaN or zero from
    // printing as a number.
    out << "  data version " << info.dataVersion << ", "
        << (std::isfinite(info.msPerPoint) && info.msPerPoint > 0 ? number("%.6g", info.msPerPoint)
                                                                  : std::string("unknown"))
        << " ms per point\n";
    if (!info.comment.empty()) printLines("  comment: ", info.comment, out);
    for (const std::string& p : info.probes)
        out << "  probe " << escapeControls(p) << "\n";
    for (const data::ChannelInfo& c : info.channels)
        printChannel(c, out);
    for (const std::string& w : info.warnings)
        printLines("warning: ", w, err);
    for (const std::string& e : info.errors)
        printLines("error: ", e, err);
    // Warnings alone do not change the exit status.
    return info.errors.empty() ? 0 : 1;
}

} // namespace pyrolog::cli
