/*
 * Tests page_text_cuts, which splits UTF-8 text into pieces of at most a given byte size and
 * returns the end offset of each piece. A cut never falls inside a multi-byte character, and empty
 * text still yields one cut, at 0.
 */
#include "app/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skyvane {
namespace {

TEST(PageTextCuts, PiecesOfTheGivenSizeNeverInsideACharacter) {
    const std::string e_acute = "\xC3\xA9";      // 2 bytes
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes
    struct Case {
        std::string text;
        std::size_t piece;
        std::vector<std::size_t> cuts;
    };
    // Take "ab", a 3-byte character and "cd" with pieces of 4. The character spans bytes 2 to 4,
    // so the first cut backs off to 2, the next piece takes the character plus c up to 6, and d
    // ends at 7.
    const Case cases[] = {
        {"", 4, {0}},
        {"abc", 4, {3}},
        {"abcd", 4, {4}},
        {"abcdefghij", 4, {4, 8, 10}},
        // A character across a boundary goes whole into the next piece.
        {"abc" + e_acute + "xy", 4, {3, 7}},
        {"ab" + euro + "cd", 4, {2, 6, 7}},
        {"a" + clef + "b", 4, {1, 5, 6}},
        {clef + clef, 4, {4, 8}},
        // Characters that end right at a boundary are not moved.
        {"ab" + e_acute + "cd", 4, {4, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(page_text_cuts(c.text, c.piece), c.cuts) << c.text;
}

TEST(PageTextCuts, JoinedPiecesAreTheText) {
    std::string text;
    // 3000 characters of 3, 1 and 2 bytes make 6000 bytes, so many cuts must back off to a
    // character start.
    for (int i = 0; i < 3000; ++i) text += i % 3 == 0 ? "\xE2\x82\xAC" : i % 3 == 1 ? "x" : "\xC3\xA9";
    std::string joined;
    std::size_t at = 0;
    for (const std::size_t end : page_text_cuts(text, 1000)) {
        // Each piece must be non-empty and no longer than 1000 bytes, and the pieces joined must
        // give back the text.
        ASSERT_GT(end, at);
        ASSERT_LE(end - at, 1000u);
        joined += text.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace skyvane
