/*
 * Checks the JSON output helpers: number text from append_json_double, string escaping and UTF-8
 * repair from append_json_string, the chained JsonWriter builder, and the kind descriptions
 * describe_json_value gives for parsed values. Each test builds text into a fresh string or writer
 * and compares it byte for byte. The locale test changes process-wide locale state and puts it
 * back before it ends, so later tests see the earlier C locale and the classic C++ locale.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace skyvane {
namespace {

// Wraps the append-style call so each case starts from an empty buffer and the comparison covers
// the text of one value only.
std::string number(double v) {
    std::string out;
    append_json_double(out, v);
    return out;
}

TEST(JsonNumbers, ShortestRoundTripAlwaysWithPointOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers keep a trailing .0. The value 0.00001 still prints in plain notation, while
    // 0.000001 switches to an exponent with no plus sign or padding. Large values stay plain up to
    // 1e15 and switch at 1e16. Negative zero keeps its sign.
    const Case cases[] = {
        {45.0, "45.0"},   {1.0, "1.0"},          {0.1, "0.1"},        {-2.5, "-2.5"},
        {1e-7, "1e-7"},   {1.5e-7, "1.5e-7"},    {0.0001, "0.0001"},  {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {1e16, "1e16"},   {1e15, "1000000000000000.0"}, {123456.789, "123456.789"},
        {0.06103515625, "0.06103515625"}, {0.0, "0.0"}, {-0.0, "-0.0"},
        {1.7976931348623157e308, "1.7976931348623157e308"}, {5e-324, "5e-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text);
    // NaN and infinity have no JSON number form, so both are written as the literal null.
    EXPECT_EQ(number(std::nan("")), "null");
    EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonNumbers, UnchangedByAGermanLocale) {
    // setlocale with a null name only queries. The name is copied at once because the returned
    // pointer may be overwritten by the next setlocale call.
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    // Two common spellings of the German locale are tried. If neither exists, the C locale stays
    // as it was and only the C++ global locale is changed below.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE")) {
        // No German locale installed: a numeric-punctuation facet stands in for it.
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        // std::locale reference-counts the facet, so the raw new is released together with the
        // locale.
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    // Both functions must keep a dot here, so neither may take its decimal point from the current
    // locale.
    EXPECT_EQ(number(2.5), "2.5");
    EXPECT_EQ(full_decimal_text(1.5), "1.5");
    // The C locale returns to its saved name, but the C++ global locale is reset to classic rather
    // than to whatever it was before.
    std::setlocale(LC_ALL, saved.c_str());
    std::locale::global(std::locale::classic());
}

TEST(JsonStrings, EscapesOnlyQuotesBackslashesAndControls) {
    std::string out;
    append_json_string(out, "a\"b\\c\n\t\r\b\f\x01\x1f\x7f é");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f é\"");
}

TEST(JsonStrings, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // U+FFFD for each maximal ill-formed subpart, as the lossy decoder does; UTF-8 passes as is.
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                             // overlong NUL
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},             // surrogate
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},                                          // cut short at the end
        {"\xE2\x82\"", "\"\xEF\xBF\xBD\\\"\""},                                   // cut short before a quote
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"\xF0\x9F\x98\x80 \xC3\xA9\n", "\"\xF0\x9F\x98\x80 \xC3\xA9\\n\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
    // Keys and string values given to JsonWriter go through the same repair as append_json_string.
    JsonWriter w;
    w.begin_object().member("na\xFFme", "x\x80").end_object();
    EXPECT_EQ(w.text(), "{\"na\xEF\xBF\xBDme\":\"x\xEF\xBF\xBD\"}");
}

TEST(JsonWriter, MembersInOrderAndOptionalsAsNull) {
    JsonWriter w;
    std::optional<double> none;
    // The writer inserts every comma and colon itself. An empty optional is written as null, and
    // key() followed by begin_array nests the array under that name.
    w.begin_object()
        .member("step", "download")
        .member("done", std::uint32_t{2048})
        .member("level", -3)
        .member("angle", none)
        .key("list")
        .begin_array()
        .value(1.0)
        .value(true)
        .null()
        .begin_object()
        .end_object()
        .end_array()
        .end_object();
    EXPECT_EQ(w.text(), R"({"step":"download","done":2048,"level":-3,"angle":null,"list":[1.0,true,null,{}]})");
}

TEST(JsonText, DescribesUnexpectedValuesLikeTheReaders) {
    // Integers and floats appear in backquotes, strings in double quotes, and containers by kind
    // alone. A whole float keeps .0. An integer too large for 64 bits is parsed by the library as
    // a double, so it is shown by its double value.
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("-1")), "integer `-1`");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("1.5")), "floating point `1.5`");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("1e0")), "floating point `1.0`");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("18446744073709551616")),
              "floating point `18446744073709552000.0`");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("\"1\"")), "string \"1\"");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("true")), "boolean `true`");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("[]")), "sequence");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("{}")), "map");
    EXPECT_EQ(describe_json_value(nlohmann::json::parse("null")), "null");
}

}  // namespace
}  // namespace skyvane
