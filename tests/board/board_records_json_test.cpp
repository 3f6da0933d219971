#include "board/board_records_json.hpp"

#include <gtest/gtest.h>

namespace skyvane {
namespace {

// " at line 1 column N" with N just after the first occurrence of `marker` in `text`.
std::string after(const std::string& text, const std::string& marker) {
    // The 0-based index just past `marker` equals the 1-based column of the marker's last
    // character. For text "5" and marker "5" this gives column 1. The marker must occur in `text`:
    // if it is absent, `find` returns npos and the column is meaningless.
    return " at line 1 column " + std::to_string(text.find(marker) + marker.size());
}

// The expected decode of both the object-form and the array-form texts below. Having one shared
// value proves the two forms agree.
const Ident sim_ident{Firmware{"B", Version{0, 3, 0}, 2}, "51A0B0A2D00C0FFE"};

TEST(IdentJson, ReadsTheObjectForm) {
    const auto read = deserialize_ident(
        R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2},"serial":"51A0B0A2D00C0FFE"})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, sim_ident);
}

TEST(IdentJson, MembersInAnyOrderOthersIgnoredArraysToo) {
    // Two unknown members are skipped: "x" holds an array with a nested object, and "note" holds
    // null. An empty hardware_rev is kept as an ordinary value and is not treated as absent.
    const auto reordered = deserialize_ident(
        R"({"serial":"S","x":[1,{"y":2}],"firmware":{"protocol":1,"note":null,"version":{"patch":9,"minor":8,"major":7},"hardware_rev":""}})");
    ASSERT_TRUE(reordered.ok()) << reordered.error();
    EXPECT_EQ(*reordered, (Ident{Firmware{"", Version{7, 8, 9}, 1}, "S"}));
    // In the array form, an Ident is [firmware, serial] and a Firmware is [hardware_rev, version,
    // protocol]. A Version is [major, minor, patch].
    const auto arrays = deserialize_ident(R"([["B",[0,3,0],2],"51A0B0A2D00C0FFE"])");
    ASSERT_TRUE(arrays.ok()) << arrays.error();
    EXPECT_EQ(*arrays, sim_ident);
    // 4294967295 is the largest u32, so it must be accepted. 4294967296 appears among the refusals
    // below.
    EXPECT_EQ(*deserialize_version(R"({"major":4294967295,"minor":0,"patch":1})"), (Version{4294967295u, 0, 1}));
    EXPECT_EQ(*deserialize_firmware(R"(["C",{"major":1,"minor":2,"patch":3},3])"),
              (Firmware{"C", Version{1, 2, 3}, 3}));
}

TEST(IdentJson, RefusalsNameTheMemberOrTheRecord) {
    struct Case {
        std::string text;
        std::string marker;  // the error's place is just after it
        std::string message;
    };
    // Each marker ends where the decoder reports the error. A missing field is reported at the
    // closing brace of its object. A duplicate is reported at the closing quote of the repeated
    // key. A wrong array length is reported at the closing bracket, and this holds for extra items
    // too. A wrong type or value is reported at the last character of the offending token.
    const Case cases[] = {
        {R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3},"protocol":2},"serial":"S"})",
         R"("minor":3})", "missing field `patch`"},
        {R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2}})",
         R"(2}})", "missing field `serial`"},
        {R"({"firmware":{"hardware_rev":"B","version":[0,3,0]},"serial":"S"})", R"([0,3,0]})",
         "missing field `protocol`"},
        {R"({"serial":"S","firmware":{"hardware_rev":"B","version":[0,3,0],"protocol":2},"serial":"T"})",
         R"(2},"serial")", "duplicate field `serial`"},
        {R"({"firmware":{"hardware_rev":"B","version":[0,3,0],"protocol":2,"protocol":2},"serial":"S"})",
         R"(2,"protocol")", "duplicate field `protocol`"},
        {R"({"firmware":{"hardware_rev":"B","version":{"major":1,"major":1,"minor":3,"patch":0},"protocol":2},"serial":"S"})",
         R"(1,"major")", "duplicate field `major`"},
        {R"([["B",[0,3],2],"S"])", "[0,3]", "invalid length 2, expected struct Version with 3 elements"},
        {R"([["B",[0,3,0,0],2],"S"])", "[0,3,0,0]", "invalid length 4, expected struct Version with 3 elements"},
        {R"([["B",[0,3,0]],"S"])", "[0,3,0]]", "invalid length 2, expected struct Firmware with 3 elements"},
        {R"([["B",[0,3,0],2]])", "2]]", "invalid length 1, expected struct Ident with 2 elements"},
        {R"([["B",[0,3,0],2],"S",3])", "3]", "invalid length 3, expected struct Ident with 2 elements"},
        {R"({"firmware":"ZEP","serial":"S"})", R"("ZEP")",
         R"(invalid type: string "ZEP", expected struct Firmware)"},
        {R"({"firmware":{"hardware_rev":"B","version":"0.3.0","protocol":2},"serial":"S"})", R"("0.3.0")",
         R"(invalid type: string "0.3.0", expected struct Version)"},
        {R"(5)", "5", "invalid type: integer `5`, expected struct Ident"},
        {R"({"firmware":{"hardware_rev":"B","version":[0,3,0],"protocol":-1},"serial":"S"})", "-1",
         "invalid value: integer `-1`, expected u32"},
        {R"({"firmware":{"hardware_rev":"B","version":[0,3.0,0],"protocol":2},"serial":"S"})", "3.0",
         "invalid type: floating point `3.0`, expected u32"},
        {R"({"firmware":{"hardware_rev":"B","version":[0,4294967296,0],"protocol":2},"serial":"S"})", "4294967296",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"firmware":{"hardware_rev":7,"version":[0,3,0],"protocol":2},"serial":"S"})", ":7",
         "invalid type: integer `7`, expected a string"},
        {R"({"firmware":{"hardware_rev":"B","version":[0,3,0],"protocol":2},"serial":null})", "null",
         "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        const auto read = deserialize_ident(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        // The whole message, place included, must match exactly, so any change to the wording or
        // the column fails here.
        EXPECT_EQ(read.error(), c.message + after(c.text, c.marker)) << c.text;
    }
}

TEST(IdentJson, TheWholeTextMustBeTheRecord) {
    const std::string text = R"([["B",[0,3,0],2],"S"])";
    // The record fills columns 1 to 21, column 22 is the space, and the stray `x` is at column 23.
    // So trailing text is reported at its first character after whitespace.
    EXPECT_EQ(deserialize_ident(text + " x").error(), "trailing characters at line 1 column 23");
    // Leading and trailing whitespace, including CR LF, is not trailing text.
    EXPECT_TRUE(deserialize_ident(" \n" + text + "\r\n").ok());
}

}  // namespace
}  // namespace skyvane
