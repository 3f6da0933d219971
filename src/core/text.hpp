#pragma once
// Text helpers: UTF-8 checks and lossy decoding, Unicode white space.
// Every function here takes arbitrary bytes; invalid UTF-8 is never white space.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skyvane {

// The bytes as UTF-8 with every invalid sequence (maximal ill-formed subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// One step through arbitrary bytes at `pos` (< size): a well-formed character (`valid`, its
// length) or the maximal ill-formed subpart that U+FFFD stands for (not `valid`, its length).
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t pos);

// The U+FFFD replacement character as UTF-8.
inline constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";

// ASCII letters only; every other byte is left as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Equal but for the case of ASCII letters.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Length in bytes of the white-space character that starts at `pos`, or 0.
// White space is Unicode's White_Space set (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::size_t whitespace_at(std::string_view text, std::size_t pos);
// Length in bytes of the white-space character that ends just before `end`, or 0.
std::size_t whitespace_before(std::string_view text, std::size_t end);

// The text without white space at either end (a slice of `text`).
std::string_view trim_whitespace(std::string_view text);

// The words of `text` between runs of white space (slices of `text`; none empty).
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace skyvane
