/*
 * Reads whole numbers from text with no white space, locale or partial reads. Every decimal reader
 * goes through read_decimal_digits, which rejects a value above a given limit before it can
 * overflow. The unsigned and signed helpers strip the sign and choose the limit for each width.
 * The hexadecimal reader has its own loop over hex_digit_value.
 */
#include "core/number_reading.hpp"

#include <limits>

namespace skyvane {

namespace {

std::optional<std::uint64_t> unsigned_value(std::string_view text, std::uint64_t limit) {
    // Only '+' is stripped; "-5" keeps its '-' and is rejected by the digit check, and "+" alone
    // leaves an empty text, which gives none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return read_decimal_digits(text, limit);
}

// A signed decimal within [-(limit + 1), limit], as a 64-bit value.
std::optional<std::int64_t> signed_value(std::string_view text, std::uint64_t limit) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A negative value may be one larger in magnitude: for 32 bits the limit is 2147483647 and
    // "-2147483648" is accepted.
    const auto magnitude = read_decimal_digits(text, negative ? limit + 1 : limit);
    if (!magnitude) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(*magnitude);
    // -(2^63) has no positive counterpart; go through the unsigned negation.
    return static_cast<std::int64_t>(~*magnitude + 1);
}

}  // namespace

std::optional<std::uint64_t> read_decimal_digits(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit <= limit exactly when value <= (limit - digit) / 10. With limit 255
        // and value 25, the digit 5 passes (250 / 10 = 25), while the digit 6 fails (249 / 10 =
        // 24).
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint32_t> parse_unsigned_decimal32(std::string_view text) {
    const auto v = unsigned_value(text, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::nullopt;
    // The limit has kept the value within the 32-bit unsigned range.
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> parse_unsigned_decimal64(std::string_view text) {
    return unsigned_value(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int32_t> parse_signed_decimal32(std::string_view text) {
    const auto v = signed_value(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
    if (!v) return std::nullopt;
    // The limits have kept the value within [-2^31, 2^31 - 1].
    return static_cast<std::int32_t>(*v);
}

std::optional<std::int64_t> parse_signed_decimal64(std::string_view text) {
    return signed_value(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        // Checked after each digit, so the value never exceeds ffffffff * 16 + 15 and fits in 64
        // bits; leading zeros are allowed.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace skyvane
