// The sensor service's value texts against printf("%.2f") itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "service/two_decimals.hpp"

namespace {

using vplatform::service::twoDecimals;

// The reference for both tests. 64 bytes are plenty: the longest value used, 1e20, prints as 24
// characters.
std::string printed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

TEST(TwoDecimals, MatchesPrintfOnEdges) {
    // Exact ties and near ties matter most. 0.125 is exact in binary and goes to the even digit,
    // "0.12", while 0.375 gives "0.38"; 2.675 is stored slightly below its decimal value and gives
    // "2.67". Small negatives keep their sign, as in "-0.00".
    const double values[] = {0.0,
                             -0.0,
                             0.005,
                             0.015,
                             0.025,
                             0.125,
                             0.375,
                             2.675,
                             1.005,
                             -0.001,
                             -0.005,
                             -12.5,
                             0.994999,
                             0.995,
                             9.995,
                             99.995,
                             1e-300,
                             -1e-300,
                             12.34,
                             45.0,
                             1234567.125,
                             9999999999999.99,
                             1e13,
                             -1e13,
                             1e20,
                             4503599627370495.5,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             std::nextafter(0.125, 1.0),
                             std::nextafter(0.125, 0.0),
                             std::nextafter(2.5, 0.0)};
    for (double v : values)
        EXPECT_EQ(twoDecimals(v), printed(v)) << "value " << v;
}

// Readings the service converts: M x + B 10^Bexp scaled by 10^Rexp over every
// raw byte and a spread of factors, plus random doubles of every magnitude.
TEST(TwoDecimals, MatchesPrintfOnConvertedReadingsAndRandomValues) {
    for (int m : {1, 3, 7, 25, 125, -125, 511, -512}) {
        for (int rExp : {-3, -2, -1, 0, 2}) {
            for (int raw = 0; raw < 256; ++raw) {
                const double x = m * raw;
                // Negative exponents divide, since 100 is exact in binary and 0.01 is not: 1250 /
                // 100 is exactly 12.5, and the quotient is rounded only once.
                const double v = rExp < 0 ? x / std::pow(10.0, -rExp) : x * std::pow(10.0, rExp);
                ASSERT_EQ(twoDecimals(v), printed(v)) << m << " " << rExp << " " << raw;
            }
        }
    }
    // The fixed seed repeats the same values on every run, so a mismatch can be reproduced.
    std::mt19937_64 rng(7);
    // Drawing the exponent evenly, not the value, gives tiny numbers as much weight as those near
    // 1e14.
    std::uniform_real_distribution<double> exponent(-8, 14);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1);
        ASSERT_EQ(twoDecimals(v), printed(v)) << "value " << v;
    }
}

}  // namespace
