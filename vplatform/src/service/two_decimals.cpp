#include "service/two_decimals.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vplatform::service {

namespace {

// Above this, hundredths no longer fit the exact integer range of a double, and
// printf takes over.
constexpr double kLargest = 1e13;

std::string byPrintf(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

}  // namespace

std::string twoDecimals(double v) {
    if (!(std::fabs(v) < kLargest))
        return byPrintf(v);  // NaN, infinities and huge values
    const bool negative = std::signbit(v);
    const double a = std::fabs(v);
    // a * 100 = p + err exactly (|err| is at most half of p's last place, far below
    // one half here). The hundredths are p's floor, and one more when the exact
    // fraction p - floor(p) + err passes one half; a tie goes to even. The sign of
    // (p - floor(p) - 0.5) + err is exact even where the sum is rounded.
    const double p = a * 100.0;
    const double err = std::fma(a, 100.0, -p);
    const double whole = std::floor(p);
    const double beyond = (p - whole - 0.5) + err;
    uint64_t hundredths = static_cast<uint64_t>(whole);
    if (beyond > 0 || (beyond == 0 && (hundredths & 1) != 0))
        ++hundredths;
    char digits[32];
    char *end = digits + sizeof digits;
    char *at = end;
    *--at = static_cast<char>('0' + hundredths % 10);
    hundredths /= 10;
    *--at = static_cast<char>('0' + hundredths % 10);
    hundredths /= 10;
    *--at = '.';
    do {
        *--at = static_cast<char>('0' + hundredths % 10);
        hundredths /= 10;
    } while (hundredths != 0);
    if (negative)
        *--at = '-';
    return std::string(at, end);
}

}  // namespace vplatform::service
