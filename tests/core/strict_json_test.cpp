/*
 * Checks StrictReader and read_json, a pull-style JSON reader whose error texts name the problem
 * and its line and column. read_json hands the reader to a callback that pulls values with typed
 * reads, and a refused read becomes the error of the Result it returns. Probe is read as a record
 * that may be written either as an object with named fields or as an array in field order. The
 * tests cover record forms, exact refusal texts and positions, nesting depth, escapes, in-place
 * strings, integer ranges, sequences and maps, reads that succeed only for one kind, and peeking.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace skyvane {
namespace {

// Two fields are enough to show missing, duplicate and unknown members and wrong array lengths.
struct Probe {
    std::uint32_t count = 0;
    std::string name;
    bool operator==(const Probe&) const = default;
};

// A field's position here is the index read_record passes to the callback, and also its place in
// the array form.
constexpr std::array<std::string_view, 2> probe_fields{"count", "name"};

Probe read_probe(StrictReader& reader) {
    Probe p;
    // The callback gets each field's index as the field is met: in text order for objects and by
    // position for arrays. Missing and repeated fields are refused afterwards, and the shape's
    // name is what refusals quote, as in "expected struct Probe with 2 elements".
    reader.read_record(RecordShape{"struct Probe", probe_fields}, [&](std::size_t field) {
        if (field == 0)
            p.count = reader.read_u32();
        else
            p.name = reader.read_string();
    });
    return p;
}

std::string outcome(std::string_view text) {
    const Result<Probe> r = read_json<Probe>(text, read_probe);
    // Failures pass through as their message, so a table row can hold either outcome as one
    // string.
    if (!r) return r.error();
    return "ok " + std::to_string(r->count) + " " + r->name;
}

TEST(StrictJson, RecordsAcceptedInBothForms) {
    struct Case {
        std::string text;
        const char* result;
    };
    const Case cases[] = {
        {R"({"count":1,"name":"a"})", "ok 1 a"},
        {R"([7,"b"])", "ok 7 b"},
        {" \t\r\n{\"name\" : \"a\" ,\r\n \"count\":\t2} \n", "ok 2 a"},
        {R"({"name":"a","count":1,"extra":{"deep":[1,2,{"x":null}],"s":"\u00e9"},"more":-1.5e3,"t":true})",
         "ok 1 a"},
        {R"({"co\u0075nt":3,"name":"x"})", "ok 3 x"},
        {R"({"count":4294967295,"name":""})", "ok 4294967295 "},
        {R"({"count":0,"name":"a","count2":1})", "ok 0 a"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.text;
}

TEST(StrictJson, RefusalsNameTheProblemAndItsPlace) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {R"({})", "missing field `count` at line 1 column 2"},
        {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
        {R"({"count":1})", "missing field `name` at line 1 column 11"},
        {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
        {R"({"count":1,"count":2,"name":"a"})", "duplicate field `count` at line 1 column 18"},
        {R"({"count":-1,"name":"a"})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"count":1.5,"name":"a"})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
        {R"({"count":1.0,"name":"a"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        {R"({"count":1e0,"name":"a"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        {R"({"count":-0,"name":"a"})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
        {R"({"count":4294967296,"name":"a"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"count":18446744073709551616,"name":"a"})",
         "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 29"},
        {R"({"count":"1","name":"a"})", R"(invalid type: string "1", expected u32 at line 1 column 12)"},
        {R"({"count":null,"name":"a"})", "invalid type: null, expected u32 at line 1 column 13"},
        {R"({"count":true,"name":"a"})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
        {R"({"count":[1],"name":"a"})", "invalid type: sequence, expected u32 at line 1 column 9"},
        {R"({"count":{},"name":"a"})", "invalid type: map, expected u32 at line 1 column 9"},
        {R"({"count":1,"name":2})", "invalid type: integer `2`, expected a string at line 1 column 19"},
        {R"([])", "invalid length 0, expected struct Probe with 2 elements at line 1 column 2"},
        {R"([1])", "invalid length 1, expected struct Probe with 2 elements at line 1 column 3"},
        {R"([1,"a",3])", "invalid length 3, expected struct Probe with 2 elements at line 1 column 9"},
        {R"([1,"a",[3,4],{}])", "invalid length 4, expected struct Probe with 2 elements at line 1 column 16"},
        {R"(5)", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
        {R"("x")", R"(invalid type: string "x", expected struct Probe at line 1 column 3)"},
        {R"(null)", "invalid type: null, expected struct Probe at line 1 column 4"},
        {R"({"count":1,"name":"a"}x)", "trailing characters at line 1 column 23"},
        {R"({"count":1,"name":"a"} {})", "trailing characters at line 1 column 24"},
        {"\xEF\xBB\xBF{\"count\":1,\"name\":\"a\"}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"count":1,})", "trailing comma at line 1 column 12"},
        {R"([1,"a",])", "trailing comma at line 1 column 8"},
        {R"({"count" 1})", "expected `:` at line 1 column 10"},
        {R"({"count":1 "name":"a"})", "expected `,` or `}` at line 1 column 12"},
        {R"([1 "a"])", "expected `,` or `]` at line 1 column 4"},
        {R"({count:1})", "key must be a string at line 1 column 2"},
        {R"({"count":01,"name":"a"})", "invalid number at line 1 column 11"},
        {R"({"count":1.,"name":"a"})", "invalid number at line 1 column 12"},
        {R"({"count":-,"name":"a"})", "invalid number at line 1 column 11"},
        {R"({"count":1e400,"name":"a"})", "number out of range at line 1 column 14"},
        {R"({"count":tru})", "expected ident at line 1 column 13"},
        {R"({"count":1,"name":"a)", "EOF while parsing a string at line 1 column 20"},
        {R"({"count":1,"name":"a")", "EOF while parsing an object at line 1 column 21"},
        {R"([1,"a")", "EOF while parsing a list at line 1 column 6"},
        {"{\"count\":1,\"name\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
        {"{\"count\":1,\"name\":\"\xFF\"}", "invalid unicode code point at line 1 column 20"},
        {"{\"count\":1,\"name\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 20"},
        {R"({"count":1,"name":"\x"})", "invalid escape at line 1 column 21"},
        {R"({"count":1,"name":"\u12G4"})", "invalid escape at line 1 column 24"},
        {R"({"count":1,"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 25"},
        {R"({"count":1,"name":"\ud800x"})", "unexpected end of hex escape at line 1 column 25"},
        {"{\"x\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 133"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

TEST(StrictJson, DeepNestingUpToTheLimitIsRead) {
    // The record is one level; 127 more fit.
    const std::string text = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + ",\"count\":1,\"name\":\"a\"}";
    EXPECT_EQ(outcome(text), "ok 1 a");
}

TEST(StrictJson, EscapesDecode) {
    const Result<std::string> s = read_json<std::string>(
        R"("q\"b\\s\/n\n\t\r\b\f\u00e9\u20AC\ud83d\ude00\u0000.")", [](StrictReader& r) { return r.read_string(); });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(*s, std::string("q\"b\\s/n\n\t\r\b\f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0.", 23));
    // Raw UTF-8 passes through unchanged.
    EXPECT_EQ(*read_json<std::string>("\"\xC3\xA9\xF0\x9F\x98\x80\"", [](StrictReader& r) { return r.read_string(); }),
              "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(StrictJson, ATextWithoutEscapesIsReadInPlace) {
    struct Case {
        std::string json;
        std::string text;
        bool in_place;
    };
    const Case cases[] = {
        {R"("plain text")", "plain text", true},
        {"\"\xC3\xA9 raw UTF-8\"", "\xC3\xA9 raw UTF-8", true},
        {R"("")", "", true},
        {R"("with \u0030 an escape")", "with 0 an escape", false},
        {R"("\n")", "\n", false},
    };
    for (const Case& c : cases) {
        std::string holder = "left over";
        std::string_view view;
        // The returned view points into the input when the string has no escapes. Otherwise the
        // string is decoded into holder and the view points there.
        const auto read = read_json<bool>(c.json, [&](StrictReader& r) {
            view = r.read_string_in_place(holder);
            return true;
        });
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(view, c.text) << c.json;
        // The <= bound also admits a zero-length view that points exactly at the end of the input.
        const bool in_text = view.data() >= c.json.data() && view.data() <= c.json.data() + c.json.size();
        EXPECT_EQ(in_text, c.in_place) << c.json;
        // holder is rewritten only when decoding was needed. For in-place results its old contents
        // are not checked.
        if (!c.in_place) {
            EXPECT_EQ(holder, c.text);
        }
    }
    // The same refusals as read_string.
    std::string holder;
    auto refusal = [&](std::string_view json) {
        return read_json<bool>(json, [&](StrictReader& r) {
                   r.read_string_in_place(holder);
                   return true;
               }).error();
    };
    auto string_refusal = [](std::string_view json) {
        return read_json<std::string>(json, [](StrictReader& r) { return r.read_string(); }).error();
    };
    // Cut text, a raw control byte, a cut UTF-8 sequence, a non-string and a bad escape must give
    // the same messages and positions as read_string.
    for (const std::string_view json : {R"("cut)", "\"\x01\"", "\"\xC3\"", R"(12)", R"("a\x")"})
        EXPECT_EQ(refusal(json), string_refusal(json)) << json;
}

TEST(StrictJson, IntegerRanges) {
    auto i64 = [](std::string_view t) {
        auto r = read_json<std::int64_t>(t, [](StrictReader& x) { return x.read_i64(); });
        return r ? std::to_string(*r) : r.error();
    };
    auto i16 = [](std::string_view t) {
        auto r = read_json<std::int16_t>(t, [](StrictReader& x) { return x.read_i16(); });
        return r ? std::to_string(*r) : r.error();
    };
    auto u64 = [](std::string_view t) {
        auto r = read_json<std::uint64_t>(t, [](StrictReader& x) { return x.read_u64(); });
        return r ? std::to_string(*r) : r.error();
    };
    // Integers beyond the wanted type's range are invalid values. A negative beyond i64, however,
    // is parsed as a float and so becomes an invalid type, shown by its double value.
    EXPECT_EQ(i64("-9223372036854775808"), "-9223372036854775808");
    EXPECT_EQ(i64("9223372036854775807"), "9223372036854775807");
    EXPECT_EQ(i64("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(i64("-9223372036854775809"),
              "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20");
    EXPECT_EQ(i16("-32768"), "-32768");
    EXPECT_EQ(i16("-32769"), "invalid value: integer `-32769`, expected i16 at line 1 column 6");
    EXPECT_EQ(i16("32768"), "invalid value: integer `32768`, expected i16 at line 1 column 5");
    EXPECT_EQ(u64("18446744073709551615"), "18446744073709551615");
    EXPECT_EQ(u64("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
}

TEST(StrictJson, NumbersBooleansAndNull) {
    auto f64 = [](std::string_view t) { return read_json<double>(t, [](StrictReader& x) { return x.read_f64(); }); };
    EXPECT_EQ(*f64("12"), 12.0);
    EXPECT_EQ(*f64("-3"), -3.0);
    EXPECT_EQ(*f64("1.5e2"), 150.0);
    EXPECT_EQ(*f64("0.1"), 0.1);
    // 1e-400 underflows to 0.0 and is accepted, unlike 1e400, which is refused as out of range.
    EXPECT_EQ(*f64("1e-400"), 0.0);
    EXPECT_EQ(f64("\"1\"").error(), R"(invalid type: string "1", expected f64 at line 1 column 3)");
    auto boolean = [](std::string_view t) { return read_json<bool>(t, [](StrictReader& x) { return x.read_bool(); }); };
    EXPECT_TRUE(*boolean(" true "));
    EXPECT_FALSE(*boolean("false"));
    EXPECT_EQ(boolean("1").error(), "invalid type: integer `1`, expected a boolean at line 1 column 1");
    auto maybe = [](std::string_view t) {
        return read_json<std::optional<std::uint32_t>>(t, [](StrictReader& x) -> std::optional<std::uint32_t> {
            // read_null returns false and leaves the value unread when it is not null, so read_u32
            // can still read the 4. Text that starts like null but isn't fails at its second
            // character.
            if (x.read_null()) return std::nullopt;
            return x.read_u32();
        });
    };
    EXPECT_EQ(*maybe("null"), std::nullopt);
    EXPECT_EQ(*maybe("4"), 4u);
    EXPECT_EQ(maybe("nil").error(), "expected ident at line 1 column 2");
}

TEST(StrictJson, SequencesAndMaps) {
    auto numbers = [](std::string_view t) {
        return read_json<std::vector<std::uint32_t>>(t, [](StrictReader& x) {
            std::vector<std::uint32_t> out;
            // The callback runs once per element and must read exactly that element. read_sequence
            // handles the brackets and commas, and its name argument appears in type errors.
            x.read_sequence("a sequence", [&] { out.push_back(x.read_u32()); });
            return out;
        });
    };
    EXPECT_EQ(*numbers("[1, 2 ,3]"), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(*numbers("[]"), std::vector<std::uint32_t>{});
    EXPECT_EQ(numbers("[1,]").error(), "trailing comma at line 1 column 4");
    EXPECT_EQ(numbers("[").error(), "EOF while parsing a list at line 1 column 1");
    // A container of the wrong kind is reported at column 0, before its opening brace is consumed.
    EXPECT_EQ(numbers("{}").error(), "invalid type: map, expected a sequence at line 1 column 0");

    auto entries = [](std::string_view t) {
        return read_json<std::map<std::string, std::uint32_t>>(t, [](StrictReader& x) {
            std::map<std::string, std::uint32_t> out;
            // Each key arrives decoded, and the callback reads the value that follows it.
            x.read_map("a map", [&](std::string key) { out[key] = x.read_u32(); });
            return out;
        });
    };
    EXPECT_EQ(*entries(R"({"a":1,"b":2})"), (std::map<std::string, std::uint32_t>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(entries("[]").error(), "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(StrictJson, ValuesOfAnyKindGivenOnlyWhenOfTheWantedType) {
    auto text = [](std::string_view t) {
        // Any other kind gives nullopt but is still read through and checked, so a malformed array
        // like [1,] remains an error.
        const auto r = read_json<std::optional<std::string>>(t, [](StrictReader& x) { return x.read_string_if_string(); });
        return !r ? r.error() : *r ? "text " + **r : std::string("none");
    };
    EXPECT_EQ(text(R"( "a\u0062" )"), "text ab");
    for (const char* other : {"null", "7", "[\"a\"]", "{\"a\":\"b\"}", "true"}) EXPECT_EQ(text(other), "none") << other;
    EXPECT_EQ(text("[1,]"), "trailing comma at line 1 column 4");

    auto u32 = [](std::string_view t) {
        const auto r = read_json<std::optional<std::uint64_t>>(t, [](StrictReader& x) {
            // Only plain non-negative integers up to the limit are given. Larger numbers, -0, 1.0,
            // 1e0 and other kinds come back empty, while malformed JSON such as 01 is still
            // refused.
            return x.read_unsigned_if_fits(UINT32_MAX);
        });
        return !r ? r.error() : *r ? std::to_string(**r) : std::string("none");
    };
    EXPECT_EQ(u32("4294967295"), "4294967295");
    EXPECT_EQ(u32("0"), "0");
    for (const char* other : {"4294967296", "-1", "-0", "1.0", "1e0", "\"1\"", "null", "[1]", "99999999999999999999999"})
        EXPECT_EQ(u32(other), "none") << other;
    EXPECT_EQ(u32("01"), "invalid number at line 1 column 2");
}

TEST(StrictJson, PeekKindLooksWithoutReading) {
    // A StrictReader can also be used directly on a text. peek_kind reports the next value's kind
    // without consuming it, so skip_value must follow to move on. After the last value it reports
    // end.
    StrictReader r(R"( [ {"a":"b"}, 1, -2, true, null, "s" ] )");
    EXPECT_EQ(r.peek_kind(), JsonKind::array);
    std::vector<JsonKind> kinds;
    r.read_sequence("a sequence", [&] {
        kinds.push_back(r.peek_kind());
        r.skip_value();
    });
    EXPECT_EQ(kinds, (std::vector<JsonKind>{JsonKind::object, JsonKind::number, JsonKind::number, JsonKind::boolean,
                                             JsonKind::null, JsonKind::string}));
    EXPECT_EQ(r.peek_kind(), JsonKind::end);
}

}  // namespace
}  // namespace skyvane
