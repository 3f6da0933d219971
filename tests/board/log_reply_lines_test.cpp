/*
 * Tests the helpers that read the board's reply lines: split_whitespace, read_key_u32 for
 * key=value decimal words, read_end_crc for the hexadecimal crc word and read_erase_progress for
 * ERASE done/total lines. Each reader returns an empty optional on anything it cannot read. The
 * tables pin down which words qualify, how signs, leading zeros and overflow are treated, and
 * which spaces separate words.
 */
#include "board/log_reply_lines.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skyvane {
namespace {

// Prints an optional as its number or "none", so each table compares every outcome as text,
// failures included.
std::string shown(const std::optional<std::uint32_t>& value) { return value ? std::to_string(*value) : "none"; }

TEST(ReplyWords, SplitAtAsciiAndUnicodeWhiteSpace) {
    // Words are separated by ASCII white space and by several multi-byte Unicode spaces, in runs
    // and at both ends.
    const std::string line =
        "  DUMP\tfirst=1\xC2\xA0"
        "count=2\xE3\x80\x80\xE2\x80\xAF x\xE2\x80\x8A"
        "y\xC2\x85 ";
    const auto words = split_whitespace(line);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[0], "DUMP");
    EXPECT_EQ(words[1], "first=1");
    EXPECT_EQ(words[2], "count=2");
    EXPECT_EQ(words[3], "x");
    EXPECT_EQ(words[4], "y");
    EXPECT_TRUE(split_whitespace(" \r\n\v\f").empty());
    // Bytes that only look like the start of a space are part of the word.
    EXPECT_EQ(split_whitespace("a\xC2\xA1"
                          "b")
                  .size(),
              1u);
}

TEST(ReadKeyU32, TakesTheFirstQualifyingWord) {
    struct Case {
        const char* line;
        const char* key;
        const char* expected;
    };
    // A word qualifies only as exactly key= (case-sensitive) followed by a decimal that fits 32
    // bits; an optional + and leading zeros are allowed. Words that do not qualify are skipped,
    // and the first one that does wins.
    const Case cases[] = {
        {"DUMP first=0 count=2048", "first", "0"},
        {"DUMP first=0 count=2048", "count", "2048"},
        {"DUMP count=7 first=3", "first", "3"},
        {"DUMP first=+12 count=0002048", "first", "12"},
        {"DUMP first=+12 count=0002048", "count", "2048"},
        {"DUMP first=4294967295", "first", "4294967295"},
        {"DUMP first=4294967296", "first", "none"},
        {"DUMP first=-1", "first", "none"},
        {"DUMP first=+", "first", "none"},
        {"DUMP first=", "first", "none"},
        {"DUMP first=1x", "first", "none"},
        {"DUMP first=x first=5", "first", "5"},
        {"DUMP first=5 first=6", "first", "5"},
        {"DUMP First=5", "first", "none"},
        {"DUMP firsts=5", "first", "none"},
        {"DUMP xfirst=5", "first", "none"},
        {"DUMP first==5", "first", "none"},
        {"DUMP\xC2\xA0"
         "first=9\xE3\x80\x80"
         "count=4",
         "first", "9"},
        {"END count=2048 crc=1234abcd", "count", "2048"},
        {"END crc=1234abcd", "count", "none"},
        {"", "count", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(read_key_u32(c.line, c.key)), c.expected) << c.line;
}

TEST(ReadEndCrc, HexadecimalInAnyCaseAndPosition) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // The value is hexadecimal in either case, with an optional + and any leading zeros, as long
    // as it fits 32 bits. Only the lowercase crc key counts, and the first readable crc word wins,
    // so 0x12 reads 18.
    const Case cases[] = {
        {"END count=3 crc=cbf43926", "3421780262"},
        {"END count=3 crc=CBF43926", "3421780262"},
        {"END crc=cbf43926 count=3", "3421780262"},
        {"END count=3 crc=0000000000ff", "255"},
        {"END count=3 crc=+ff", "255"},
        {"END count=3 crc=00000000", "0"},
        {"END count=3 crc=1ffffffff", "none"},
        {"END count=3 crc=", "none"},
        {"END count=3 crc=+", "none"},
        {"END count=3 crc=-1", "none"},
        {"END count=3 crc=xyz crc=12", "18"},
        {"END count=3 CRC=12", "none"},
        {"END count=3 checksum=12", "none"},
        {"END count=3", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(read_end_crc(c.line)), c.expected) << c.line;
}

TEST(ReadEraseProgress, TwoReadableNumbersOrNothing) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // The first word must be exactly ERASE, followed by two unsigned 32-bit numbers around one
    // slash. Spaces, Unicode ones included, are allowed on either side of the slash. done may
    // exceed total, and 0/0 is accepted.
    const Case cases[] = {
        {"ERASE 3/64", "3/64"},
        {"ERASE +3 / 64", "3/64"},
        {"ERASE 3 /64", "3/64"},
        {"ERASE 0/0", "0/0"},
        {"ERASE 70/64", "70/64"},
        {"ERASE 4294967295/4294967295", "4294967295/4294967295"},
        {"ERASE 4294967296/64", "none"},
        {"ERASE 3-64", "none"},
        {"ERASE -1/64", "none"},
        {"ERASE 3/64/2", "none"},
        {"ERASE /64", "none"},
        {"ERASE 3/", "none"},
        {"ERASE +/64", "none"},
        {"ERASE ", "none"},
        {"ERASE 3\xC2\xA0/\xE3\x80\x80"
         "64",
         "3/64"},
        {"ERASING 3/64", "none"},
    };
    for (const auto& c : cases) {
        const auto progress = read_erase_progress(c.line);
        EXPECT_EQ(progress ? std::to_string(progress->done) + "/" + std::to_string(progress->total) : "none",
                  c.expected)
            << c.line;
    }
}

}  // namespace
}  // namespace skyvane
