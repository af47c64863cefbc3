#pragma once
// The formula language of virtual probes: constants and live probe values combined with eight
// binary operators, e.g. COM3D1 - 0.5 * COM4D2.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pyrolog::vprobe {

class TProbeValues;

// Every error in the text of a formula; the message is what the user sees.
class EFormulaException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A formula that parsed but cannot give a value now: 0/0, the log of a non-positive value, a
// result out of range, a probe without a reading.
class EFormulaValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deeper nesting of brackets (written or implied by a chain of operators) is refused, so that no
// formula can exhaust the stack while being parsed, evaluated or freed.
inline constexpr int kMaxFormulaDepth = 200;

class TOperand {
public:
    virtual ~TOperand() = default;
    virtual double Get() const = 0;
    virtual std::string GetString() const = 0;
};

class TTransaction {
public:
    TTransaction(std::unique_ptr<TOperand> left, std::unique_ptr<TOperand> right);
    virtual ~TTransaction();
    virtual const char* GetOperator() const = 0;
    // Throws EFormulaValueError when the value is not a finite number.
    double Calculate() const;
    std::string GetString() const;

    std::unique_ptr<TOperand> operand1;
    std::unique_ptr<TOperand> operand2;

protected:
    virtual double apply(double x, double y) const = 0;
};

class TPowerTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "^"; }

protected:
    double apply(double x, double y) const override;
};
class TLogTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "#"; }

protected:
    double apply(double x, double y) const override;
};
class TMultTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "*"; }

protected:
    double apply(double x, double y) const override { return x * y; }
};
class TDivTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "/"; }

protected:
    double apply(double x, double y) const override;
};
class TAddTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "+"; }

protected:
    double apply(double x, double y) const override { return x + y; }
};
class TSubtractTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "-"; }

protected:
    double apply(double x, double y) const override { return x - y; }
};
class TMaxTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return ">"; }

protected:
    double apply(double x, double y) const override { return x > y ? x : y; }
};
class TMinTransaction final : public TTransaction {
public:
    using TTransaction::TTransaction;
    const char* GetOperator() const override { return "<"; }

protected:
    double apply(double x, double y) const override;
};

class TConstOperand final : public TOperand {
public:
    explicit TConstOperand(double c) : constant(c) {}
    double Get() const override { return constant; }
    std::string GetString() const override;
    double constant;
};

// A bracketed sub-formula.
class TTransOperand final : public TOperand {
public:
    explicit TTransOperand(std::unique_ptr<TTransaction> t) : trans(std::move(t)) {}
    double Get() const override { return trans->Calculate(); }
    std::string GetString() const override { return trans->GetString(); }
    std::unique_ptr<TTransaction> trans;
};

// The detector current of channel `diode` (1 or 2) of a probe.
class TProbeOperand final : public TOperand {
public:
    TProbeOperand(const TProbeValues* values, int probe, int diode, std::string word);
    double Get() const override;
    std::string GetString() const override;
    const TProbeValues* values;
    int probe; // index in values, -1 when the port was not found
    int diode;
    std::string word; // the reference as written
};

// The value a probe is set to output (its temperature or a channel's loss).
class TProbeRawOperand final : public TOperand {
public:
    TProbeRawOperand(const TProbeValues* values, int probe, std::string mystr, int temp2);
    double Get() const override;
    std::string GetString() const override { return mystr; }
    const TProbeValues* values;
    int probe;
    std::string mystr; // the reference, upper-cased
    int temp2;         // 1 for the "SLOT2" suffix; kept, not used in evaluation
};

// The normaliser: balances, strips enclosing brackets/quotes and brackets every operation by
// precedence. Raises EFormulaException.
std::string normaliseFormula(const std::string& formula);

// Parses a formula into its tree. Appends the index of each probe referenced (and found) to
// probeList, in order of appearance. values may be null (every probe unknown). Numbers are
// written with "." whatever the user's locale, so that a formula means the same on every
// computer; a "," is refused with a message that names it.
std::unique_ptr<TTransaction> parseFormula(const std::string& formula, const TProbeValues* values,
                                           std::vector<int>& probeList);

// A number as formulas print it: general format, 15 significant digits, "." under any locale.
std::string formatFormulaNumber(double v);

// Strict decimal number: optional sign, digits with one decimal separator ('.' or sep), optional
// exponent. False on anything else, also on a value out of range.
bool parseFormulaNumber(const std::string& text, char sep, double& value);

} // namespace pyrolog::vprobe
