#include "data/exportNumbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pyrolog::data {

namespace {

// Powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kPow10Int[] = {1,       10,       100,       1000,       10000,      100000,
                                  1000000, 10000000, 100000000, 1000000000, 10000000000};
constexpr int kMaxDecimals = 9;

// `p` is a non-negative product or quotient computed with one rounding (relative error at most
// 2^-53). Its nearest integer, or false when p lies so near a half that the exact value could
// round the other way, or is too large for the digits to be exact.
bool nearestInteger(double p, uint64_t& q) {
    if (!(p < 0x1p52)) return false;
    const double r = std::nearbyint(p); // halves to even, as to_chars rounds exact halves
    if (0.5 - std::fabs(p - r) <= p * 0x1p-51) return false;
    q = uint64_t(r);
    return true;
}

char* replacePoint(char* begin, char* end, char decimalPoint) {
    if (decimalPoint != '.')
        if (char* p = static_cast<char*>(std::memchr(begin, '.', size_t(end - begin))))
            *p = decimalPoint;
    return end;
}

char* generalFixed(char* out, double value, int decimals, char decimalPoint) {
    const auto r =
        std::to_chars(out, out + kExportNumberChars, value, std::chars_format::fixed, decimals);
    return replacePoint(out, r.ptr, decimalPoint);
}

char* generalScientific(char* out, double value, int decimals, char decimalPoint) {
    char* end =
        std::to_chars(out, out + kExportNumberChars, value, std::chars_format::scientific, decimals)
            .ptr;
    // "e-09" becomes "e-9": the exponent keeps its sign and loses its leading zeros.
    if (char* e = static_cast<char*>(std::memchr(out, 'e', size_t(end - out)))) {
        char* digits = e + 2;
        char* first = digits;
        while (first + 1 < end && *first == '0')
            ++first;
        if (first != digits) {
            std::memmove(digits, first, size_t(end - first));
            end -= first - digits;
        }
    }
    return replacePoint(out, end, decimalPoint);
}

// The digits of q, the last `decimals` of them after the point.
char* writeScaled(char* out, uint64_t q, int decimals, char decimalPoint) {
    out = std::to_chars(out, out + 24, q / kPow10Int[decimals]).ptr;
    if (decimals == 0) return out;
    *out++ = decimalPoint;
    uint64_t f = q % kPow10Int[decimals];
    for (int i = decimals - 1; i >= 0; --i) {
        out[i] = char('0' + f % 10);
        f /= 10;
    }
    return out + decimals;
}

} // namespace

char* formatFixed(char* out, double value, int decimals, char decimalPoint) {
    if (decimals < 0 || decimals > kMaxDecimals || !std::isfinite(value))
        return generalFixed(out, value, decimals, decimalPoint);
    uint64_t q;
    if (!nearestInteger(std::fabs(value) * kPow10[decimals], q))
        return generalFixed(out, value, decimals, decimalPoint);
    char* o = out;
    if (std::signbit(value)) *o++ = '-';
    return writeScaled(o, q, decimals, decimalPoint);
}

char* formatScientific(char* out, double value, int decimals, char decimalPoint) {
    if (decimals < 0 || decimals > kMaxDecimals || !std::isfinite(value))
        return generalScientific(out, value, decimals, decimalPoint);
    const double a = std::fabs(value);
    int exponent = 0;
    uint64_t q = 0;
    if (a != 0) {
        // The mantissa's digits: a x 10^(decimals - exponent) in [10^decimals, 10^(decimals+1)).
        const double low = kPow10[decimals], high = kPow10[decimals + 1];
        // floor(log10(a)), or one less: from the binary exponent, corrected below.
        const int binary = int((std::bit_cast<uint64_t>(a) >> 52) & 0x7FF) - 1023;
        exponent = int(std::floor(binary * 0.30102999566398120));
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
            const int k = decimals - exponent;
            if (k > 22 || k < -22) return generalScientific(out, value, decimals, decimalPoint);
            const double p = k >= 0 ? a * kPow10[k] : a / kPow10[-k];
            const double margin = p * 0x1p-50;
            if (p < low - margin) {
                --exponent;
            } else if (p >= high + margin) {
                ++exponent;
            } else if (p < low + margin || p >= high - margin || !nearestInteger(p, q)) {
                // On a decade's edge or a half: the exact value decides.
                return generalScientific(out, value, decimals, decimalPoint);
            } else {
                found = true;
            }
        }
        if (!found) return generalScientific(out, value, decimals, decimalPoint);
        if (q == kPow10Int[decimals + 1]) { // 9.999996e-7 rounds up to 1.00000e-6
            q = kPow10Int[decimals];
            ++exponent;
        }
    }
    char* o = out;
    if (std::signbit(value)) *o++ = '-';
    *o++ = char('0' + q / kPow10Int[decimals]);
    if (decimals > 0) {
        *o++ = decimalPoint;
        uint64_t f = q % kPow10Int[decimals];
        for (int i = decimals - 1; i >= 0; --i) {
            o[i] = char('0' + f % 10);
            f /= 10;
        }
        o += decimals;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    return std::to_chars(o, o + 8, exponent < 0 ? -exponent : exponent).ptr;
}

} // namespace pyrolog::data
