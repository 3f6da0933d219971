#pragma once
// A strict JSON reader for the texts the application reads back: saved log files, board
// identities, published lists. It reads straight into records (no document tree), refuses what a
// lenient reader lets pass and names the first problem the way the user sees it:
//
//   missing field `format` at line 1 column 2
//   duplicate field `version` at line 1 column 31
//   invalid length 5, expected struct LogFile with 6 elements at line 1 column 93
//   invalid type: floating point `1.5`, expected u32 at line 1 column 14
//   invalid value: integer `4294967296`, expected u32 at line 1 column 21
//   trailing characters at line 1 column 40
//
// Rules: white space is space, tab, line feed and carriage return; a byte-order mark is not white
// space; texts must be valid UTF-8; numbers follow the JSON grammar and an integer is read into an
// integer member only when it is written without fraction or exponent and fits (1.0, 1e0 and -0
// are floating point); nesting deeper than 128 levels is refused. Every description ends with
// " at line {} column {}", counted in bytes from 1 (column 0 before the first byte of a line).
//
// Readers of records are written against `StrictReader`: each read_* call reads one value or
// stops the whole read with its description. `read_json` runs such a reader over a text and turns
// the outcome into a Result.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace skyvane {

// How a record is read: the name its messages give it ("struct LogFile") and its members'
// names in declaration order (also the order of the array form). At most 64 members.
struct RecordShape {
    std::string_view expecting;
    std::span<const std::string_view> fields;
};

// What kind of value comes next.
enum class JsonKind { object, array, string, number, boolean, null, end, other };

// Thrown by the reader to stop a read; `read_json` catches it. Never crosses a module boundary.
class StrictJsonError : public std::exception {
public:
    explicit StrictJsonError(std::string description) : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& description() const { return description_; }
    std::string&& take() { return std::move(description_); }

private:
    std::string description_;
};

class StrictReader {
public:
    static constexpr int max_depth = 128;

    explicit StrictReader(std::string_view text) : text_(text) {}

    // Skips white space and tells what kind of value follows, without reading it.
    JsonKind peek_kind();

    // Texts. `expected` names the wanted value in a type message ("a string").
    std::string read_string(std::string_view expected = "a string");
    // The same into `out`, which keeps the room it had.
    void read_string(std::string& out, std::string_view expected = "a string");
    // The same without a copy where none is needed: a text that holds no escape is viewed where
    // it stands in the text being read; otherwise it is unescaped into `holder` and viewed there.
    std::string_view read_string_in_place(std::string& holder, std::string_view expected = "a string");
    bool read_bool(std::string_view expected = "a boolean");
    // Integers: the value must be an integer that fits the type; messages name it "u32", "i16", ...
    std::uint8_t read_u8() { return static_cast<std::uint8_t>(read_unsigned(UINT8_MAX, "u8")); }
    std::uint16_t read_u16() { return static_cast<std::uint16_t>(read_unsigned(UINT16_MAX, "u16")); }
    std::uint32_t read_u32() { return static_cast<std::uint32_t>(read_unsigned(UINT32_MAX, "u32")); }
    std::uint64_t read_u64() { return read_unsigned(UINT64_MAX, "u64"); }
    std::int16_t read_i16() { return static_cast<std::int16_t>(read_signed(INT16_MIN, INT16_MAX, "i16")); }
    std::int32_t read_i32() { return static_cast<std::int32_t>(read_signed(INT32_MIN, INT32_MAX, "i32")); }
    std::int64_t read_i64() { return read_signed(INT64_MIN, INT64_MAX, "i64"); }
    std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
    std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
    // Any number, integers converted.
    double read_f64(std::string_view expected = "f64");
    // Reads a null and returns true when one comes next; otherwise reads nothing.
    bool read_null();
    // Read one value of any kind and give it only when it is of the wanted type: a string; an
    // integer written without minus sign, fraction or exponent of at most `max`. For a member
    // whose earlier occurrences do not count. A value that breaks the JSON syntax still stops
    // the read.
    std::optional<std::string> read_string_if_string();
    std::optional<std::uint64_t> read_unsigned_if_fits(std::uint64_t max);
    // Reads one value of any kind and forgets it (its syntax is still checked).
    void skip_value();

    // A record: an object whose members may come in any order (members of other names are
    // skipped, one given twice is refused, every member is required), or an array of exactly the
    // members' values in declaration order. read_field(index) reads the value of member `index`.
    template <class ReadField>
    void read_record(const RecordShape& shape, ReadField&& read_field) {
        read_record_with(shape, &call_field<std::remove_reference_t<ReadField>>,
                         const_cast<void*>(static_cast<const void*>(std::addressof(read_field))));
    }

    // An array of any length: read_element() reads each element in turn.
    template <class ReadElement>
    void read_sequence(std::string_view expected, ReadElement&& read_element) {
        read_sequence_with(expected, &call_element<std::remove_reference_t<ReadElement>>,
                           const_cast<void*>(static_cast<const void*>(std::addressof(read_element))));
    }

    // An object with keys of any names: read_entry(key) reads each member's value in turn.
    // A key given twice reaches read_entry twice; the caller decides.
    template <class ReadEntry>
    void read_map(std::string_view expected, ReadEntry&& read_entry) {
        read_map_with(expected, &call_entry<std::remove_reference_t<ReadEntry>>,
                      const_cast<void*>(static_cast<const void*>(std::addressof(read_entry))));
    }

    // Ends the text: only white space may follow the value ("trailing characters").
    void finish();

    // Stops the read with `message` placed just after the value read last, for checks of a
    // value's meaning ("invalid value: ..., expected ...").
    [[noreturn]] void fail_here(std::string_view message) const;

private:
    using FieldFn = void (*)(void*, std::size_t);
    using ElementFn = void (*)(void*);
    using EntryFn = void (*)(void*, std::string&&);

    template <class F>
    static void call_field(void* f, std::size_t index) {
        (*static_cast<F*>(f))(index);
    }
    template <class F>
    static void call_element(void* f) {
        (*static_cast<F*>(f))();
    }
    template <class F>
    static void call_entry(void* f, std::string&& key) {
        (*static_cast<F*>(f))(std::move(key));
    }

    void read_record_with(const RecordShape& shape, FieldFn fn, void* context);
    void read_sequence_with(std::string_view expected, ElementFn fn, void* context);
    void read_map_with(std::string_view expected, EntryFn fn, void* context);

    struct Number {
        enum Kind { positive, negative, floating } kind = positive;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0.0;
    };

    int peek_byte();  // -1 at the end
    void skip_space();
    void enter_nesting();
    void leave_nesting() { --depth_; }
    bool next_element(bool& first);
    bool next_key(bool& first, std::string& key);
    void read_colon();
    void read_literal(std::string_view rest);
    Number read_number();
    void scan_number_syntax(bool& integral);
    std::string read_string_body();
    void read_string_body(std::string& out);
    // The body into `out`, or, with copy_plain false and no escape in it, left where it stands;
    // returns a view of the text read.
    std::string_view read_string_body(std::string& out, bool copy_plain);
    [[noreturn]] void fail_invalid_type(std::string_view expected);
    [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
    [[noreturn]] void fail_peek(std::string_view message) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Reads all of `text` with read_root(reader) -> T, then requires the end of the text.
template <class T, class ReadRoot>
Result<T> read_json(std::string_view text, ReadRoot&& read_root) {
    try {
        StrictReader reader(text);
        T value = read_root(reader);
        reader.finish();
        return value;
    } catch (StrictJsonError& e) {
        return fail(e.take());
    }
}

// "struct LogFile with 6 elements", "struct Ident with 2 elements", "... with 1 element".
std::string record_length_text(const RecordShape& shape);

}  // namespace skyvane
