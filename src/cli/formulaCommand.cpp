/*
 * Evaluates one virtual-probe formula from the command line. runFormulaCommand collects the
 * formula text and each --set assignment; setValue stores those in a TLatestReadings table that
 * the parser reads from. The formula is parsed, printed fully bracketed, then calculated. Parse
 * errors and value errors each print their text to err and return 1, while argument mistakes are
 * thrown as EUsageError.
 */
#include "cli/formulaCommand.h"

#include "cli/cliCommand.h"
#include "vprobe/Formula.h"
#include "vprobe/probeValues.h"

#include <cctype>
#include <ostream>

namespace pyrolog::cli {

using namespace pyrolog::vprobe;

void formulaHelp(std::ostream& out) {
    out << "Usage: pyrolog-cli formula \"TEXT\" [--set NAME=VALUE ...]\n\n"
           "Parses a virtual-probe formula, prints it fully bracketed and its value.\n"
           "Operators, tightest first: ^ (power), # (log: value # base), *, /, +, -,\n"
           "> (maximum), < (minimum); there is no unary minus: write (0-5).\n\n"
           "--set NAME=VALUE  a probe value the formula reads, e.g. --set COM3D1=1e-6:\n"
           "                  COM3 or COM3D1 channel-1 current, COM3D2 channel-2 current,\n"
           "                  COM3T or COM3SLOT2 the probe's output value\n\n"
           "Exit code 1 with the error text when the formula is wrong or has no value.\n";
}

namespace {

// "COM3D2=1e-6" into the table of values.
void setValue(TLatestReadings& values, const std::string& assignment) {
    // "com3d2=1e-6" becomes name COM3D2 and value 1e-6. The digit scan from index 3 stops at 4,
    // giving probe "COM3" and suffix "D2", which sets the channel-2 current. The number is parsed
    // before the name is checked and always uses '.' as the decimal separator.
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) throw EUsageError("--set takes NAME=VALUE, not " + assignment);
    std::string name = assignment.substr(0, eq);
    for (auto& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    double value = 0;
    if (!parseFormulaNumber(assignment.substr(eq + 1), '.', value))
        throw EUsageError("--set " + name + " takes a number");
    size_t end = 3;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
        ++end;
    // "COMX" leaves end at 3 and is refused, because a probe name needs at least one digit.
    if (name.rfind("COM", 0) != 0 || end == 3)
        throw EUsageError("--set names a probe value such as COM3D1, not " + name);
    const std::string suffix = name.substr(end);
    const int probe = values.addProbe(name.substr(0, end));
    if (suffix.empty() || suffix == "D1")
        values.setCurrent(probe, 1, value);
    else if (suffix == "D2")
        values.setCurrent(probe, 2, value);
    else if (suffix == "T" || suffix == "SLOT2")
        values.setOutputValue(probe, value);
    else
        throw EUsageError("--set: unknown probe value " + name);
}

} // namespace

int runFormulaCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string text;
    bool haveText = false;
    TLatestReadings values;
    // --set may come before or after the formula; a second bare argument is refused.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--set")
            setValue(values, optionValue(args, i));
        else if (!haveText) {
            text = args[i];
            haveText = true;
        } else
            throw EUsageError("one formula only; quote it");
    }
    if (!haveText) throw EUsageError("no formula given");

    std::vector<int> probes;
    std::unique_ptr<TTransaction> tree;
    try {
        tree = parseFormula(text, &values, probes);
    } catch (const EFormulaException& e) {
        err << e.what() << "\n";
        return 1;
    }
    // The bracketed form is printed before calculating, so a formula that parses but has no value
    // still shows how it groups.
    out << tree->GetString() << "\n";
    try {
        const double value = tree->Calculate();
        out << "= " << formatFormulaNumber(value) << "\n";
    } catch (const EFormulaValueError& e) {
        err << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace pyrolog::cli
