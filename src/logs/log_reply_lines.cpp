/*
 * Splits and trims text lines on white space, which may be ASCII or one of the multi-byte UTF-8
 * sequences white_space_at recognises. It also reads numbers out of those lines: key=value words
 * in decimal, a crc= word in hexadecimal, and an "ERASE done/total" progress line. Each reader
 * returns nullopt, rather than failing, when its pattern is absent or its number does not fit in
 * 32 bits.
 */
#include "logs/log_reply_lines.hpp"

namespace skyvane {

// Returns the byte length of the white-space character that starts at i, or 0. Bytes past the end
// read as 0, so a sequence cut off by the end of the text never matches, and a lone lead byte
// counts as part of a word.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    if (c == 0xE2) {
        if (b(1) == 0x80) {
            const unsigned d = b(2);
            return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
        }
        return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
    }
    if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    return 0;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        const std::size_t space = white_space_at(text, i);
        if (space > 0) {
            // A run of several white-space characters ends a word only once, so no empty words are
            // produced.
            if (in_word) words.push_back(text.substr(start, i - start));
            in_word = false;
            i += space;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t space = white_space_at(text, begin);
        if (space == 0) break;
        begin += space;
    }
    // From the end: the last character that is not white space ends the text.
    std::size_t end = begin, i = begin;
    while (i < text.size()) {
        const std::size_t space = white_space_at(text, i);
        if (space > 0) {
            i += space;
        } else {
            ++i;
            // `end` moves past each byte that is not white space, so trailing white space is left
            // out. "  ab  " gives "ab", and text that is all white space gives an empty view.
            end = i;
        }
    }
    return text.substr(begin, end - begin);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> parse_u32(std::string_view text, unsigned base) {
    // One '+' may lead; "+" alone is then empty and refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        // Checked after each digit in 64 bits, which cannot overflow first; "4294967296" is
        // refused.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) { return parse_u32(text, 10); }
std::optional<std::uint32_t> parse_hex_u32(std::string_view text) { return parse_u32(text, 16); }

std::optional<std::uint32_t> read_key_u32(std::string_view line, std::string_view key) {
    for (const std::string_view word : split_words(line)) {
        // The word must be key, '=', and at least one more character. A word whose value does not
        // parse is passed over, and later words are tried.
        if (word.size() < key.size() + 2 || word.compare(0, key.size(), key) != 0 || word[key.size()] != '=')
            continue;
        if (auto value = parse_decimal_u32(word.substr(key.size() + 1))) return value;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> read_end_crc(std::string_view line) {
    for (const std::string_view word : split_words(line)) {
        // "crc=" alone passes this test, but its empty value fails to parse and the search goes
        // on.
        if (word.size() < 4 || word.compare(0, 4, "crc=") != 0) continue;
        if (auto value = parse_hex_u32(word.substr(4))) return value;
    }
    return std::nullopt;
}

std::optional<EraseProgress> read_erase_progress(std::string_view line) {
    if (line.size() < 6 || line.compare(0, 6, "ERASE ") != 0) return std::nullopt;
    const std::string_view rest = line.substr(6);
    // Example: "ERASE 3 / 10" splits at the slash and trims each side, giving 3 and 10; a second
    // slash leaves the total unparsable.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto done = parse_decimal_u32(trim_white_space(rest.substr(0, slash)));
    const auto total = parse_decimal_u32(trim_white_space(rest.substr(slash + 1)));
    if (!done || !total) return std::nullopt;
    return EraseProgress{*done, *total};
}

}  // namespace skyvane
