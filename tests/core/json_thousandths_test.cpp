// Doubles that are whole thousandths take a short cut in the JSON writer; the text must be
// exactly what the general shortest conversion gives.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>

#include "core/json_writer.hpp"

namespace skyvane {
namespace {

// Shortest round-trip digits in plain notation, with ".0" for whole numbers: the writer's
// layout for magnitudes from 1e-5 to 1e16.
std::string reference(double value) {
    char buf[400];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string written(double value) {
    std::string out;
    append_json_double(out, value);
    return out;
}

TEST(JsonThousandths, SameTextAsTheGeneralConversion) {
    for (std::int64_t n = -300000; n <= 300000; ++n) {
        const double v = static_cast<double>(n) / 1000.0;
        if (v == 0.0) continue;
        ASSERT_EQ(written(v), reference(v)) << n;
    }
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> wide(-999'999'999'999, 999'999'999'999);
    for (int i = 0; i < 300000; ++i) {
        const double v = static_cast<double>(wide(random)) / 1000.0;
        if (v == 0.0) continue;
        ASSERT_EQ(written(v), reference(v)) << v;
    }
}

TEST(JsonThousandths, NeighboursAndOtherValuesTakeTheGeneralRoad) {
    const double cases[] = {0.1 + 0.2,     1.0 / 3.0, 12.3456,   0.0005,           0.0015,
                            999999999.999, 1e9,       1e9 + 0.5, 123456.0009765625};
    for (const double v : cases) EXPECT_EQ(written(v), reference(v)) << v;
    for (const double base : {0.001, 1.5, 7.9, 12.345, 98765.432, 5e8}) {
        EXPECT_EQ(written(std::nextafter(base, 1e300)), reference(std::nextafter(base, 1e300))) << base;
        EXPECT_EQ(written(std::nextafter(base, -1e300)), reference(std::nextafter(base, -1e300))) << base;
    }
    EXPECT_EQ(written(45.0), "45.0");
    EXPECT_EQ(written(-0.25), "-0.25");
    EXPECT_EQ(written(7.4), "7.4");
    EXPECT_EQ(written(0.001), "0.001");
    EXPECT_EQ(written(-2.0), "-2.0");
}

}  // namespace
}  // namespace skyvane
