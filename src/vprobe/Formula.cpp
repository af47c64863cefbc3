/*
 * Parses the formula text of a virtual probe into a tree, then evaluates and prints that tree.
 * Parsing runs in two passes. First, normaliseFormula checks bracket balance, strips enclosing
 * brackets and quotes, and rewrites the text so that every binary operation sits in its own
 * bracket pair. Then TreeBuilder reads each bracket level as exactly one operation, turning
 * bracketed operands into sub-trees and other operands into probe references or constants. Each
 * TTransaction evaluates both operands through Calculate and combines them with its subclass's
 * apply.
 */
#include "vprobe/Formula.h"

#include "vprobe/probeValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

namespace pyrolog::vprobe {

namespace {

// The order is precedence, tightest first, and each character is its own level. So 2*3^2 becomes
// 2*(3^2), '*' is grouped before '/', and '+' before '-'.
constexpr std::string_view kOperators = "^#*/+-><";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && isBlank(s[a]))
        ++a;
    while (b > a && isBlank(s[b - 1]))
        --b;
    return std::string(s.substr(a, b - a));
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// An operator character directly after "e"/"E" is the sign of an exponent (1e-5).
bool isOperatorAt(std::string_view s, size_t i) {
    if (kOperators.find(s[i]) == std::string_view::npos) return false;
    return i == 0 || (s[i - 1] != 'e' && s[i - 1] != 'E');
}

// The ")" that closes the "(" at open; the text is known to balance.
size_t matchingClose(std::string_view s, size_t open) {
    // Depth is counted from the opening bracket itself, so the first ')' that brings it back to 0
    // is its partner; the result is npos only if the text does not balance.
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// Counts only brackets present in the text: (a*(b+c)) gives 2.
int maxDepth(std::string_view s) {
    int depth = 0, deepest = 0;
    for (char c : s) {
        if (c == '(')
            deepest = std::max(deepest, ++depth);
        else if (c == ')')
            --depth;
    }
    return deepest;
}

// The message quotes the whole formula as the user wrote it, not the sub-text that was too deep.
[[noreturn]] void tooDeep(const std::string& formula) {
    throw EFormulaException("Formula is nested too deeply (more than " +
                            std::to_string(kMaxFormulaDepth) + " levels): " + formula);
}

// Removes blanks and every pair of brackets or single quotes that encloses the whole text, in
// one pass over the text (thousands of enclosing pairs cost no more than one).
std::string stripEnclosing(const std::string& s) {
    // match maps each '(' to its partner through a stack. A ')' with no open bracket is skipped,
    // and an unmatched '(' keeps npos.
    std::vector<size_t> match(s.size(), std::string::npos), open;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') {
            open.push_back(i);
        } else if (s[i] == ')' && !open.empty()) {
            match[open.back()] = i;
            open.pop_back();
        }
    }
    size_t lo = 0, hi = s.size(); // [lo, hi)
    for (;;) {
        while (lo < hi && isBlank(s[lo]))
            ++lo;
        while (hi > lo && isBlank(s[hi - 1]))
            --hi;
        if (hi - lo < 2) break;
        const bool quoted = s[lo] == '\'' && s[hi - 1] == '\'';
        // Stops when the ends are neither quotes nor a bracket pair that belong together. (a)+(b)
        // keeps its brackets because match[0] is 2, while ( (a+b) ) becomes a+b.
        if (!quoted && !(s[lo] == '(' && match[lo] == hi - 1)) break;
        ++lo;
        --hi;
    }
    return s.substr(lo, hi - lo);
}

// Encloses the text in brackets, keeping its outer blanks outside them.
std::string wrap(const std::string& t) {
    size_t a = 0, b = t.size();
    while (a < b && isBlank(t[a]))
        ++a;
    while (b > a && isBlank(t[b - 1]))
        --b;
    return t.substr(0, a) + "(" + t.substr(a, b - a) + ")" + t.substr(b);
}

// Splits text at its operators outside brackets: operands.size() == ops.size() + 1.
void splitTopLevel(const std::string& s, std::vector<std::string>& operands,
                   std::vector<char>& ops) {
    // Starts with one empty operand, so a leading operator as in -5 gives the operands "" and "5",
    // and the empty one is later refused as a missing operand. Bracketed groups are copied whole,
    // so their inner operators do not split the text.
    operands.assign(1, std::string());
    ops.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') {
            const size_t close = matchingClose(s, i);
            operands.back().append(s, i, close - i + 1);
            i = close;
        } else if (isOperatorAt(s, i)) {
            ops.push_back(s[i]);
            operands.emplace_back();
        } else {
            operands.back().push_back(s[i]);
        }
    }
}

// Brackets every operation of one level, left to right, unless it is already the whole text.
std::string bracketLevel(const std::string& s, char op, const std::string& formula) {
    std::vector<std::string> operands;
    std::vector<char> ops;
    splitTopLevel(s, operands, ops);
    // More than kMaxFormulaDepth uses of one operator at a level would nest that many added
    // bracket pairs, so such a chain is refused here.
    if (std::count(ops.begin(), ops.end(), op) > kMaxFormulaDepth) tooDeep(formula);
    std::string out;
    std::string left = operands[0];
    bool leftFromStart = true;
    // Trace for a+b*c at the '*' level: '+' differs, so out gets a+ and left becomes b; b*c is not
    // the whole text, so it becomes (b*c), giving a+(b*c). At the '+' level, a+(b*c) is one
    // operation covering the whole text and stays unwrapped. a*b*c gives (a*b)*c, grouping from
    // the left.
    for (size_t i = 0; i < ops.size(); ++i) {
        const std::string& right = operands[i + 1];
        if (ops[i] != op) {
            out += left;
            out += ops[i];
            left = right;
            leftFromStart = false;
            continue;
        }
        std::string operation = left + op + right;
        const bool whole = leftFromStart && i + 1 == ops.size();
        left = whole ? std::move(operation) : wrap(operation);
    }
    return out + left;
}

std::string normaliseGroup(std::string s, const std::string& formula) {
    s = stripEnclosing(s);
    if (s.empty()) throw EFormulaException("Formula string is empty.");
    if (maxDepth(s) > kMaxFormulaDepth) tooDeep(formula);

    // Bracketed groups first, each on its own; the depth check above bounds this recursion.
    std::string grouped;
    grouped.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '(') {
            grouped.push_back(s[i]);
            continue;
        }
        const size_t close = matchingClose(s, i);
        grouped.push_back('(');
        grouped += normaliseGroup(s.substr(i + 1, close - i - 1), formula);
        grouped.push_back(')');
        i = close;
    }
    for (char op : kOperators)
        grouped = bracketLevel(grouped, op, formula);
    return grouped;
}

// ---- the tree ----

class TreeBuilder {
public:
    TreeBuilder(const TProbeValues* values, std::vector<int>& probeList)
        : m_values(values), m_probeList(probeList) {}

    // Expects normalised text, where each level holds one operation. A formula with no operator at
    // all, such as 5 or COM3D1 alone, is refused.
    std::unique_ptr<TTransaction> build(const std::string& s) {
        std::vector<std::string> operands;
        std::vector<char> ops;
        splitTopLevel(s, operands, ops);
        if (ops.empty()) throw EFormulaException("Missing or invalid operator in formula: " + s);
        // A normalised level holds one operation; anything beyond it is part of the right
        // operand and makes that operand invalid.
        std::string rightText = operands[1];
        for (size_t i = 1; i < ops.size(); ++i)
            rightText += ops[i] + operands[i + 1];
        // The left operand is built first, so probes land in probeList in order of appearance.
        auto left = operand(operands[0], s);
        auto right = operand(rightText, s);
        return makeTransaction(ops[0], std::move(left), std::move(right));
    }

private:
    // The checks run in this order: a bracketed sub-formula, a word starting with COM in any case,
    // empty text, then a plain number with '.' as the only separator.
    std::unique_ptr<TOperand> operand(const std::string& raw, const std::string& level) {
        const std::string text = trim(raw);
        if (!text.empty() && text.front() == '(') {
            // A text that starts with '(' must end at its partner, so (a)b is refused.
            if (matchingClose(text, 0) != text.size() - 1)
                throw EFormulaException("Formula has an invalid operand: \"" + text + "\"");
            return std::make_unique<TTransOperand>(build(text.substr(1, text.size() - 2)));
        }
        if (upper(text.substr(0, 3)) == "COM") return probeOperand(text);
        if (text.empty()) throw EFormulaException("Missing operand in formula: " + level);
        double v = 0;
        if (!parseFormulaNumber(text, '.', v))
            throw EFormulaException("Formula has an invalid operand: \"" + text + "\"");
        return std::make_unique<TConstOperand>(v);
    }

    // Only found probes are recorded, once per reference, so a probe named twice appears twice;
    // with null values every lookup gives -1.
    int find(const std::string& port) {
        const int probe = m_values ? m_values->findByPortName(port) : -1;
        if (probe >= 0) m_probeList.push_back(probe);
        return probe;
    }

    std::unique_ptr<TOperand> probeOperand(const std::string& word) {
        // The port is COM plus the digits after it. A T or SLOT2 suffix in any case makes a raw
        // operand with the upper-cased port: com3t gives COM3 and temp2 0.
        size_t end = 3;
        while (end < word.size() && std::isdigit(static_cast<unsigned char>(word[end])))
            ++end;
        const std::string suffix = upper(word.substr(end));
        if (suffix == "T" || suffix == "SLOT2") {
            const int probe = find(upper(word.substr(0, end)));
            return std::make_unique<TProbeRawOperand>(m_values, probe, upper(word),
                                                      suffix == "T" ? 0 : 1);
        }
        // Otherwise, the later of the first 'd' and the first 'D' splits the port from the diode.
        // COM4D2 gives port COM4 and diode 2, COM4D1 or COM4D3 give diode 1, and a word with no d
        // is taken whole as the port with diode 1.
        const size_t lower = word.find('d'), upperD = word.find('D');
        size_t pos = std::string::npos;
        if (lower != std::string::npos && upperD != std::string::npos)
            pos = std::max(lower, upperD);
        else
            pos = lower != std::string::npos ? lower : upperD;
        std::string port = word;
        int diode = 1;
        if (pos != std::string::npos) {
            port = word.substr(0, pos);
            diode = pos + 1 < word.size() && word[pos + 1] == '2' ? 2 : 1;
        }
        const int probe = find(port);
        return std::make_unique<TProbeOperand>(m_values, probe, diode, word);
    }

    // Any character outside the seven cases can only be '<', since ops come from kOperators.
    static std::unique_ptr<TTransaction> makeTransaction(char op, std::unique_ptr<TOperand> l,
                                                         std::unique_ptr<TOperand> r) {
        switch (op) {
        case '^':
            return std::make_unique<TPowerTransaction>(std::move(l), std::move(r));
        case '#':
            return std::make_unique<TLogTransaction>(std::move(l), std::move(r));
        case '*':
            return std::make_unique<TMultTransaction>(std::move(l), std::move(r));
        case '/':
            return std::make_unique<TDivTransaction>(std::move(l), std::move(r));
        case '+':
            return std::make_unique<TAddTransaction>(std::move(l), std::move(r));
        case '-':
            return std::make_unique<TSubtractTransaction>(std::move(l), std::move(r));
        case '>':
            return std::make_unique<TMaxTransaction>(std::move(l), std::move(r));
        default:
            return std::make_unique<TMinTransaction>(std::move(l), std::move(r));
        }
    }

    const TProbeValues* m_values;
    std::vector<int>& m_probeList;
};

} // namespace

// ---- operations ----

TTransaction::TTransaction(std::unique_ptr<TOperand> left, std::unique_ptr<TOperand> right)
    : operand1(std::move(left)), operand2(std::move(right)) {}

TTransaction::~TTransaction() = default;

// The left operand is evaluated first, and errors from either one pass through. A non-finite
// result is refused with the printed sub-formula: 0/0 is not a number, and 10^400 is out of range.
double TTransaction::Calculate() const {
    const double x = operand1->Get();
    const double y = operand2->Get();
    const double r = apply(x, y);
    if (!std::isfinite(r))
        throw EFormulaValueError("The formula has no value: " + GetString() +
                                 (std::isnan(r) ? " is not a number" : " is out of range"));
    return r;
}

std::string TTransaction::GetString() const {
    // Prints every operation in brackets with spaces around the operator, e.g. ((2 ^ 3) + 1).
    std::string s(1, '(');
    s += operand1->GetString();
    s.push_back(' ');
    s += GetOperator();
    s.push_back(' ');
    s += operand2->GetString();
    s.push_back(')');
    return s;
}

double TPowerTransaction::apply(double x, double y) const {
    return std::pow(x, y);
}

// The logarithm of x to the base y; a non-positive x or base, or base 1, has none.
double TLogTransaction::apply(double x, double y) const {
    // !(x > 0) also catches NaN, which a plain x <= 0 test would let through.
    if (!(x > 0) || !(y > 0) || y == 1) return std::nan("");
    return std::log(x) / std::log(y);
}

// A non-zero value divided by zero gives 0.1, as it always has for these formulas.
double TDivTransaction::apply(double x, double y) const {
    // So 5/0 gives 0.1, while 0/0 and NaN/0 fall through to NaN and Calculate refuses them.
    if (y == 0 && x != 0 && !std::isnan(x)) return 0.1;
    return x / y;
}

double TMinTransaction::apply(double x, double y) const {
    // A NaN in either operand returns x: min(NaN, 3) is NaN and so is refused, while min(3, NaN)
    // is 3.
    if (std::isnan(x) || std::isnan(y)) return x;
    return y < x ? y : x;
}

std::string TConstOperand::GetString() const {
    return formatFormulaNumber(constant);
}

std::string formatFormulaNumber(double v) {
    char buf[40];
    // 15 significant digits in general format fit the 40-byte buffer. to_chars ignores the locale,
    // so 0.1 prints as 0.1 and 1e20 as 1e+20.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

TProbeOperand::TProbeOperand(const TProbeValues* v, int p, int d, std::string w)
    : values(v), probe(p), diode(d), word(std::move(w)) {}

double TProbeOperand::Get() const {
    double v = 0;
    // An unfound port (probe -1), or a probe without a current reading for this diode, throws.
    if (probe < 0 || !values->current(probe, diode, v))
        throw EFormulaValueError("No reading from probe " + word + " for the formula");
    return v;
}

std::string TProbeOperand::GetString() const {
    // A found probe prints its serial number, and an unfound one prints the word as written.
    return probe >= 0 ? values->serialNumber(probe) : word;
}

TProbeRawOperand::TProbeRawOperand(const TProbeValues* v, int p, std::string s, int t2)
    : values(v), probe(p), mystr(std::move(s)), temp2(t2) {}

double TProbeRawOperand::Get() const {
    double v = 0;
    // Reads the probe's output value; temp2 plays no part.
    if (probe < 0 || !values->outputValue(probe, v))
        throw EFormulaValueError("No reading from probe " + mystr + " for the formula");
    return v;
}

// ---- parsing ----

std::string normaliseFormula(const std::string& formula) {
    // Counts brackets and stops at the first ')' without a partner, so )( is refused although its
    // counts match.
    int open = 0;
    for (char c : formula) {
        if (c == '(')
            ++open;
        else if (c == ')' && --open < 0)
            break;
    }
    if (open != 0) throw EFormulaException("Mismatched parentheses in formula: " + formula);
    return normaliseGroup(formula, formula);
}

std::unique_ptr<TTransaction> parseFormula(const std::string& formula, const TProbeValues* values,
                                           std::vector<int>& probeList) {
    // A "," in a number would be read differently under another locale; no other use of it
    // exists in the language.
    if (formula.find(',') != std::string::npos)
        throw EFormulaException("Formula has a \",\": numbers in formulas are written with \".\" "
                                "(1.5, not 1,5): " +
                                formula);
    const std::string normalised = normaliseFormula(formula);
    // Checked again because normalisation adds a bracket pair for every operation.
    if (maxDepth(normalised) > kMaxFormulaDepth) tooDeep(formula);
    // Probes are gathered separately and appended only after the tree is built, so a failed parse
    // leaves probeList as it was.
    std::vector<int> found;
    auto tree = TreeBuilder(values, found).build(normalised);
    probeList.insert(probeList.end(), found.begin(), found.end());
    return tree;
}

bool parseFormulaNumber(const std::string& raw, char sep, double& value) {
    // Builds a clean copy in s for from_chars: a '+' sign is dropped, since from_chars does not
    // accept one, and sep becomes '.'. With sep ',', 1,5 reads as 1.5.
    const std::string text = trim(raw);
    std::string s;
    size_t i = 0;
    auto digits = [&] {
        size_t n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            s.push_back(text[i++]);
            ++n;
        }
        return n;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') s.push_back('-');
        ++i;
    }
    size_t mantissa = digits();
    if (i < text.size() && (text[i] == '.' || text[i] == sep)) {
        s.push_back('.');
        ++i;
        mantissa += digits();
    }
    // At least one digit is needed on either side of the separator: .5 and 5. pass this check, and
    // a lone . fails.
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        s.push_back('e');
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) s.push_back(text[i++]);
        // An exponent needs digits, so 1e and 1e+ fail.
        if (digits() == 0) return false;
    }
    // Any text left over fails, as in 1.5x.
    if (i != text.size()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(value);
}

} // namespace pyrolog::vprobe
