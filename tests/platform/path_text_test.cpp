/*
 * Checks that lossy_utf8 keeps valid UTF-8 byte for byte and turns each malformed sequence into
 * replacement characters, and that path_text applies the same conversion to the bytes of a
 * filesystem path.
 */
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace skyvane {
namespace {

TEST(PathText, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ana/Documents", "/home/ana/Documents"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\x80", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"x\xF0\x9F\x9A", "x" + r},           // cut short at the end
        {"\xE2\x82z", r + "z"},               // cut short in the middle
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    };
    // The counts in the expectations differ by case: a sequence cut short yields one replacement,
    // while the overlong, surrogate and out-of-range cases yield one per byte.
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.expected);
    EXPECT_EQ(path_text(std::filesystem::path("/d/x\xFFy")), "/d/x" + r + "y");
}

}  // namespace
}  // namespace skyvane
