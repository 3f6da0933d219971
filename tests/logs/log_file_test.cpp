/*
 * Tests reading and writing a single log file and decoding its hex record text. parse_log_file
 * accepts the object form, in any member order and with extra members and white space, as well as
 * the six-value array form. It turns every other input into one user-facing message, usually with
 * a line and column. serialize_log_file must reproduce the fixture text exactly. read_log_file
 * checks the file's type, link status and size before reading, then hands the text to the parser;
 * one LogReading may serve many files. decode_record_text turns each 32 hex digits into a record
 * and gives one of two verdicts for bad text, however long the text is.
 */
#include "logs/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "logs/log_records.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

// 32 hex digits that decode to exactly one record, shared by most tests below.
const std::string worked_record = "e8030000640038ff2c0128234f4e1aa1";

// " at line 1 column N" with N just after the first occurrence of `marker` in `text`.
std::string after(const std::string& text, const std::string& marker) {
    // The column is the 1-based position of the marker's last character: in "ab1.0x" with marker
    // "1.0", at is 2 and the column is 2 + 3 = 5.
    const auto at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    return " at line 1 column " + std::to_string(at + marker.size());
}

// Only the first occurrence is replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The fixed field values that test::log_file_text writes, as the first test below confirms by
// parsing its output.
void expect_sim_log(const LogFile& log, const std::string& records) {
    EXPECT_EQ(log.format, "tarnwick.skyvane.log");
    EXPECT_EQ(log.version, 1u);
    EXPECT_EQ(log.generator, "Skyvane 0.3.0");
    EXPECT_EQ(log.downloaded, "2024-05-01T12:30:45Z");
    EXPECT_EQ(log.board, (Ident{Firmware{"B", Version{0, 3, 0}, 2}, "51A0B0A2D00C0FFE"}));
    EXPECT_EQ(log.records, records);
}

TEST(ParseLogFile, ReadsTheFileTheDownloadWrites) {
    const auto log = parse_log_file(test::log_file_text(worked_record));
    ASSERT_TRUE(log.ok()) << log.error();
    expect_sim_log(*log, worked_record);
}

TEST(SerializeLogFile, OneCompactLineThatReadsBack) {
    LogFile log;
    log.format = std::string(log_format_tag);
    log.version = log_file_version;
    log.generator = "Skyvane 0.3.0";
    log.downloaded = "2024-05-01T12:30:45Z";
    log.board = Ident{Firmware{"B", Version{0, 3, 0}, 2}, "51A0B0A2D00C0FFE"};
    log.records = worked_record;
    const std::string text = serialize_log_file(log);
    // The output must equal the fixture byte for byte, not merely parse to the same values.
    EXPECT_EQ(text, test::log_file_text(worked_record));
    const auto back = parse_log_file(text);
    ASSERT_TRUE(back.ok()) << back.error();
    expect_sim_log(*back, worked_record);
}

TEST(ParseLogFile, OrderExtraMembersAndWhiteSpaceDoNotMatter) {
    // The members come in reverse order with CR LF and tab white space, plus an unknown member
    // holding nested values; all of these must be ignored.
    const std::string text =
        "{\n  \"records\" : \"" + worked_record +
        "\",\n\t\"board\": [[\"B\", [0, 3, 0], 2], \"51A0B0A2D00C0FFE\"],\r\n  \"note\": {\"kept\": [1, null]},\n"
        "  \"downloaded\": \"2024-05-01T12:30:45Z\", \"generator\": \"Skyvane 0.3.0\",\n"
        "  \"version\": 1, \"format\": \"tarnwick.skyvane.log\"\n}\r\n";
    const auto log = parse_log_file(text);
    ASSERT_TRUE(log.ok()) << log.error();
    expect_sim_log(*log, worked_record);
}

TEST(ParseLogFile, TheArrayFormOfSixValues) {
    // Here the board uses the nested object form, while the object form elsewhere uses arrays, so
    // both shapes are read for the nested types.
    const std::string text = R"(["tarnwick.skyvane.log",1,"Skyvane 0.3.0","2024-05-01T12:30:45Z",)"
                             R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2},)"
                             R"("serial":"51A0B0A2D00C0FFE"},")" + worked_record + "\"]";
    const auto log = parse_log_file(text);
    ASSERT_TRUE(log.ok()) << log.error();
    expect_sim_log(*log, worked_record);
}

// Only versions newer than 1 are refused; 0 is older and still opens.
TEST(ParseLogFile, VersionZeroIsAccepted) {
    const auto log = parse_log_file(replaced(test::log_file_text(""), R"("version":1)", R"("version":0)"));
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log->version, 0u);
}

TEST(ParseLogFile, DamagedFiles) {
    const std::string good = test::log_file_text(worked_record);
    // Shape and syntax errors share this prefix followed by a position; a newer version and a
    // wrong format tag get messages of their own.
    const std::string not_zep = "This is not a ZEP log file: ";
    const std::string five_values = R"(["tarnwick.skyvane.log",1,"Skyvane 0.3.0","2024-05-01T12:30:45Z",)"
                                    R"([["B",[0,3,0],2],"S"]])";
    const std::string seven_values = R"(["tarnwick.skyvane.log",1,"Skyvane 0.3.0","2024-05-01T12:30:45Z",)"
                                     R"([["B",[0,3,0],2],"S"],"",7])";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // A byte-order mark is not skipped, so parsing fails at its first byte, column 1.
    const std::string bom = "\xEF\xBB\xBF" + good;
    // Inserts a second version member before generator; the error points just after that second
    // value.
    const std::string twice = replaced(good, R"("generator")", R"("version":1,"generator")");
    const std::string v10 = replaced(good, R"("version":1)", R"("version":1.0)");
    const std::string v15 = replaced(good, R"("version":1)", R"("version":1.5)");
    const std::string vneg = replaced(good, R"("version":1)", R"("version":-1)");
    // One past the largest u32. 4294967295 itself parses and is refused only as too new.
    const std::string vbig = replaced(good, R"("version":1)", R"("version":4294967296)");
    const std::string vtext = replaced(good, R"("version":1)", R"("version":"1")");
    // Drops the final character and appends " x" and a newline, so text follows the closing brace.
    const std::string trailing = good.substr(0, good.size() - 1) + " x\n";
    // Without records, the error position lands at the end of the object, after the board's
    // closing braces.
    const std::string no_records = replaced(good, ",\"records\":\"" + worked_record + "\"", "");
    const std::string bad_board = replaced(good, R"("protocol":2)", R"("protocol":-2)");
    const std::string records_number = replaced(good, "\"" + worked_record + "\"", "12");
    // The format tag is compared exactly and is checked before the version, so a wrong tag with
    // version 2 reports the tag, and a trailing space or capitals refuse it. An empty text reports
    // column 0, and a 100-byte prefix stops inside a string.
    const Case cases[] = {
        {"byte-order mark", bom, not_zep + "expected value at line 1 column 1"},
        {"a member given twice", twice, not_zep + "duplicate field `version`" + after(twice, R"(1,"version")")},
        {"five values", five_values,
         not_zep + "invalid length 5, expected struct LogFile with 6 elements" + after(five_values, "]]")},
        {"seven values", seven_values,
         not_zep + "invalid length 7, expected struct LogFile with 6 elements" + after(seven_values, "7]")},
        {"version 1.0", v10, not_zep + "invalid type: floating point `1.0`, expected u32" + after(v10, "1.0")},
        {"version 1.5", v15, not_zep + "invalid type: floating point `1.5`, expected u32" + after(v15, "1.5")},
        {"version -1", vneg, not_zep + "invalid value: integer `-1`, expected u32" + after(vneg, "-1")},
        {"version 4294967296", vbig,
         not_zep + "invalid value: integer `4294967296`, expected u32" + after(vbig, "4294967296")},
        {"version as text", vtext, not_zep + R"(invalid type: string "1", expected u32)" + after(vtext, R"("1")")},
        {"version 2", replaced(good, R"("version":1)", R"("version":2)"),
         "This log was saved by a newer Skyvane (file version 2). Update Skyvane to open it."},
        {"version 4294967295", replaced(good, R"("version":1)", R"("version":4294967295)"),
         "This log was saved by a newer Skyvane (file version 4294967295). Update Skyvane to open it."},
        {"wrong format with version 2",
         replaced(replaced(good, R"("version":1)", R"("version":2)"), "tarnwick.skyvane.log", "tarnwick.other"),
         R"(This is not a ZEP log file (it says it is "tarnwick.other").)"},
        {"format with a trailing space", replaced(good, "tarnwick.skyvane.log", "tarnwick.skyvane.log "),
         R"(This is not a ZEP log file (it says it is "tarnwick.skyvane.log ").)"},
        {"format in capitals", replaced(good, "tarnwick.skyvane.log", "TARNWICK.SKYVANE.LOG"),
         R"(This is not a ZEP log file (it says it is "TARNWICK.SKYVANE.LOG").)"},
        {"trailing text", trailing, not_zep + "trailing characters" + after(trailing, "} x")},
        {"a member missing", no_records, not_zep + "missing field `records`" + after(no_records, "\"}}")},
        {"a bad board", bad_board, not_zep + "invalid value: integer `-2`, expected u32" + after(bad_board, "-2")},
        {"records as a number", records_number,
         not_zep + "invalid type: integer `12`, expected a string" + after(records_number, ":12")},
        {"not an object", "\"log\"\n", not_zep + R"(invalid type: string "log", expected struct LogFile at line 1 column 5)"},
        {"not JSON", "zeplog", not_zep + "expected value at line 1 column 1"},
        {"empty", "", not_zep + "EOF while parsing a value at line 1 column 0"},
        {"cut off", good.substr(0, 100), not_zep + "EOF while parsing a string at line 1 column 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = parse_log_file(c.text);
        ASSERT_FALSE(log.ok());
        EXPECT_EQ(log.error(), c.message);
    }
}

class LogFileOnDisk : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(LogFileOnDisk, ReadsARegularFile) {
    test::write_file(dir.path() / "a.zeplog", test::log_file_text(worked_record));
    const auto log = read_log_file(dir.path() / "a.zeplog");
    ASSERT_TRUE(log.ok()) << log.error();
    expect_sim_log(*log, worked_record);
}

// Once a file has been read, content errors come through exactly as the parser gives them.
TEST_F(LogFileOnDisk, ChecksComeAfterReading) {
    test::write_file(dir.path() / "a.zeplog", "\xEF\xBB\xBF{}");
    EXPECT_EQ(read_log_file(dir.path() / "a.zeplog").error(),
              "This is not a ZEP log file: expected value at line 1 column 1");
}

// System errors are reported as their text and error number after the full path.
TEST_F(LogFileOnDisk, WhatCannotBeRead) {
    const fs::path missing = dir.path() / "missing.zeplog";
    EXPECT_EQ(read_log_file(missing).error(),
              "Could not read " + missing.string() + ": No such file or directory (os error 2)");

    const fs::path folder = dir.path() / "y.zeplog";
    fs::create_directory(folder);
    EXPECT_EQ(read_log_file(folder).error(), "Could not read " + folder.string() + ": Is a directory (os error 21)");

    const fs::path target = dir.path() / "real.zeplog";
    test::write_file(target, test::log_file_text(worked_record));
    const fs::path link = dir.path() / "link.zeplog";
    // The link points at a valid log, so the refusal rests on the link itself: links are not
    // followed.
    fs::create_symlink(target, link);
    EXPECT_EQ(read_log_file(link).error(),
              "Could not read " + link.string() + ": it is a symbolic link, and Skyvane does not open links");
}

TEST_F(LogFileOnDisk, AFifoIsRefusedAtOnce) {
    const fs::path fifo = dir.path() / "x.zeplog";
    // The refusal has to come from the file's type before any open, or the read would block with
    // no writer on the other end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_log_file(fifo).error(), "Could not read " + fifo.string() + ": it is not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));  // opening it waits for ever
}

TEST_F(LogFileOnDisk, ASocketIsRefusedWithoutOpeningIt) {
    const fs::path path = dir.path() / "s.zeplog";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path plus its terminating NUL must fit in sun_path, which keeps the strcpy below in
    // bounds.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket's file at the path, giving a non-regular file for the reader to
    // refuse.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(read_log_file(path).error(), "Could not read " + path.string() + ": it is not a regular file");
    ::close(sock);
}

TEST_F(LogFileOnDisk, AFileBeyondAnyRealLogIsNotRead) {
    const fs::path big = dir.path() / "big.zeplog";
    test::write_file(big, "");
    // One byte past the limit. The file is all zeros, so only the size check can refuse it.
    fs::resize_file(big, max_log_file_bytes + 1);  // sparse: costs no disk
    EXPECT_EQ(read_log_file(big).error(),
              "Could not read " + big.string() + ": the file is larger than 64 MiB, far more than any ZEP log holds");
}

TEST_F(LogFileOnDisk, AnUnreadableFile) {
    // The superuser ignores permission bits, so the file would be read.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
    const fs::path locked = dir.path() / "locked.zeplog";
    test::write_file(locked, test::log_file_text(""));
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(read_log_file(locked).error(),
              "Could not read " + locked.string() + ": Permission denied (os error 13)");
}

TEST(LogReading, ReadsLogAfterLogWithTheRecordsWhereTheyStand) {
    test::TempDir dir;
    const std::string escaped = "\\u0065" + worked_record.substr(1);  // \u0065 is "e"
    const fs::path plain = dir.path() / "plain.zeplog", with_escape = dir.path() / "escape.zeplog",
                   broken = dir.path() / "broken.zeplog", empty = dir.path() / "empty.zeplog";
    test::write_file(plain, test::log_file_text(worked_record + worked_record));
    test::write_file(with_escape, replaced(test::log_file_text(worked_record), worked_record, escaped));
    test::write_file(broken, "not json");
    test::write_file(empty, test::log_file_text(""));

    // One LogReading serves every file. The order puts small after large, places a failure in
    // between and repeats files, showing that nothing carries over.
    LogReading reading;
    for (const fs::path& path : {plain, with_escape, plain, empty, broken, with_escape}) {
        SCOPED_TRACE(path.filename().string());
        const auto whole = read_log_file(path);
        const auto read = read_log_file(path, reading);
        ASSERT_EQ(read.ok(), whole.ok());
        if (!whole) {
            EXPECT_EQ(read.error(), whole.error());
            continue;
        }
        // reading.records holds the record text while reading.log.records stays empty; the two are
        // joined here to compare with a whole read.
        EXPECT_EQ(reading.records, whole->records);
        EXPECT_TRUE(reading.log.records.empty());
        LogFile log = reading.log;
        log.records = std::string(reading.records);
        expect_sim_log(log, whole->records);
    }
}

TEST(DecodeRecordText, Cases) {
    const std::string upper = "E8030000640038FF2C0128234F4E1AA1";
    struct Case {
        const char* name;
        std::string text;
        std::string result;  // "n records" or the message
    };
    // Records are 32 hex digits each, in either case. A length that is not a multiple of 32 is cut
    // short, and any other character in a full record, even a sign or NUL, is damage. A non-ASCII
    // byte means cut short even when damage comes first.
    const std::string cut = "The log file's records are cut short.";
    const std::string damaged = "The log file's records are damaged.";
    const Case cases[] = {
        {"empty", "", "0 records"},
        {"one record", worked_record, "1 records"},
        {"upper case", upper, "1 records"},
        {"31 digits", worked_record.substr(0, 31), cut},
        {"33 digits", worked_record + "0", cut},
        {"a g among 32", replaced(worked_record, "38ff", "38fg"), damaged},
        {"a space among 32", replaced(worked_record, "38ff", "38 f"), damaged},
        {"a sign among 32", replaced(worked_record, "e803", "+803"), damaged},
        {"a NUL among 32", replaced(worked_record, "38ff", std::string("38\0f", 4)), damaged},
        {"a non-ASCII byte making 32 bytes", worked_record.substr(0, 30) + "\xC3\xA9", cut},
        {"non-ASCII after a damaged piece", replaced(worked_record, "38ff", "38fg") + worked_record.substr(0, 30) +
                                                "\xC3\xA9", cut},
        {"damage in the second record", worked_record + replaced(worked_record, "1aa1", "1az1"), damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = decode_record_text(c.text);
        EXPECT_EQ(records ? std::to_string(records->size()) + " records" : records.error(), c.result);
    }
    // Letter case does not change the decoded bytes.
    EXPECT_EQ(*decode_record_text(upper), *decode_record_text(worked_record));
    EXPECT_EQ(decode_record_text(worked_record)->front(), test::sample_record({1000, 100, -200, 300, 9000, 79, 78, 2}));
}

TEST(DecodeRecordText, ALongTextIsReadInStretchesWithTheSameVerdicts) {
    // Long enough to be read in stretches on several workers: the first refused piece decides,
    // wherever it lies, and a byte that is not ASCII anywhere after it still means "cut short".
    const std::size_t count = 40000;
    const RawRecord record = test::sample_record({1000, 100, -200, 300, 9000, 79, 78, 2});
    const std::string whole = test::hex_text(std::vector<RawRecord>(count, record));
    // Overwrites bytes starting 8 digits into the record at index at: at 20 gives offset 20*32+8 =
    // 648.
    auto with = [&](std::initializer_list<std::pair<std::size_t, std::string>> changes) {
        std::string text = whole;
        for (const auto& [at, bytes] : changes) text.replace(at * 32 + 8, bytes.size(), bytes);
        return text;
    };
    const std::string cut = "The log file's records are cut short.";
    const std::string damaged = "The log file's records are damaged.";
    struct Case {
        const char* name;
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {"whole", whole, "40000 records"},
        {"a g late", with({{30000, "g"}}), damaged},
        {"a g early and one late", with({{20, "g"}, {35000, "g"}}), damaged},
        {"a g, then a non-ASCII pair far later", with({{5000, "g"}, {39000, "\xC3\xA9"}}), cut},
        {"a non-ASCII pair, then a g", with({{1000, "\xC3\xA9"}, {30000, "g"}}), cut},
    };
    // Prefilled with 50000 erased records, more than any case holds, so a success must shrink it
    // to exactly the decoded records.
    std::vector<RawRecord> room(50000, test::erased_record());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = decode_record_text(c.text);
        EXPECT_EQ(records ? std::to_string(records->size()) + " records" : records.error(), c.result);
        // The same into a list that keeps its room: on success exactly the records, none left over.
        const auto into = decode_record_text(c.text, room);
        EXPECT_EQ(into ? std::to_string(room.size()) + " records" : into.error(), c.result);
        if (records) {
            EXPECT_TRUE(room == *records);
        }
    }
}

TEST(DecodeRecordText, EveryByteValueRoundTrips) {
    // 16 records of 16 bytes give byte i*16+k, covering 0 to 255 once each: record 15, byte 15 is
    // 255.
    std::vector<RawRecord> records(16);
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t k = 0; k < 16; ++k) records[i].bytes[k] = static_cast<std::uint8_t>(i * 16 + k);
    const auto decoded = decode_record_text(test::hex_text(records));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, records);
}

}  // namespace
}  // namespace skyvane
