/*
 * Drives parseFormula over fixed cases, every error text, a comma-decimal locale, deep nesting,
 * probe references, values with no result and random input. Each case checks both the bracketed
 * text GetString gives back and the number Calculate returns. The helpers eval and errorOf fit a
 * case on one line; errorOf turns an EFormulaException into its text and reports "(no error)" when
 * the parse succeeds. Probe names are resolved through a TLatestReadings, and parseFormula appends
 * the probe indexes a formula uses to the vector it is given.
 */
#include "vprobe/Formula.h"
#include "vprobe/probeValues.h"

#include "support/commaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pyrolog::vprobe;

namespace {

struct Case {
    const char* formula;
    const char* bracketed; // GetString of the tree
    double value;
};

// Parses and calculates in one step. Any exception from either step reaches the caller.
double eval(const std::string& f, const TProbeValues* values = nullptr) {
    std::vector<int> probes;
    return parseFormula(f, values, probes)->Calculate();
}

std::string errorOf(const std::string& f) {
    std::vector<int> probes;
    try {
        parseFormula(f, nullptr, probes);
    } catch (const EFormulaException& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Formula, PrecedenceGroupingAndValues) {
    // The trees record the parser's own grouping, which is not the usual one. 8/4*2 groups as
    // 8/(4*2) = 1, 10-3+2 as 10-(3+2) = 5, and 2^3^2 groups left to give 64.
    const Case cases[] = {
        {"(1+2)*3", "((1 + 2) * 3)", 9},
        {"1+2*3", "(1 + (2 * 3))", 7},
        {"2*3+4*5", "((2 * 3) + (4 * 5))", 26},
        {"3*(1+2)+1", "((3 * (1 + 2)) + 1)", 10},
        {"1+2+3+4", "(((1 + 2) + 3) + 4)", 10},
        {"2^3^2", "((2 ^ 3) ^ 2)", 64},
        {"10-3-2", "((10 - 3) - 2)", 5},
        {"8/4*2", "(8 / (4 * 2))", 1},
        {"10-3+2", "(10 - (3 + 2))", 5},
        {"0-5+3", "(0 - (5 + 3))", -8},
        {"1<2>3", "(1 < (2 > 3))", 1},
        {"100 # 10", "(100 # 10)", 2},
        {"5/0", "(5 / 0)", 0.1},
        {"'1+2'", "(1 + 2)", 3},
        {"1e-5*2", "(1e-05 * 2)", 2.0e-5},
        {"2.5E+3 - 500", "(2500 - 500)", 2000},
        {" ( ( 1 + 2 ) ) * 2 ", "((1 + 2) * 2)", 6},
        {"((1+2))*3", "((1 + 2) * 3)", 9},
        {"2 > 2", "(2 > 2)", 2},
        {"3 < 1", "(3 < 1)", 1},
        {"(0-5)*2", "((0 - 5) * 2)", -10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        std::vector<int> probes;
        auto tree = parseFormula(c.formula, nullptr, probes);
        EXPECT_EQ(tree->GetString(), c.bracketed);
        // The tolerance is relative: 1e-12 for 2e-5, and 2e-9 for 2000.
        EXPECT_NEAR(tree->Calculate(), c.value, 1e-12 * std::max(1.0, std::fabs(c.value)));
        // No case names a probe, so nothing is appended.
        EXPECT_TRUE(probes.empty());
    }
}

TEST(Formula, EveryErrorText) {
    const std::pair<const char*, const char*> cases[] = {
        {"2*(3", "Mismatched parentheses in formula: 2*(3"},
        {"2)+(3", "Mismatched parentheses in formula: 2)+(3"},
        {"", "Formula string is empty."},
        {"( )", "Formula string is empty."},
        {"''", "Formula string is empty."},
        {"1+()", "Formula string is empty."},
        {"5", "Missing or invalid operator in formula: 5"},
        {"((2))", "Missing or invalid operator in formula: 2"},
        {"-5+3", "Missing operand in formula: -(5+3)"},
        {"1+", "Missing operand in formula: 1+"},
        {"*", "Missing operand in formula: *"},
        {"x+1", "Formula has an invalid operand: \"x\""},
        {"1+2.3.4", "Formula has an invalid operand: \"2.3.4\""},
        {"1e999*2", "Formula has an invalid operand: \"1e999\""},
        {"1e*2", "Missing or invalid operator in formula: 1e*2"}, // "*" after "e" is a sign
        {"nan+1", "Formula has an invalid operand: \"nan\""},
        // Text beside a bracketed group is not silently dropped.
        {"1+(2*3)5", "Formula has an invalid operand: \"(2*3)5\""},
        {"2(3+4)*5", "Formula has an invalid operand: \"2(3+4)\""},
    };
    for (const auto& [formula, text] : cases)
        EXPECT_EQ(errorOf(formula), text) << formula;
}

// A formula means the same on every computer: "." is its decimal separator under a
// comma-decimal locale too, and a "," is named, not read as a separator or a bad operand.
TEST(Formula, NumbersTakeTheDotWhateverTheLocale) {
    // The comma locale stays active until the end of the test.
    const pyrolog::test::CommaLocale comma;
    EXPECT_DOUBLE_EQ(eval("1.5*2"), 3.0);
    EXPECT_DOUBLE_EQ(eval("2.5E-1 * 4"), 1.0);
    for (const char* f : {"1,5*2", "COM3D1 * 0,5", "(1+2),"})
        EXPECT_EQ(errorOf(f), std::string("Formula has a \",\": numbers in formulas are written "
                                          "with \".\" (1.5, not 1,5): ") +
                                  f)
            << f;
}

TEST(Formula, DeepNestingIsRefusedNotAStackOverflow) {
    const std::string deep = std::string(5000, '(') + "1+2" + std::string(5000, ')');
    // Brackets around the whole text are only removed.
    EXPECT_DOUBLE_EQ(eval(deep), 3.0);
    const std::string nested = "1+" + deep;
    EXPECT_NE(errorOf(nested).find("nested too deeply"), std::string::npos);
    std::string chain = "1";
    for (int i = 0; i < 20000; ++i)
        chain += "+1";
    // Each "+" adds a level, so 20000 terms are refused while 150 are evaluated below (151).
    EXPECT_NE(errorOf(chain).find("nested too deeply"), std::string::npos);
    std::string fine = "1";
    for (int i = 0; i < 150; ++i)
        fine += "+1";
    EXPECT_DOUBLE_EQ(eval(fine), 151.0);
}

TEST(Formula, ProbeReferences) {
    TLatestReadings values;
    // addProbe returns the probe's index. Given a serial number, GetString shows "SN-33" in place
    // of the port name.
    const int com3 = values.addProbe("COM3", "SN-33");
    const int com4 = values.addProbe("COM4");
    values.setCurrent(com3, 1, 1.0e-6);
    values.setCurrent(com3, 2, 5.0e-6);
    values.setCurrent(com4, 1, 2.0e-6);

    std::vector<int> probes;
    auto tree = parseFormula("COM3D2 - COM4", &values, probes);
    EXPECT_EQ(probes, (std::vector<int>{com3, com4}));
    // COM3 channel 2 (5e-6) minus bare COM4, which reads channel 1 (2e-6), gives 3e-6.
    EXPECT_DOUBLE_EQ(tree->Calculate(), 3.0e-6);
    EXPECT_EQ(tree->GetString(), "(SN-33 - COM4)");

    // Any case; "d"/"D" picks the channel, anything but 2 after it is channel 1.
    EXPECT_DOUBLE_EQ(eval("com3d1 * 2", &values), 2.0e-6);
    EXPECT_DOUBLE_EQ(eval("COM3Dx * 1", &values), 1.0e-6);

    // Raw operands give the value the probe outputs; SLOT2 is accepted alike.
    values.setOutputValue(com4, 812.5);
    probes.clear();
    auto raw = parseFormula("com4t + COM4SLOT2", &values, probes);
    EXPECT_EQ(raw->GetString(), "(COM4T + COM4SLOT2)");
    // Both raw operands give COM4's output of 812.5, so the sum is 1625.
    EXPECT_DOUBLE_EQ(raw->Calculate(), 1625.0);
    EXPECT_EQ(probes.size(), 2u);

    // An unknown port is no parse error, but the formula has no value.
    probes.clear();
    auto unknown = parseFormula("COM9D1 + COM3", &values, probes);
    // The unknown COM9 is left out of `probes`, and the failure shows only when calculating.
    EXPECT_EQ(probes, std::vector<int>{com3});
    EXPECT_THROW(unknown->Calculate(), EFormulaValueError);
}

TEST(Formula, ValuesThatCannotBeComputed) {
    for (const char* f :
         {"0/0", "0 # 10", "(0-1) # 10", "10 # 1", "10^400", "0^(0-1)", "(0-8)^0.5"}) {
        SCOPED_TRACE(f);
        EXPECT_THROW(eval(f), EFormulaValueError);
    }
    TLatestReadings values;
    values.addProbe("COM1");
    EXPECT_THROW(eval("COM1 * 2", &values), EFormulaValueError); // no reading yet
}

// Random text from the formula alphabet either parses or raises a formula error, and a parsed
// formula's bracketed form parses back to itself.
TEST(Formula, RandomTextNeverCrashesAndBracketedFormsRoundTrip) {
    const std::string alphabet = "()^#*/+-><' 0123456789.eECOMdT";
    // The fixed seed gives the same 3000 inputs, each 0 to 23 characters long, on every run.
    std::mt19937 rng(16);
    int parsed = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const int len = int(rng() % 24);
        for (int i = 0; i < len; ++i)
            text += alphabet[rng() % alphabet.size()];
        std::vector<int> probes;
        std::unique_ptr<TTransaction> tree;
        try {
            tree = parseFormula(text, nullptr, probes);
        } catch (const EFormulaException&) {
            continue;
        }
        ++parsed;
        const std::string form = tree->GetString();
        EXPECT_EQ(parseFormula(form, nullptr, probes)->GetString(), form) << text;
    }
    // At least one text must parse, so the round trip is really exercised.
    EXPECT_GT(parsed, 0);
}
