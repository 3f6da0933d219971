/*
 * Writes compact JSON text. The free functions append escaped strings and numbers to a
 * std::string. JsonWriter keeps one output string and a need_comma_ flag: every value, key and
 * container start first writes a comma when a sibling came before it, while begin_object,
 * begin_array and key clear the flag so that the first element and a key's value get none. The
 * writer does not check nesting, so callers must match each begin with its end and give each
 * object member a key first. write_json_double takes a direct path for exact thousandths and
 * otherwise re-lays the shortest digits from to_chars.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace skyvane {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied; plain bytes are copied in one append when an escape or
    // the end of the text is reached.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Everything the back end sends is UTF-8: bytes that are not (a file name, a
            // command name, a line from the board) go out as U+FFFD.
            const Utf8Step step = utf8_step(text, i);
            // A valid multibyte sequence stays in the run and is copied unchanged.
            if (!step.valid) {
                out.append(text.data() + run, i - run);
                out.append(utf8_replacement);
                // The bytes this step covers are replaced, so the run restarts after them.
                run = i + step.length;
            }
            // Advances to the last byte of the step; the loop's ++i moves past it.
            i += step.length - 1;
            continue;
        }
        // Bytes from 0x20 up, other than the quote and the backslash, need no escape and stay in
        // the run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(esc, 6);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

char* put(char* out, std::string_view text) {
    for (const char c : text) *out++ = c;
    return out;
}

char* put_zeros(char* out, int count) {
    for (int i = 0; i < count; ++i) *out++ = '0';
    return out;
}

}  // namespace

char* write_json_double(char* out, double value) {
    // NaN and the infinities have no JSON number form, so they are written as null.
    if (!std::isfinite(value)) return put(out, "null");
    // Negative zero keeps its sign.
    if (value == 0.0) return put(out, std::signbit(value) ? "-0.0" : "0.0");
    // A whole number of thousandths below 1e9 (times, voltages, most log values) has that
    // decimal as its shortest form: no other decimal of as few digits lies within its rounding
    // interval there. Written straight from the integer, without the general conversion.
    if (std::fabs(value) < 1e9) {
        // For example 12.345 gives 12345 thousandths; the next line checks that the value is
        // exactly that many thousandths.
        const auto thousandths = static_cast<std::int64_t>(std::nearbyint(value * 1000.0));
        // Values that are not whole thousandths, such as 0.1234, fail this comparison and take the
        // general path.
        if (static_cast<double>(thousandths) / 1000.0 == value) {
            std::uint64_t magnitude = thousandths < 0 ? static_cast<std::uint64_t>(-thousandths)
                                                      : static_cast<std::uint64_t>(thousandths);
            // The sign is written from the value and the digits from the unsigned magnitude.
            if (value < 0) *out++ = '-';
            // The integer part, for example 12345 / 1000 = 12.
            out = std::to_chars(out, out + 20, magnitude / 1000).ptr;
            *out++ = '.';
            std::uint64_t fraction = magnitude % 1000;
            if (fraction == 0) {
                *out++ = '0';
                return out;
            }
            // The three fraction digits, with trailing zeros then dropped: 345 gives ".345" and
            // 500 gives ".5".
            char digits[3] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                              static_cast<char>('0' + fraction % 10)};
            std::size_t length = 3;
            while (digits[length - 1] == '0') --length;
            return put(out, std::string_view(digits, length));
        }
    }
    // Shortest round-trip digits, then laid out the way readers of our files expect:
    // plain decimals for magnitudes from 1e-5 up to 1e16, otherwise d.ddde-7 / de16.
    char sci[40];
    // General path: shortest round-trip digits in scientific form, then laid out below.
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[length++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    // For 1.2345e-7 the digits are "12345", so length is 5, k is -11 and kk is -6.
    const int k = exponent - (length - 1);  // value = digits * 10^k
    const int kk = length + k;              // position of the decimal point
    const auto digit_run = [&](int from, int to) { return std::string_view(digits + from, static_cast<std::size_t>(to - from)); };
    // A whole number of at most 16 digits: 1e15 gives "1", fifteen zeros and ".0".
    if (k >= 0 && kk <= 16) {
        out = put(out, digit_run(0, length));
        out = put_zeros(out, k);
        return put(out, ".0");
    }
    // The point falls inside the digits: 1234.5678 has digits "12345678" and kk = 4, which gives
    // "1234.5678".
    if (kk > 0 && kk <= 16) {
        out = put(out, digit_run(0, kk));
        *out++ = '.';
        return put(out, digit_run(kk, length));
    }
    // Magnitudes from 1e-5 up to 1: 1.234e-5 has kk = -4, which gives "0." + "0000" + "1234".
    if (kk > -5 && kk <= 0) {
        out = put(out, "0.");
        out = put_zeros(out, -kk);
        return put(out, digit_run(0, length));
    }
    *out++ = digits[0];
    if (length > 1) {
        *out++ = '.';
        out = put(out, digit_run(1, length));
    }
    *out++ = 'e';
    return std::to_chars(out, out + 8, kk - 1).ptr;
}

void append_json_double(std::string& out, double value) {
    char text[max_json_double_chars];
    // The buffer is sized by max_json_double_chars, the most write_json_double writes.
    out.append(text, write_json_double(text, value));
}

void append_json_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void append_json_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

// Every value, key and container start passes through here, so commas come only between siblings.
void JsonWriter::before_value() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    // The first member or element of a new container gets no comma.
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_.push_back('}');
    // The closed container counts as a value, so its next sibling needs a comma.
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_.push_back(']');
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.push_back(':');
    // The value that follows the colon must not be preceded by a comma.
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    before_value();
    append_json_double(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    out_.append(flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
    before_value();
    append_json_int(out_, number);
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
    before_value();
    append_json_uint(out_, number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_.append("null");
    return *this;
}

// The text is taken as one value and is not checked.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_.append(json);
    return *this;
}

}  // namespace skyvane
