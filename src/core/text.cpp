#include "core/text.hpp"

#include <cstdint>

namespace skyvane {
namespace {

// What a lead byte promises: how many continuation bytes follow and the range allowed for
// the first of them (which rules out overlong forms, surrogates and values past U+10FFFF).
struct LeadByte {
    std::size_t continuations = 0;  // 0: not a lead byte of a multi-byte character
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    std::uint32_t bits = 0;
};

LeadByte lead_byte(unsigned char b0) {
    if (b0 >= 0xC2 && b0 <= 0xDF) return {1, 0x80, 0xBF, b0 & 0x1Fu};
    if (b0 >= 0xE0 && b0 <= 0xEF)
        return {2, static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF), b0 & 0x0Fu};
    if (b0 >= 0xF0 && b0 <= 0xF4)
        return {3, static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF), b0 & 0x07u};
    return {};
}

// Walks the multi-byte character that starts at `pos`: returns how many of its bytes are
// well-formed (lead byte included) and whether it is complete; stores the code point.
std::size_t walk_character(std::string_view s, std::size_t pos, bool& complete, std::uint32_t& code_point) {
    const LeadByte lead = lead_byte(static_cast<unsigned char>(s[pos]));
    complete = false;
    if (lead.continuations == 0) return 1;
    std::uint32_t cp = lead.bits;
    std::size_t k = 1;
    for (; k <= lead.continuations && pos + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        const unsigned char lo = k == 1 ? lead.lower : 0x80, hi = k == 1 ? lead.upper : 0xBF;
        if (b < lo || b > hi) break;
        cp = cp << 6 | (b & 0x3Fu);
    }
    complete = k == lead.continuations + 1;
    code_point = cp;
    return k;
}

// Decodes one well-formed UTF-8 character at `pos`; returns its length (0 when ill-formed)
// and stores its code point.
std::size_t decode_at(std::string_view s, std::size_t pos, std::uint32_t& code_point) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    }
    bool complete;
    const std::size_t n = walk_character(s, pos, complete, code_point);
    return complete ? n : 0;
}

// Length of the maximal ill-formed subpart starting at `pos` (at least 1).
std::size_t ill_formed_length(std::string_view s, std::size_t pos) {
    bool complete;
    std::uint32_t cp;
    return walk_character(s, pos, complete, cp);
}

bool is_whitespace_code_point(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::uint32_t cp;
        const std::size_t n = decode_at(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

Utf8Step utf8_step(std::string_view bytes, std::size_t pos) {
    std::uint32_t cp;
    const std::size_t n = decode_at(bytes, pos, cp);
    if (n != 0) return {n, true};
    return {ill_formed_length(bytes, pos), false};
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::size_t first_high = 0;
    while (first_high < bytes.size() && static_cast<unsigned char>(bytes[first_high]) < 0x80) ++first_high;
    if (first_high == bytes.size()) return std::string(bytes);

    std::string out;
    out.reserve(bytes.size() + 8);
    out.append(bytes.data(), first_high);
    std::size_t i = first_high;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        const Utf8Step step = utf8_step(bytes, i);
        if (step.valid)
            out.append(bytes.data() + i, step.length);
        else
            out.append(utf8_replacement);
        i += step.length;
    }
    return out;
}

std::size_t whitespace_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    std::uint32_t cp;
    const std::size_t n = decode_at(text, pos, cp);
    return n != 0 && is_whitespace_code_point(cp) ? n : 0;
}

std::size_t whitespace_before(std::string_view text, std::size_t end) {
    if (end == 0 || end > text.size()) return 0;
    // White space characters are at most three bytes long.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        const std::size_t start = end - length;
        const auto b = static_cast<unsigned char>(text[start]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::uint32_t cp;
        const std::size_t n = decode_at(text, start, cp);
        return n == length && is_whitespace_code_point(cp) ? n : 0;
    }
    return 0;
}

std::string_view trim_whitespace(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const std::size_t n = whitespace_at(text.substr(0, end), begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t n = whitespace_before(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        const std::size_t space = whitespace_at(text, i);
        if (space > 0) {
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

}  // namespace skyvane
