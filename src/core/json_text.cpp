/*
 * Builds the texts the JSON readers use to name a value they did not expect. Each JSON type maps
 * to a word, and booleans, numbers and strings also show the value itself. full_decimal_text takes
 * the shortest scientific digits from std::to_chars and lays them out again, placing the decimal
 * point by the exponent and padding with zeros so that no exponent appears. quoted_text escapes
 * only the quote, backslash, newline, carriage return, tab and NUL; every other byte passes
 * through unchanged.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>

namespace skyvane {

std::string full_decimal_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string out;
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    // Both +0.0 and -0.0 reach here; `out` is then "" or "-", which gives "0.0" or "-0.0".
    if (value == 0.0) return out + "0.0";
    char sci[40];
    // Scientific form yields the shortest digits that read back to the same double, for example
    // "1.5e+20".
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string digits;
    const char* p = sci;
    // Collects the digits without the point, so "1.5e+20" gives "15" and leaves p on the 'e'.
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits.push_back(*p);
    int exponent = 0;
    // Skips the 'e' and an optional '+'; a '-' is left in place for from_chars to read as the
    // sign.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    const int point = exponent + 1;  // digits before the decimal point
    const int length = static_cast<int>(digits.size());
    // For 1e-7 the exponent is -7 and point is -6, giving "0." followed by six zeros and "1",
    // which is 0.0000001.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= length) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string describe_json_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        // Floats are shown with no exponent, so very large or very small magnitudes print every
        // zero in full.
        case T::number_float: return "floating point `" + full_decimal_text(value.get<double>()) + "`";
        case T::string: return "string " + quoted_text(value.get_ref<const std::string&>());
        case T::array: return "sequence";
        case T::object: return "map";
        default: return "value";
    }
}

}  // namespace skyvane
