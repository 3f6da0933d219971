/*
 * Checks the strict integer parsers: four decimal ones of different widths and signedness, a
 * 32-bit hexadecimal one, and hex_digit_value. Each parser returns an empty optional instead of
 * failing, and shown turns both outcomes into text so one table row can state every result.
 * Accepted input is an optional single sign followed by ASCII digits only. Whitespace, prefixes,
 * exponents, points and non-ASCII digits are refused, and leading zeros never count against the
 * range.
 */
#include "core/number_reading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace skyvane {
namespace {

template <class T>
std::string shown(const std::optional<T>& v) {
    // std::to_string prints any value, including 0 and negatives, as digits, so no parsed value
    // can read as none.
    return v ? std::to_string(*v) : "none";
}

TEST(NumberForms, DigitsWithAnOptionalSignWithinRange) {
    struct Case {
        const char* text;
        const char* u32;
        const char* s32;
        const char* s64;
        const char* u64;
    };
    // Columns give the expected result for u32, s32, s64 and u64 in that order. Unsigned parsers
    // accept a plus but refuse any minus, even on zero, so -0 gives none for them but 0 for the
    // signed ones. Each range is probed at its limit and one past it: 4294967295 fits u32 and
    // 4294967296 fits only the 64-bit parsers.
    const Case cases[] = {
        {"0", "0", "0", "0", "0"},
        {"007", "7", "7", "7", "7"},
        {"+5", "5", "5", "5", "5"},
        {"-5", "none", "-5", "-5", "none"},
        {"-0", "none", "0", "0", "none"},
        {"4294967295", "4294967295", "none", "4294967295", "4294967295"},
        {"4294967296", "none", "none", "4294967296", "4294967296"},
        {"2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
        {"-2147483648", "none", "-2147483648", "-2147483648", "none"},
        {"-2147483649", "none", "none", "-2147483649", "none"},
        {"9223372036854775807", "none", "none", "9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "none", "none", "-9223372036854775808", "none"},
        {"9223372036854775808", "none", "none", "none", "9223372036854775808"},
        {"-9223372036854775809", "none", "none", "none", "none"},
        {"18446744073709551615", "none", "none", "none", "18446744073709551615"},
        {"18446744073709551616", "none", "none", "none", "none"},
        {"000000000000000000000000000042", "42", "42", "42", "42"},
        {"", "none", "none", "none", "none"},
        {"+", "none", "none", "none", "none"},
        {"-", "none", "none", "none", "none"},
        {"+-1", "none", "none", "none", "none"},
        {" 1", "none", "none", "none", "none"},
        {"1 ", "none", "none", "none", "none"},
        {"0x10", "none", "none", "none", "none"},
        {"1e3", "none", "none", "none", "none"},
        {"1.0", "none", "none", "none", "none"},
        {"\xd9\xa1", "none", "none", "none", "none"},  // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(parse_unsigned_decimal32(c.text)), c.u32) << c.text;
        EXPECT_EQ(shown(parse_signed_decimal32(c.text)), c.s32) << c.text;
        EXPECT_EQ(shown(parse_signed_decimal64(c.text)), c.s64) << c.text;
        EXPECT_EQ(shown(parse_unsigned_decimal64(c.text)), c.u64) << c.text;
    }
}

TEST(NumberForms, HexadecimalWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        const char* value;
    };
    // The hex parser takes an optional plus but no minus and no 0x prefix. The range check is on
    // the value, not the digit count, so 00000000ffffffff passes while 100000000 does not.
    const Case cases[] = {
        {"0", "0"},       {"ff", "255"},    {"FF", "255"},        {"+1a", "26"},  {"00000000ffffffff", "4294967295"},
        {"100000000", "none"}, {"", "none"}, {"+", "none"},       {"-1", "none"}, {"0x1", "none"},
        {"g", "none"},    {" 1", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(parse_hex_u32(c.text)), c.value) << c.text;
    // Either letter case is accepted, and a non-hex character gives -1 rather than failing.
    EXPECT_EQ(hex_digit_value('7'), 7);
    EXPECT_EQ(hex_digit_value('c'), 12);
    EXPECT_EQ(hex_digit_value('C'), 12);
    EXPECT_EQ(hex_digit_value('x'), -1);
}

}  // namespace
}  // namespace skyvane
