#include "core/text.hpp"

#include <gtest/gtest.h>

namespace skyvane {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(LossyUtf8, EachMaximalIllFormedPartBecomesOneReplacement) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"a\x80" "b", "a" + fffd + "b"},
        {"\xff", fffd},
        {"\xc0\x80", fffd + fffd},                     // overlong lead bytes are never valid
        {"\xe0\x80\x80", fffd + fffd + fffd},          // overlong three-byte form
        {"\xed\xa0\x80", fffd + fffd + fffd},          // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xe2\x82", fffd},                            // cut short at the end: one replacement
        {"\xe2\x82x", fffd + "x"},
        {"\xf0\x9f\x98", fffd},
        {"\xf0\x9f\x98\xf0\x9f\x98\x80", fffd + "\xf0\x9f\x98\x80"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(decode_utf8_lossy(bytes), text);
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(bytes)));
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
    }
}

TEST(UnicodeWhiteSpace, TrimmedAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {" \t\r\n\v\fx y\r", "x y"},
        {"\xc2\x85x\xe3\x80\x80", "x"},                   // NEXT LINE, IDEOGRAPHIC SPACE
        {"\xc2\xa0\xe1\x9a\x80x\xe2\x80\x8a\xe2\x80\xa8", "x"},  // NBSP, OGHAM SPACE, HAIR SPACE, LINE SEPARATOR
        {"\xe2\x80\xafx\xe2\x81\x9f", "x"},              // NARROW NBSP, MEDIUM MATHEMATICAL SPACE
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},              // ZERO WIDTH SPACE is not white space
        {"\x1cx\x1f", "\x1cx\x1f"},                      // nor are the information separators
        {"x\xc2", "x\xc2"},
        {"\x85x", "\x85x"},                              // a lone continuation byte is not NEXT LINE
        {"x\xe2\xc2\x85", "x\xe2"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_whitespace(text), trimmed);
}

}  // namespace
}  // namespace skyvane
