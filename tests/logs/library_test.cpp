/*
 * Checks how the library of downloaded logs is found, named, opened and listed. The first tests
 * pin the folder path, the extension rule and which names a caller may pass. The LibraryOnDisk
 * fixture then writes real files under a temporary documents folder. With them it shows that
 * open_library_log refuses bad names before any read and leaves every other verdict to the file
 * reader, and that list_log_files filters by name alone. The last test reads 64 mixed logs through
 * list_library and compares each summary with one built from that file alone.
 */
#include "logs/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "logs/log_fixtures.hpp"
#include "logs/log_records.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

TEST(Library, LogsFolderIsUnderTheBoardFolder) {
    // The logs folder is a fixed three-level subpath appended to whatever documents folder is
    // given.
    EXPECT_EQ(logs_folder("/home/ann/Documents"), fs::path("/home/ann/Documents/Tarnwick/ZEP/Logs"));
}

TEST(Library, ExtensionTest) {
    struct Case {
        std::string name;
        bool log;
    };
    // The match ignores case and needs at least one character before the final dot: "..zeplog"
    // passes with "." as its stem, while ".zeplog" fails, as do a trailing space and a non-ASCII
    // letter.
    const Case cases[] = {
        {"a.zeplog", true},   {"x.ZepLog", true},     {"A.ZEPLOG", true},   {"..zeplog", true},
        {"a.b.zeplog", true}, {".zeplog", false},     {"zeplog", false},    {"x.zeplogx", false},
        {"a.zeplo", false},   {"a.zeplog.bak", false}, {"..", false},       {"", false},
        {"a.", false},        {"a.zeplog ", false},   {"a.zepl\xC3\xB6g", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_log_extension(c.name), c.log) << c.name;
}

TEST(Library, NamesThePageMaySend) {
    struct Case {
        std::string name;
        bool passes;
    };
    // A name passes only when it is a bare file name with the log extension: any slash, backslash,
    // drive prefix or NUL byte refuses it. The NUL cases give an explicit length of 9, since a
    // plain literal would end the string at the NUL.
    const Case cases[] = {
        {"2024-05-01 123045 51A0B0A2.zeplog", true},
        {"2024-05-01 123045 51A0B0A2 (2).zeplog", true},
        {"log 51A0B0A2.zeplog", true},
        {"A.ZEPLOG", true},
        {"..", false},
        {"", false},
        {".", false},
        {"sub/a.zeplog", false},
        {"/etc/a.zeplog", false},
        {"C:a.zeplog", false},
        {"a\\b.zeplog", false},
        {"a.txt", false},
        {".zeplog", false},
        {"a.zeplog.bak", false},
        {std::string("a\0.zeplog", 9), false},
        {std::string("a.zeplog\0", 9), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_library_log_name(c.name), c.passes) << c.name;
}

class LibraryOnDisk : public ::testing::Test {
protected:
    test::TempDir documents;
    // Members are initialised in declaration order, so documents must stay above logs, which is
    // computed from its path.
    fs::path logs = logs_folder(documents.path());
    std::string good = test::log_file_text("e8030000640038ff2c0128234f4e1aa1");
};

TEST_F(LibraryOnDisk, OpensALogByName) {
    test::write_file(logs / "2024-05-01 123045 51A0B0A2.zeplog", good);
    const auto log = open_library_log(documents.path(), "2024-05-01 123045 51A0B0A2.zeplog");
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log->board.serial, "51A0B0A2D00C0FFE");
    test::write_file(logs / "A.ZEPLOG", good);
    EXPECT_TRUE(open_library_log(documents.path(), "A.ZEPLOG").ok());
}

TEST_F(LibraryOnDisk, RefusedNamesReadNothing) {
    // Real logs wait behind every refused name; none of them is read.
    test::write_file(logs / "sub" / "a.zeplog", good);
    test::write_file(logs.parent_path() / "escape.zeplog", good);
    test::write_file(logs / "a.zeplog.bak", good);
    test::write_file(logs / ".zeplog", good);
    test::write_file(logs / "a.txt", good);
    // Every refusal gives the same message with no path in it, unlike the reader's errors, which
    // name the full path.
    for (const std::string name : {"sub/a.zeplog", "../escape.zeplog", "..", ".", "", "a.zeplog.bak", ".zeplog",
                                   "a.txt", "sub\\a.zeplog", "C:a.zeplog"})
        EXPECT_EQ(open_library_log(documents.path(), name).error(), "That is not a log in the library.") << name;
    // The explicit length 29 keeps the whole string; without it the literal would stop at the NUL
    // and test only "a.zeplog".
    EXPECT_EQ(open_library_log(documents.path(), std::string("a.zeplog\0/../../escape.zeplog", 29)).error(),
              "That is not a log in the library.");
}

TEST_F(LibraryOnDisk, TheReaderDecidesTheRest) {
    // Names that pass go straight to the reader, so its own messages come back with the full path:
    // a directory, a missing file and a FIFO each give a different one.
    fs::create_directories(logs / "y.zeplog");
    EXPECT_EQ(open_library_log(documents.path(), "y.zeplog").error(),
              "Could not read " + (logs / "y.zeplog").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(open_library_log(documents.path(), "gone.zeplog").error(),
              "Could not read " + (logs / "gone.zeplog").string() + ": No such file or directory (os error 2)");
    ASSERT_EQ(::mkfifo((logs / "x.zeplog").c_str(), 0600), 0);
    EXPECT_EQ(open_library_log(documents.path(), "x.zeplog").error(),
              "Could not read " + (logs / "x.zeplog").string() + ": it is not a regular file");
}

TEST_F(LibraryOnDisk, ListsEntriesWithTheLogExtension) {
    test::write_file(logs / "x.ZepLog", good);
    test::write_file(logs / "b.zeplog", "not a log at all");
    fs::create_directories(logs / "y.zeplog");
    test::write_file(logs / "x.zeplogx", good);
    test::write_file(logs / "zeplog", good);
    test::write_file(logs / ".zeplog", good);
    test::write_file(logs / "notes.txt", good);
    test::write_file(logs / "\xFF\xFE.zeplog", good);  // not UTF-8: listed all the same
    ASSERT_EQ(::mkfifo((logs / "f.zeplog").c_str(), 0600), 0);
    // Only the name decides: an unparsable file, a directory, a FIFO and a name that is not UTF-8
    // are all listed, while names with no stem or another extension are not.
    std::vector<fs::path> listed = list_log_files(fs::directory_iterator(logs));
    // Directory order is unspecified, so the listing is sorted before it is compared.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{logs / "b.zeplog", logs / "f.zeplog", logs / "x.ZepLog", logs / "y.zeplog",
                                             logs / "\xFF\xFE.zeplog"}));
}

TEST_F(LibraryOnDisk, AnEmptyFolderListsNothing) {
    // Nothing is written here, so the folder is made explicitly; a directory_iterator over a
    // missing folder would throw.
    fs::create_directories(logs);
    EXPECT_TRUE(list_log_files(fs::directory_iterator(logs)).empty());
}

TEST(Library, ManyLogsOnSeveralWorkersEachSummaryOfItsOwnLog) {
    // Logs of every kind and of sizes going up and down, so that buffers kept from one log to the
    // next meet a small log after a large one: every summary must be that of its own file alone,
    // in the listing's order.
    test::TempDir dir;
    const fs::path logs = logs_folder(dir.path());
    const std::string first_record = test::hex_text(test::flight_records({1000, 1, 2})).substr(0, 32);
    for (int i = 0; i < 64; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "log %03d.zeplog", i);
        std::string text;
        switch (i % 8) {
            case 0: text = test::log_file_text(test::hex_text(test::records_of_flights(4000))); break;
            case 1: text = test::log_file_text(test::hex_text(test::flight_records({1000, 10, 2}))); break;
            case 2: {
                // The first digit written as an escape.
                const std::string records = test::hex_text(test::flight_records({2000, 30, 2}));
                text = test::log_file_text("\\u00" + std::to_string(static_cast<int>(records[0]) / 16) +
                                           std::to_string(static_cast<int>(records[0]) % 16) + records.substr(1));
                break;
            }
            case 3: text = "not json"; break;
            // Thirty-one digits and a g make one full record with a bad digit at its end, followed
            // by a whole good record.
            case 4: text = test::log_file_text(first_record.substr(0, 31) + "g" + first_record); break;
            case 5: text = test::log_file_text(first_record.substr(0, 31)); break;
            case 6: text = test::log_file_text(""); break;
            default: text = test::log_file_text(test::hex_text(test::records_of_flights(1000 + 10 * static_cast<std::size_t>(i))));
        }
        test::write_file(logs / name, text);
    }
    const std::vector<LogSummary> listed = list_library(dir.path());
    ASSERT_EQ(listed.size(), 64u);
    for (std::size_t k = 0; k < listed.size(); ++k) {
        char name[32];
        // Summary k belongs to log 63-k: the listing runs in descending name order, so k=0 is log
        // 063 and k=63 is log 000.
        std::snprintf(name, sizeof name, "log %03d.zeplog", static_cast<int>(63 - k));
        SCOPED_TRACE(name);
        LogSummary expected;
        // The expected value comes from reading this one file alone. A failed read is kept as its
        // error in problem.
        if (const auto log = read_log_file(logs / name)) {
            expected = summarise_log(name, *log);
        } else {
            expected.file = name;
            expected.problem = log.error();
        }
        EXPECT_EQ(serialize_log_summary(listed[k]), serialize_log_summary(expected));
    }
}

}  // namespace
}  // namespace skyvane
