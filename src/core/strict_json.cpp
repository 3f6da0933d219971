/*
 * Implements the StrictReader declared in the header, a cursor `pos_` that moves forward over the
 * borrowed text `text_` and never backs up. Strings, numbers and literals are scanned in place.
 * Objects and arrays are walked with next_key/next_element, which leave the closing bracket for
 * the caller to consume. Records, sequences and maps hand each member back to the caller through a
 * plain function pointer and an untyped context, so the caller's read_* calls run in the middle of
 * the walk. Every failure goes through fail_at, which throws StrictJsonError with the line and
 * column computed from the byte index. `depth_` counts open containers, is checked in
 * enter_nesting and is lowered by leave_nesting once the closing bracket has been read.
 */
#include "core/strict_json.hpp"

#include "core/big_buffers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"

namespace skyvane {
namespace {

// Bytes a text can hold without a closer look: not '"', not '\\', no control character, ASCII.
constexpr std::array<bool, 256> make_plain_table() {
    std::array<bool, 256> table{};
    // Only bytes 0x20 to 0x7F, minus quote and backslash, are marked; control bytes and every byte
    // from 0x80 up stay false from the zero-initialised table, so the string scanner stops on
    // them.
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}
// Built at compile time; the byte loop of plain_run_end reads it with an unsigned char index, so
// negative chars cannot index it.
constexpr auto plain_byte = make_plain_table();

// The end of the run of plain bytes that starts at `at`: eight bytes at a time while all eight
// are plain (a log's records text is megabytes of them), then byte by byte.
std::size_t plain_run_end(const char* data, std::size_t at, std::size_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // Nonzero when some byte of `v` is zero; applied to the word XORed with a repeated quote or
    // backslash, a zero byte means that character is present.
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // Stops while fewer than eight bytes remain, so the 8-byte copy never reads past `size`; the
    // byte loop below handles the tail.
    while (at + 8 <= size) {
        std::uint64_t word;
        // memcpy rather than a pointer cast, so unaligned positions are read without undefined
        // behaviour; every byte gets the same test, so byte order does not matter.
        std::memcpy(&word, data + at, 8);
        // A byte of 0x80 or more, below 0x20, a quote or a backslash stops the fast walk.
        if ((word & highs) | ((word - 0x20 * ones) & ~word & highs) | has_zero(word ^ ('"' * ones)) |
            has_zero(word ^ ('\\' * ones)))
            break;
        at += 8;
    }
    while (at < size && plain_byte[static_cast<unsigned char>(data[at])]) ++at;
    return at;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for a non-hex byte, which read_hex4 turns into "invalid escape".
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Callers pass at most 0x10FFFF and no lone surrogate. For example, 0xE9 takes the two-byte branch
// and gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence starting at s[i] (a byte of 0x80 or above), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start sequences of 2, 3 and 4 bytes; a stray
    // continuation byte (10xxxxxx) or 0xF8 and above returns 0.
    if ((c >> 5) == 0x6) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid rather than read out of range.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    // Refuses overlong forms, values past 0x10FFFF and encoded surrogates. For example, C0 80
    // decodes to 0 with n 2 and is refused as overlong.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The wording of a floating-point value in messages comes from describe_json_value applied to it
// as a JSON number.
std::string describe_unexpected_number(double value) { return describe_json_value(nlohmann::json(value)); }

}  // namespace

std::string record_length_text(const RecordShape& shape) {
    const std::size_t n = shape.fields.size();
    // Example: a shape named "struct Ident" with 2 fields gives "struct Ident with 2 elements"; a
    // single field takes the singular.
    return std::string(shape.expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// ---- positions and failures ----

void StrictReader::fail_at(std::size_t index, std::string_view message) const {
    // fail_peek passes pos_ + 1, which can be one past the end at end of text, so the index is
    // clamped first.
    index = std::min(index, text_.size());
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < start_of_line; ++i)
        if (text_[i] == '\n') ++line;
    std::string description(message);
    description += " at line ";
    description += std::to_string(line);
    description += " column ";
    description += std::to_string(index - start_of_line);
    throw StrictJsonError(std::move(description));
}

// The place of the last byte read: the column of that byte.
void StrictReader::fail_here(std::string_view message) const { fail_at(pos_, message); }

// The place of the byte looked at but not read: its own column.
void StrictReader::fail_peek(std::string_view message) const { fail_at(pos_ + 1, message); }

// ---- low-level scanning ----

int StrictReader::peek_byte() {
    // The byte is returned as unsigned, so bytes 0x80 and up are positive and -1 can only mean the
    // end.
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

void StrictReader::skip_space() {
    while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

void StrictReader::enter_nesting() {
    // Checked before counting, so 128 nested containers are accepted and the 129th is refused at
    // its bracket; this also bounds the recursion of skip_value. The bracket is consumed here.
    if (depth_ >= max_depth) fail_peek("recursion limit exceeded");
    ++depth_;
    ++pos_;
}

JsonKind StrictReader::peek_kind() {
    skip_space();
    // Decides from the first byte alone: a 't' counts as boolean even if "true" does not follow,
    // and the mistake appears only when the value is read.
    switch (peek_byte()) {
        case -1: return JsonKind::end;
        case '{': return JsonKind::object;
        case '[': return JsonKind::array;
        case '"': return JsonKind::string;
        case 't':
        case 'f': return JsonKind::boolean;
        case 'n': return JsonKind::null;
        case '-': return JsonKind::number;
        default: return is_digit(peek_byte()) ? JsonKind::number : JsonKind::other;
    }
}

void StrictReader::read_literal(std::string_view rest) {
    // The caller has already consumed the first letter. A wrong byte is reported at its own
    // column, and running out of text is reported as EOF.
    for (const char expected : rest) {
        if (pos_ >= text_.size()) fail_peek("EOF while parsing a value");
        const char got = text_[pos_++];
        if (got != expected) fail_here("expected ident");
    }
}

void StrictReader::finish() {
    skip_space();
    if (pos_ < text_.size()) fail_peek("trailing characters");
}

// ---- texts ----

std::string StrictReader::read_string_body() {
    std::string out;
    read_string_body(out);
    return out;
}

void StrictReader::read_string_body(std::string& out) { read_string_body(out, true); }

// Precondition: pos_ is on the opening quote, which every caller checks. `run` marks the start of
// the plain stretch not yet copied into `out`.
std::string_view StrictReader::read_string_body(std::string& out, bool copy_plain) {
    ++pos_;  // the opening quote
    out.clear();
    std::size_t run = pos_;
    const std::size_t size = text_.size();
    const char* data = text_.data();
    for (;;) {
        pos_ = plain_run_end(data, pos_, size);
        if (pos_ >= size) fail_peek("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(data[pos_]);
        if (c == '"') {
            // Every escape appends at least one byte, so `out` stays empty only until the first
            // escape; an empty `out` here means none was met and the text can be viewed in place.
            if (out.empty() && !copy_plain) {
                // No escape met: the text as it stands in the reader's own text.
                ++pos_;
                return text_.substr(run, pos_ - 1 - run);
            }
            // Without an escape, the whole body is copied once; otherwise the plain stretch after
            // the last escape is appended.
            if (out.empty()) {
                reserve_big(out, pos_ - run);
                out.assign(data + run, pos_ - run);
            } else {
                out.append(data + run, pos_ - run);
            }
            ++pos_;
            return out;
        }
        // Non-ASCII bytes are only validated, then copied with the plain stretch; a bad sequence
        // is reported at its lead byte.
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(text_, pos_);
            if (n == 0) {
                ++pos_;
                fail_here("invalid unicode code point");
            }
            pos_ += n;
            continue;
        }
        if (c < 0x20) {
            ++pos_;
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // A backslash: keep the plain run, then decode the escape.
        if (out.capacity() == 0) out.reserve(pos_ - run + 16);
        out.append(data + run, pos_ - run);
        ++pos_;
        if (pos_ >= size) fail_peek("EOF while parsing a string");
        const char e = data[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto read_hex4 = [&]() -> std::uint32_t {
                    std::uint32_t value = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (pos_ >= size) fail_peek("EOF while parsing a string");
                        const int h = hex_value(static_cast<unsigned char>(data[pos_++]));
                        if (h < 0) fail_here("invalid escape");
                        value = value << 4 | static_cast<std::uint32_t>(h);
                    }
                    return value;
                };
                std::uint32_t cp = read_hex4();
                // A code unit from the low-surrogate range with no high one before it is refused.
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= size || data[pos_] != '\\' || data[pos_ + 1] != 'u') {
                        if (pos_ >= size) fail_peek("EOF while parsing a string");
                        fail_here("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    const std::uint32_t low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: fail_here("invalid escape");
        }
        // The next plain stretch starts after the escape just decoded.
        run = pos_;
    }
}

void StrictReader::read_string(std::string& out, std::string_view expected) {
    skip_space();
    // The type check comes before the body is read, so a non-string is described by
    // fail_invalid_type rather than scanned as text.
    if (peek_byte() != '"') fail_invalid_type(expected);
    read_string_body(out);
}

std::string_view StrictReader::read_string_in_place(std::string& holder, std::string_view expected) {
    skip_space();
    if (peek_byte() != '"') fail_invalid_type(expected);
    // With copy_plain false, the returned view may point into the reader's text, so it is valid
    // only as long as that text is.
    return read_string_body(holder, false);
}

std::string StrictReader::read_string(std::string_view expected) {
    skip_space();
    if (peek_byte() != '"') fail_invalid_type(expected);
    return read_string_body();
}

bool StrictReader::read_bool(std::string_view expected) {
    skip_space();
    const int c = peek_byte();
    if (c == 't') {
        ++pos_;
        read_literal("rue");
        return true;
    }
    if (c == 'f') {
        ++pos_;
        read_literal("alse");
        return false;
    }
    fail_invalid_type(expected);
}

bool StrictReader::read_null() {
    skip_space();
    // Anything other than 'n' is left unread for the caller's next read.
    if (peek_byte() != 'n') return false;
    ++pos_;
    read_literal("ull");
    return true;
}

// ---- numbers ----

// Checks the JSON number grammar from pos_ and moves past it; `integral` tells whether it has
// neither fraction nor exponent.
void StrictReader::scan_number_syntax(bool& integral) {
    integral = true;
    // Grammar checks: "01" is refused at the second digit, "-" alone at the end gives EOF, and
    // "1." and "1e" are refused because a digit must follow.
    if (peek_byte() == '-') ++pos_;
    int c = peek_byte();
    if (c < 0) fail_peek("EOF while parsing a value");
    if (!is_digit(c)) fail_peek("invalid number");
    ++pos_;
    if (c == '0') {
        if (is_digit(peek_byte())) fail_peek("invalid number");
    } else {
        while (is_digit(peek_byte())) ++pos_;
    }
    if (peek_byte() == '.') {
        integral = false;
        ++pos_;
        c = peek_byte();
        if (c < 0) fail_peek("EOF while parsing a value");
        if (!is_digit(c)) fail_peek("invalid number");
        while (is_digit(peek_byte())) ++pos_;
    }
    c = peek_byte();
    if (c == 'e' || c == 'E') {
        integral = false;
        ++pos_;
        c = peek_byte();
        if (c == '+' || c == '-') {
            ++pos_;
            c = peek_byte();
        }
        if (c < 0) fail_peek("EOF while parsing a value");
        if (!is_digit(c)) fail_peek("invalid number");
        while (is_digit(peek_byte())) ++pos_;
    }
}

StrictReader::Number StrictReader::read_number() {
    const std::size_t start = pos_;
    bool integral = true;
    scan_number_syntax(integral);
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const bool negative = *first == '-';
    Number n;
    // An integer too large for u64 makes from_chars fail and falls through to floating point. For
    // example, 18446744073709551616 becomes a double.
    if (integral) {
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
        if (ec == std::errc() && end == last) {
            if (!negative) {
                n.kind = Number::positive;
                n.u = magnitude;
                return n;
            }
            // -0 is a floating-point zero; below the smallest i64 the value becomes floating point.
            if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                n.kind = Number::negative;
                n.i = magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(magnitude);
                return n;
            }
        }
    }
    n.kind = Number::floating;
    // The double is parsed from the whole text, sign included.
    const auto [end, ec] = std::from_chars(first, last, n.f);
    if (ec == std::errc::result_out_of_range) {
        // Too small to hold is zero; too large is refused.
        bool tiny = false;
        const char* e = std::find_if(first, last, [](char ch) { return ch == 'e' || ch == 'E'; });
        if (e != last) {
            long exponent = 0;
            const char* digits = e + 1;
            if (*digits == '+') ++digits;
            const auto [eend, eec] = std::from_chars(digits, last, exponent);
            // Tiny or huge is decided by the exponent's sign: "1e-400" becomes 0.0 and "1e400" is
            // refused. An exponent too long for a long is judged by its sign character, and
            // without an exponent the value counts as too large.
            tiny = eec == std::errc() ? exponent < 0 : *digits == '-';
        }
        if (!tiny) fail_here("number out of range");
        n.f = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        fail_here("invalid number");
    }
    return n;
}

std::uint64_t StrictReader::read_unsigned(std::uint64_t max, std::string_view expected) {
    skip_space();
    const int c = peek_byte();
    // A non-number is described by fail_invalid_type; a number is read first, so each message
    // below points just after it.
    if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
    const Number n = read_number();
    switch (n.kind) {
        case Number::positive:
            // Example: 4294967296 read as u32 exceeds the max and gives "invalid value: integer
            // `4294967296`, expected u32".
            if (n.u > max) fail_here("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
            return n.u;
        case Number::negative:
            // fail_here never returns, so this case does not fall into the floating one. "-1" read
            // as u32 is refused here as an invalid value; "-0" is floating point and reaches the
            // type message.
            fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
        case Number::floating:
            break;
    }
    fail_here("invalid type: " + describe_unexpected_number(n.f) + ", expected " + std::string(expected));
}

std::int64_t StrictReader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
    skip_space();
    const int c = peek_byte();
    if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
    const Number n = read_number();
    switch (n.kind) {
        case Number::positive:
            // Positive values are compared as unsigned, so this is exact for any max from 0 up.
            if (n.u > static_cast<std::uint64_t>(max))
                fail_here("invalid value: integer `" + std::to_string(n.u) + "`, expected " + std::string(expected));
            return static_cast<std::int64_t>(n.u);
        case Number::negative:
            if (n.i < min)
                fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected " + std::string(expected));
            return n.i;
        case Number::floating:
            break;
    }
    fail_here("invalid type: " + describe_unexpected_number(n.f) + ", expected " + std::string(expected));
}

std::optional<std::string> StrictReader::read_string_if_string() {
    skip_space();
    if (peek_byte() == '"') return read_string_body();
    // A non-string is skipped whole, but its syntax is still checked, so a malformed value still
    // throws.
    skip_value();
    return std::nullopt;
}

std::optional<std::uint64_t> StrictReader::read_unsigned_if_fits(std::uint64_t max) {
    skip_space();
    const int c = peek_byte();
    if (c != '-' && !is_digit(c)) {
        skip_value();
        return std::nullopt;
    }
    const Number n = read_number();
    // The number is consumed even when refused: "-5", "1.0" and values above `max` give nullopt.
    if (n.kind != Number::positive || n.u > max) return std::nullopt;
    return n.u;
}

double StrictReader::read_f64(std::string_view expected) {
    skip_space();
    const int c = peek_byte();
    if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
    const Number n = read_number();
    switch (n.kind) {
        // u64 values above 2^53 are rounded by the conversion.
        case Number::positive: return static_cast<double>(n.u);
        case Number::negative: return static_cast<double>(n.i);
        case Number::floating: return n.f;
    }
    // Not reached, since the switch covers every kind; it only gives the function a return on
    // every path.
    return n.f;
}

// ---- a value of the wrong kind ----

void StrictReader::fail_invalid_type(std::string_view expected) {
    // Scalars are read before failing, so the column falls just after the offending value, and a
    // broken literal or string throws its own message first. Containers are reported before their
    // bracket without being read.
    skip_space();
    const std::string tail = ", expected " + std::string(expected);
    switch (peek_byte()) {
        case -1: fail_peek("EOF while parsing a value");
        case 'n':
            ++pos_;
            read_literal("ull");
            fail_here("invalid type: null" + tail);
        case 't':
            ++pos_;
            read_literal("rue");
            fail_here("invalid type: boolean `true`" + tail);
        case 'f':
            ++pos_;
            read_literal("alse");
            fail_here("invalid type: boolean `false`" + tail);
        case '"': {
            const std::string s = read_string_body();
            fail_here("invalid type: " + describe_json_value(nlohmann::json(s)) + tail);
        }
        case '[': fail_here("invalid type: sequence" + tail);
        case '{': fail_here("invalid type: map" + tail);
        default: break;
    }
    if (peek_byte() == '-' || is_digit(peek_byte())) {
        const Number n = read_number();
        std::string what;
        switch (n.kind) {
            case Number::positive: what = "integer `" + std::to_string(n.u) + "`"; break;
            case Number::negative: what = "integer `" + std::to_string(n.i) + "`"; break;
            case Number::floating: what = describe_unexpected_number(n.f); break;
        }
        fail_here("invalid type: " + what + tail);
    }
    // Any other byte, such as '}' or a letter, is reported at its own column.
    fail_peek("expected value");
}

// ---- arrays and objects ----

// Before each element: false at the closing bracket (not read), true when an element follows.
bool StrictReader::next_element(bool& first) {
    skip_space();
    int c = peek_byte();
    if (c == ']') return false;
    if (c < 0) fail_peek("EOF while parsing a list");
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `]`");
        ++pos_;
        skip_space();
        c = peek_byte();
        if (c == ']') fail_peek("trailing comma");
        if (c < 0) fail_peek("EOF while parsing a value");
    }
    first = false;
    return true;
}

// Before each member: false at the closing brace (not read); otherwise reads the key.
bool StrictReader::next_key(bool& first, std::string& key) {
    skip_space();
    int c = peek_byte();
    if (c == '}') return false;
    if (c < 0) fail_peek("EOF while parsing an object");
    if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++pos_;
        skip_space();
        c = peek_byte();
        if (c == '}') fail_peek("trailing comma");
        if (c < 0) fail_peek("EOF while parsing a value");
    }
    first = false;
    if (c != '"') fail_peek("key must be a string");
    key = read_string_body();
    return true;
}

void StrictReader::read_colon() {
    skip_space();
    const int c = peek_byte();
    if (c == ':') {
        ++pos_;
        return;
    }
    if (c < 0) fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

// The closing bracket left by next_key or next_element is consumed before leave_nesting.
void StrictReader::skip_value() {
    skip_space();
    switch (peek_byte()) {
        case '{': {
            enter_nesting();
            bool first = true;
            std::string key;
            while (next_key(first, key)) {
                read_colon();
                skip_value();
            }
            ++pos_;
            leave_nesting();
            return;
        }
        case '[': {
            enter_nesting();
            bool first = true;
            while (next_element(first)) skip_value();
            ++pos_;
            leave_nesting();
            return;
        }
        // The string is decoded and dropped, so invalid UTF-8 or a bad escape still fails.
        case '"': read_string_body(); return;
        case 'n':
            ++pos_;
            read_literal("ull");
            return;
        case 't':
            ++pos_;
            read_literal("rue");
            return;
        case 'f':
            ++pos_;
            read_literal("alse");
            return;
        case -1: fail_peek("EOF while parsing a value");
        default: break;
    }
    // Numbers are scanned but not converted, so a skipped 1e400 is accepted.
    if (peek_byte() == '-' || is_digit(peek_byte())) {
        bool integral = true;
        scan_number_syntax(integral);
        return;
    }
    fail_peek("expected value");
}

void StrictReader::read_record_with(const RecordShape& shape, FieldFn fn, void* context) {
    const std::size_t count = shape.fields.size();
    // The limit comes from the 64-bit `seen` mask. This is a logic_error, not a StrictJsonError,
    // so read_json does not catch it.
    if (count > 64) throw std::logic_error("a record read by StrictReader has at most 64 members");
    skip_space();
    const int c = peek_byte();
    if (c == '{') {
        enter_nesting();
        std::uint64_t seen = 0;
        bool first = true;
        std::string key;
        while (next_key(first, key)) {
            std::size_t index = count;
            for (std::size_t i = 0; i < count; ++i)
                if (shape.fields[i] == key) {
                    index = i;
                    break;
                }
            // Unknown names are skipped without a duplicate check; only the shape's members are
            // tracked in `seen`.
            if (index == count) {
                read_colon();
                skip_value();
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << index;
            // Reported just after the repeated key's closing quote, before its value is read.
            if (seen & bit) fail_here("duplicate field `" + std::string(shape.fields[index]) + "`");
            seen |= bit;
            read_colon();
            // The callback must read exactly one value; next_key then expects ',' or '}' right
            // after it.
            fn(context, index);
        }
        ++pos_;
        leave_nesting();
        // Checked only after the closing brace, so the column falls after it; the first missing
        // member in declaration order is named.
        for (std::size_t i = 0; i < count; ++i)
            if (!(seen & (std::uint64_t{1} << i))) fail_here("missing field `" + std::string(shape.fields[i]) + "`");
        return;
    }
    if (c == '[') {
        enter_nesting();
        bool first = true;
        std::size_t index = 0;
        while (index < count && next_element(first)) fn(context, index++);
        std::size_t length = index;
        if (index == count) {
            while (next_element(first)) {
                skip_value();
                ++length;
            }
        }
        ++pos_;
        leave_nesting();
        if (length != count)
            fail_here("invalid length " + std::to_string(length) + ", expected " + record_length_text(shape));
        return;
    }
    // Neither '{' nor '[': the message names the record as `shape.expecting`, for example "struct
    // LogFile".
    fail_invalid_type(shape.expecting);
}

void StrictReader::read_sequence_with(std::string_view expected, ElementFn fn, void* context) {
    skip_space();
    if (peek_byte() != '[') fail_invalid_type(expected);
    enter_nesting();
    bool first = true;
    while (next_element(first)) fn(context);
    ++pos_;
    leave_nesting();
}

void StrictReader::read_map_with(std::string_view expected, EntryFn fn, void* context) {
    skip_space();
    if (peek_byte() != '{') fail_invalid_type(expected);
    enter_nesting();
    bool first = true;
    std::string key;
    while (next_key(first, key)) {
        read_colon();
        fn(context, std::move(key));
        // The moved-from key is cleared so next_key starts from a known empty string.
        key.clear();
    }
    ++pos_;
    leave_nesting();
}

}  // namespace skyvane
