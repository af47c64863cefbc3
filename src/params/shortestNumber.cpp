#include "params/shortestNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "params/Float48.h"

namespace pyrolog::params {

namespace {

// printf's %.*e / %.*f without the process's locale (the window runs with the user's, whose
// decimal separator may be ",").
std::string chars(double v, std::chars_format form, int precision) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, form, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// The text of digits * 10^exp10: plain digits unless the number is very small or large (as %g
// decides), trailing zeros dropped, the exponent as short as it goes ("1e-9", "5e18").
std::string decimalText(long long digits, int exp10) {
    const std::string text = std::to_string(digits) + 'e' + std::to_string(exp10);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    const int figures = int(std::to_string(std::llabs(digits)).size());
    const int lead = figures - 1 + exp10; // the power of ten of the first figure
    if (lead < -4 || lead >= 16) {
        std::string out = chars(v, std::chars_format::scientific, figures - 1);
        const size_t e = out.find('e');
        std::string mant = out.substr(0, e), exp = out.substr(e + 1);
        if (mant.find('.') != std::string::npos) {
            mant.erase(mant.find_last_not_of('0') + 1);
            if (mant.back() == '.') mant.pop_back();
        }
        const bool negative = exp[0] == '-';
        exp.erase(0, 1);
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        return mant + 'e' + (negative ? "-" : "") + exp;
    }
    std::string out = chars(v, std::chars_format::fixed, std::max(0, -exp10));
    if (out.find('.') != std::string::npos) {
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

bool parses(const std::string& text, double& v) {
    return std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc();
}

} // namespace

std::string shortestText(double v, const std::function<bool(double)>& readsBack) {
    if (!std::isfinite(v)) return std::to_string(v);
    if (v == 0) return "0";
    // With p figures the nearest decimal may lie just outside the values that read back while
    // its neighbour lies inside (a store that truncates, as the five-byte float does): the
    // neighbours on both sides are tried too.
    for (int figures = 1; figures <= 15; ++figures) {
        const std::string sci = chars(v, std::chars_format::scientific, figures - 1); // -d.ddde+XX
        const size_t e = sci.find('e');
        std::string mantissa = sci.substr(0, e);
        mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
        const long long digits = std::stoll(mantissa);
        const int exp10 = std::stoi(sci.substr(e + 1)) - (figures - 1);
        for (long long step : {0LL, 1LL, -1LL}) {
            const std::string text = decimalText(digits + step, exp10);
            double back = 0;
            if (parses(text, back) && readsBack(back)) return text;
        }
    }
    return chars(v, std::chars_format::general, 17);
}

std::string shortestFloat48Text(double v) {
    TFloat48 stored{};
    try {
        stored = toFloat48(v);
    } catch (const std::exception&) {
        // Beyond what the probe can store: the double itself.
        return shortestText(v, [v](double back) { return back == v; });
    }
    return shortestText(v, [&stored](double back) {
        try {
            return toFloat48(back) == stored;
        } catch (const std::exception&) {
            return false;
        }
    });
}

std::string shortestSingleText(float v) {
    return shortestText(v, [v](double back) { return float(back) == v; });
}

} // namespace pyrolog::params
