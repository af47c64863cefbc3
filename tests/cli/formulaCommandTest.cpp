// pyrolog-cli formula as a user runs it.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include "support/childProcess.h"

namespace {

// Holds one run's exit code and its whole standard output and error. The -1 default remains only
// if the fields are never filled.
struct TRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the CLI's formula subcommand with the given arguments after it, allows it up to 60 s, then
// returns its status and both streams.
TRun formula(const QStringList& args) {
    pyrolog::test::ChildProcess p;
    p.start(PYROLOG_CLI, QStringList{"formula"} + args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

} // namespace

TEST(FormulaCommand, BracketedFormAndValue) {
    // Worked value: 3e-6 - 0.5 * 2e-6 = 2e-6. The bracketed form drops the D1/D2 suffixes, and the
    // lower-case name com4d2 still sets COM4D2.
    auto r = formula({"COM3D1 - 0.5 * COM4D2", "--set", "COM3D1=3e-6", "--set", "com4d2=2e-6"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "(COM3 - (0.5 * COM4))\n= 2e-06\n");
    // A comparison prints the left value, 250.5, rather than a truth value.
    r = formula({"COM1T > 100", "--set", "COM1T=250.5"});
    EXPECT_EQ(r.out, "(COM1T > 100)\n= 250.5\n");
}

TEST(FormulaCommand, ErrorsGiveTheTextAndExitCode) {
    // Exit status 1 with nothing on stdout; the message shows how the formula was grouped.
    auto r = formula({"-5+3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Missing operand in formula: -(5+3)\n");
    EXPECT_TRUE(r.out.empty());
    r = formula({"0/0"});
    EXPECT_EQ(r.exitCode, 1);
    // Division by zero still prints its bracketed form before failing.
    EXPECT_EQ(r.out, "(0 / 0)\n");
    EXPECT_NE(r.err.find("not a number"), std::string::npos);
    r = formula({"COM3 * 2"}); // a probe without a value
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("COM3"), std::string::npos);
    // Usage errors give status 2: a --set name the formula lacks, or no formula.
    EXPECT_EQ(formula({"1+1", "--set", "X=1"}).exitCode, 2);
    EXPECT_EQ(formula({}).exitCode, 2);
}
