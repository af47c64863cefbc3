/*
 * Holds the table of pyrolog-cli subcommands and turns an argument list into a call of one of
 * them, returning an exit code. It also provides small helpers the commands share for options,
 * files and terminal output. dispatch handles help requests first, then loads the process flags
 * when prb.ini sits beside the executable, and runs the command. Usage errors map to exit code 2
 * and other exceptions to 1.
 */
#include "cli/cliCommand.h"

#include "cli/exportCommand.h"
#include "cli/firmwareCommand.h"
#include "cli/formulaCommand.h"
#include "cli/infoCommand.h"
#include "cli/macroCommand.h"
#include "cli/monitorCommand.h"
#include "cli/muxCommand.h"
#include "cli/plotCommand.h"
#include "cli/probeCommand.h"
#include "cli/recordCommand.h"
#include "cli/recoverCommand.h"
#include "cli/tableCommand.h"
#include "core/globals.h"
#include "core/prbConfig.h"
#include "platform/wholeFile.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

namespace pyrolog::cli {

const std::vector<CliCommand>& commands() {
    // A function-local static, built on the first call. The order here is the order of the help
    // listing.
    static const std::vector<CliCommand> list = {
        {"table", "show, encipher or decipher lookup-table files", runTableCommand, tableHelp},
        {"ports", "list the serial ports and their probe link names", runPortsCommand, portsHelp},
        {"monitor", "show the readings of probes live", runMonitorCommand, monitorHelp},
        {"record", "record probes for a time and save the recording", runRecordCommand, recordHelp},
        {"recover", "list and save the readings of runs that were never saved", runRecoverCommand,
         recoverHelp},
        {"info", "show what a saved recording holds", runInfoCommand, infoHelp},
        {"firmware-info", "show what a probe firmware file holds", runFirmwareInfoCommand,
         firmwareInfoHelp},
        {"firmware", "program new firmware into a probe", runFirmwareCommand, firmwareHelp},
        {"formula", "parse a virtual-probe formula and compute it", runFormulaCommand, formulaHelp},
        {"export", "write a saved recording as ASCII text", runExportCommand, exportHelp},
        {"mux", "find multiplexers, open their console, read their version", runMuxCommand,
         muxHelp},
        {"plot", "draw a recording's graph into PNG, SVG or PDF", runPlotCommand, plotHelp},
        {"macro", "record, export and pause in cycles", runMacroCommand, macroHelp},
        {"probe", "read or store a probe's parameters, EEPROM and calibration", runProbeCommand,
         probeHelp},
    };
    return list;
}

namespace {
void generalHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli COMMAND [ARGS...]\n"
           "       pyrolog-cli help COMMAND\n\n"
           "Pyrolog without windows.\n\nCommands:\n";
    for (const auto& c : commands())
        out << "  " << c.name << "\t" << c.summary << "\n";
    out << "\nOptions:\n  -h, --help\tshow this text\n";
}

const CliCommand* find(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}
} // namespace

int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        // With no arguments, the help goes to err and the exit code is 2. Help that was asked for
        // goes to out with code 0.
        generalHelp(err);
        return 2;
    }
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") {
        generalHelp(out);
        return 0;
    }
    if (first == "help") {
        if (args.size() < 2) {
            generalHelp(out);
            return 0;
        }
        if (const auto* c = find(args[1])) {
            c->help(out);
            return 0;
        }
        err << "pyrolog-cli: unknown command '" << args[1] << "'\n";
        return 2;
    }
    const CliCommand* c = find(first);
    if (!c) {
        err << "pyrolog-cli: unknown command '" << first << "' (see pyrolog-cli --help)\n";
        return 2;
    }
    // A -h or --help anywhere after the command wins over every other argument, even where it
    // would be an option's value. Example: "export x.dat --out --help" shows export's help.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const auto& a : rest)
        if (a == "-h" || a == "--help") {
            c->help(out);
            return 0;
        }
    try {
        // The settings the window honours (MODBUS at exit, negative currents, the analog block of
        // parameter images) hold here too; without prb.ini the defaults apply and none is made.
        std::error_code ec;
        // The error_code overload keeps a filesystem failure from throwing; such a failure counts
        // as no file.
        if (std::filesystem::exists(std::filesystem::path(core::globals().exeDir) / "prb.ini", ec))
            core::readProcessFlags(core::config(), false);
        const int code = c->run(rest, out, err);
        // Output that did not reach its file (a full disk behind a redirection) is a failure.
        if (!out.flush()) {
            err << "pyrolog-cli " << c->name
                << ": the output could not be written (is its disk full?)\n";
            // A command that already failed keeps its own code; a success becomes 1.
            return code == 0 ? 1 : code;
        }
        return code;
    } catch (const EUsageError& e) {
        err << "pyrolog-cli " << c->name << ": " << e.what() << " (see pyrolog-cli help " << c->name
            << ")\n";
        return 2;
    } catch (const std::exception& e) {
        err << "pyrolog-cli " << c->name << ": " << e.what() << "\n";
        return 1;
    }
}

const std::string& optionValue(const std::vector<std::string>& args, size_t& i) {
    // Example: args {"--out"} with i = 0 throws "--out needs a value". Args {"--out","f"} return
    // "f" and leave i at 1, so the caller's loop goes on past the value.
    if (i + 1 >= args.size()) throw EUsageError(args[i] + " needs a value");
    return args[++i];
}

double secondsValue(const std::vector<std::string>& args, size_t& i) {
    double seconds = 0;
    try {
        // std::stod parses a leading number and ignores what follows, so "5s" reads as 5.
        seconds = std::stod(optionValue(args, i));
    } catch (const std::invalid_argument&) {
        throw EUsageError("--seconds takes a number");
    } catch (const std::out_of_range&) {
        throw EUsageError("--seconds takes a number");
    }
    // Written as !(seconds > 0) so that NaN is refused along with zero and negative numbers.
    if (!(seconds > 0)) throw EUsageError("--seconds takes a positive number");
    return seconds;
}

std::string readFileBytes(const std::string& path, const platform::FileKind& kind) {
    return platform::readWholeFile(path, kind);
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
    std::string error;
    // writeWholeFile reports failure as a flag and a text. That is turned into an exception naming
    // the path.
    if (!platform::writeWholeFile(path, bytes, error))
        throw std::runtime_error("Cannot write file " + path + ": " + error);
}

std::string escapeControls(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Compared as unsigned, so bytes from 0x80 up, such as UTF-8 sequences, pass through
        // unchanged instead of being taken as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            // Example: the escape byte 0x1B becomes the four characters \x1B.
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace pyrolog::cli
