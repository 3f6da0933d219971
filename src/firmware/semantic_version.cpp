/*
 * Parses semantic version texts strictly and ranks them by precedence. parse_semantic_version cuts
 * off the build at the first '+', then the pre-release at the first '-', and then reads exactly
 * three dot-separated numbers. compare_precedence orders by the numbers and then by the
 * pre-release identifiers, never looking at the build.
 */
#include "firmware/semantic_version.hpp"

#include <algorithm>

namespace skyvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A numeric identifier: digits, no leading zero unless it is "0".
bool is_numeric_identifier(std::string_view s) {
    return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

std::optional<std::uint64_t> read_number(std::string_view s) {
    if (!is_numeric_identifier(s)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Overflow guard before each step: "18446744073709551615" is read, but
        // "18446744073709551616" is refused because 1844674407370955161 exceeds (UINT64_MAX - 6) /
        // 10.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Splits at '.'; every part must be a non-empty run of identifier characters.
std::optional<std::vector<std::string>> read_identifiers(std::string_view s) {
    std::vector<std::string> parts;
    for (;;) {
        const auto dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        // An empty part refuses the whole text, so "", "a..b" and a trailing dot all give nullopt.
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

// Numeric identifiers of any length, compared by value (no leading zeros: by length, then digits).
int compare_numeric(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;  // numbers rank below words
    // Words compare byte by byte in ASCII, so "Z" ranks below "a".
    const int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

template <class T>
int compare_values(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    // The build is cut off first, so a hyphen inside it ("1.0.0+b-1") is not taken for a
    // pre-release; its identifiers may have leading zeros, since only read_identifiers checks
    // them.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        const auto build = read_identifiers(text.substr(plus + 1));
        if (!build) return std::nullopt;
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = read_identifiers(text.substr(dash + 1));
        if (!pre) return std::nullopt;
        for (const auto& id : *pre)
            if (all_digits(id) && !is_numeric_identifier(id)) return std::nullopt;
        v.prerelease = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* const core[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto number = read_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *core[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (const int c = compare_values(a.major, b.major)) return c;
    if (const int c = compare_values(a.minor, b.minor)) return c;
    if (const int c = compare_values(a.patch, b.patch)) return c;
    // A pre-release ranks below its release.
    if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
    const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (const int c = compare_identifier(a.prerelease[i], b.prerelease[i])) return c;
    // When every shared identifier is equal, the longer list ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1 < 1.0.0-alpha.beta < 1.0.0.
    return compare_values(a.prerelease.size(), b.prerelease.size());
}

}  // namespace skyvane
