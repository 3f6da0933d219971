#pragma once
// Reading whole numbers written in text: the one decimal and hexadecimal reader every protocol,
// table and header of ours goes through. No locale, no white space, no partial reads.
#include <cstdint>
#include <optional>
#include <string_view>

namespace skyvane {

// The value of one or more ASCII digits "0"-"9" (leading zeros allowed) when it is at most
// `limit`; none for an empty text, any other character, or a larger value.
std::optional<std::uint64_t> read_decimal_digits(std::string_view digits, std::uint64_t limit);

// An optional "+", then decimal digits, within the unsigned 32- or 64-bit range.
std::optional<std::uint32_t> parse_unsigned_decimal32(std::string_view text);
std::optional<std::uint64_t> parse_unsigned_decimal64(std::string_view text);
// An optional "+" or "-", then decimal digits, within the signed 32- or 64-bit range.
std::optional<std::int32_t> parse_signed_decimal32(std::string_view text);
std::optional<std::int64_t> parse_signed_decimal64(std::string_view text);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);
// An optional "+" then one or more hexadecimal digits of either case (leading zeros allowed),
// at most ffffffff.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

}  // namespace skyvane
