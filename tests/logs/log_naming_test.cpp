/*
 * Checks the file names a downloaded log is saved under, built from the download time and the
 * board's serial, and the numbered names used in their place when a name is taken; each check
 * compares against fixed expected strings.
 */
#include "logs/log_naming.hpp"

#include <gtest/gtest.h>

namespace skyvane {
namespace {

TEST(LogNaming, DatedNameWithSerialTag) {
    struct Case {
        const char* downloaded;
        const char* serial;
        const char* expected;
    };
    // From these cases: the serial keeps only its letters and digits, at most eight of them
    // ("ab-12 cd_34/ef" gives "ab12cd34"), and becomes "board" when none are left; a time not laid
    // out exactly, such as one-digit seconds or a five-digit year, drops the date for "log ".
    const Case cases[] = {
        {"2024-05-01T12:30:45Z", "51A0B0A2D00C0FFE", "2024-05-01 123045 51A0B0A2.zeplog"},
        {"2024-05-01T12:30:45Z", "ab-12 cd_34/ef", "2024-05-01 123045 ab12cd34.zeplog"},
        {"2024-05-01T12:30:45Z", "A1", "2024-05-01 123045 A1.zeplog"},
        {"2024-05-01T12:30:45Z", "", "2024-05-01 123045 board.zeplog"},
        {"2024-05-01T12:30:45Z", "--- \xC3\xA9\xC3\xA9", "2024-05-01 123045 board.zeplog"},
        {"2024-05-01T12:30:4Z", "51A0B0A2", "log 51A0B0A2.zeplog"},
        {"12024-05-01T12:30:45Z", "51A0B0A2", "log 51A0B0A2.zeplog"},
        {"", "", "log board.zeplog"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_file_name(c.downloaded, c.serial), c.expected) << c.serial;
}

TEST(LogNaming, NumberedNamesKeepTheStem) {
    const std::string name = "2024-05-01 123045 51A0B0A2.zeplog";
    // Number 1 leaves the name as it is; from 2 on, " (n)" goes in just before ".zeplog", whatever
    // the count of digits.
    EXPECT_EQ(numbered_log_file_name(name, 1), name);
    EXPECT_EQ(numbered_log_file_name(name, 2), "2024-05-01 123045 51A0B0A2 (2).zeplog");
    EXPECT_EQ(numbered_log_file_name(name, 10), "2024-05-01 123045 51A0B0A2 (10).zeplog");
    EXPECT_EQ(numbered_log_file_name("log board.zeplog", 3), "log board (3).zeplog");
}

}  // namespace
}  // namespace skyvane
