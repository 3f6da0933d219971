/*
 * Checks fixed_decimals, which rounds a double's exact binary value to a given number of decimals
 * with ties going to even: 2.5 gives 2, 0.125 gives 0.12, and 2.675 gives 2.67 because its stored
 * value lies slightly below.
 */
#include "core/number_text.hpp"

#include <gtest/gtest.h>

namespace skyvane {
namespace {

TEST(FixedDecimals, RoundsTheExactValueWithTiesToEven) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {2.5, 0, "2"},       {3.5, 0, "4"},     {0.125, 2, "0.12"},  {0.375, 2, "0.38"},
        {1.005, 2, "1.00"},  // 1.005 is slightly below in binary
        {2.675, 2, "2.67"},  {1234567.25, 1, "1234567.2"}, {-0.5, 0, "-0"}, {149.96, 0, "150"},
        {0.06103515625, 2, "0.06"}, {7.0, 1, "7.0"}, {-12.345, 1, "-12.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.text) << c.value;
}

}  // namespace
}  // namespace skyvane
