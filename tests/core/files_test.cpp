/*
 * Exercises the file helpers. This covers how a save's temporary name is formed and how
 * save_file_atomically writes to that temporary, syncs it, renames it over the target and syncs
 * each folder it touched. It also covers the error texts when a step fails, the removal of
 * temporaries left by ended processes, UTC time texts, the board folder path, and reads of regular
 * files into a reused buffer under a size limit. test::DiskCalls records the sync and rename calls
 * a save makes, relative to a test folder.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/disk_calls.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The temporary name is the file's stem, a dot, its extension without the dot, then ".<pid>.tmp".
// With no usable extension the two dots meet: "/d/notes" becomes "notes" + "." + "" + ".4242.tmp".
// A name starting with a dot, a trailing dot and the \xff extension all end up that way.
TEST(TemporaryPath, KeepsTheExtensionAndAddsTheProcessId) {
    struct Case {
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"/d/run.zeplog", "/d/run.zeplog.4242.tmp"},
        {"/d/notes", "/d/notes..4242.tmp"},
        {"/d/.bashrc", "/d/.bashrc..4242.tmp"},
        {"/d/a.b.csv", "/d/a.b.csv.4242.tmp"},
        {"/d/trailing.", "/d/trailing..4242.tmp"},
        {"/d/bad.\xff", "/d/bad..4242.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(temporary_path_for(c.target, 4242), fs::path(c.expected)) << c.target;
}

TEST(SaveFileAtomically, CreatesMissingFoldersAndLeavesOnlyTheFile) {
    TempDir dir;
    // board_folder only joins names, so "Logs" and its parents do not exist until the save creates
    // them.
    const auto logs = board_folder(dir.path()) / "Logs";
    const auto target = logs / "run.zeplog";
    ASSERT_TRUE(save_file_atomically(target, "hello\n").ok());
    EXPECT_EQ(test::read_file(target), "hello\n");
    // Exactly one entry is left, because the temporary is renamed away.
    std::vector<fs::path> entries{fs::directory_iterator(logs), fs::directory_iterator()};
    EXPECT_EQ(entries.size(), 1u);
}

// The temporary is synced before the rename, and the target's folder after it. When folders have
// to be created, the parent of each new folder is synced first, outermost first: "." for a, then a
// for b. The new folders are thus on disk before the file is renamed into b.
TEST(SaveFileAtomically, TheFileTheRenameAndEveryNewFolderReachTheDiskInThatOrder) {
    struct Case {
        const char* name;
        const char* target;  // in the test's folder
        std::vector<std::string> calls;  // "TEMP": the target's temporary file
    };
    const Case cases[] = {
        {"folder there", "notes.csv", {"sync TEMP", "rename TEMP notes.csv", "sync ."}},
        {"two new folders",
         "a/b/run.zeplog",
         {"sync .", "sync a", "sync TEMP", "rename TEMP a/b/run.zeplog", "sync a/b"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path target = dir.path() / c.target;
        // Uses this process's id, as the save itself does, made relative to match the recorded
        // calls.
        const std::string temp = temporary_path_for(target, ::getpid()).lexically_relative(dir.path()).string();
        test::DiskCalls disk(dir.path());
        ASSERT_TRUE(save_file_atomically(target, "data").ok()) << c.name;
        std::vector<std::string> expected;
        for (const auto& call : c.calls) {
            std::string e = call;
            // Replaces every TEMP, not just the first.
            for (std::size_t at; (at = e.find("TEMP")) != std::string::npos;) e.replace(at, 4, temp);
            expected.push_back(e);
        }
        EXPECT_EQ(disk.calls(), expected) << c.name;
        EXPECT_EQ(test::read_file(target), "data") << c.name;
    }
}

// A 10000-byte file replaced by five bytes leaves no old tail, because the target is replaced
// rather than written over in place.
TEST(SaveFileAtomically, ReplacesAnExistingFileWhole) {
    TempDir dir;
    const auto target = dir.path() / "notes";
    test::write_file(target, std::string(10000, 'x'));
    ASSERT_TRUE(save_file_atomically(target, "short").ok());
    EXPECT_EQ(test::read_file(target), "short");
}

// "blocker" is a file, so creating blocker/Logs fails with error 20. The message names the folder
// the save needed, blocker/Logs, rather than the file in the way, and appends the system text and
// number.
TEST(SaveFileAtomically, FolderThatCannotBeCreatedNamesTheFolder) {
    TempDir dir;
    test::write_file(dir.path() / "blocker", "a file, not a folder");
    const auto parent = dir.path() / "blocker" / "Logs";
    const auto result = save_file_atomically(parent / "x.zeplog", "data");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Could not create " + parent.string() + ": Not a directory (os error 20)");
}

TEST(SaveFileAtomically, FailedRenameKeepsTheOldTargetAndRemovesTheTemporary) {
    TempDir dir;
    const auto target = dir.path() / "occupied.zeplog";
    fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
    const auto result = save_file_atomically(target, "data");
    ASSERT_FALSE(result.ok());
    // Only the prefix is fixed; the rest is the system's text for the failed rename.
    EXPECT_EQ(result.error().rfind("Could not save " + target.string() + ": ", 0), 0u) << result.error();
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(temporary_path_for(target, ::getpid())));
}

TEST(SaveFileAtomically, UnwritableFolderGivesTheWriteTextForTheTemporaryFile) {
    // Root ignores the folder's missing write permission, so the case cannot fail there.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    TempDir dir;
    const auto folder = dir.path() / "locked";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0555);
    // Mode 0555 leaves the folder readable but not writable. Creating the temporary therefore
    // fails first, and the message names the temporary rather than the target.
    const auto result = save_file_atomically(folder / "x.csv", "data");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Could not write " + temporary_path_for(folder / "x.csv", ::getpid()).string() +
                                  ": Permission denied (os error 13)");
}

// Eight threads each save 1 MiB of 'a' or 'b' five times over one target. The final file must be
// wholly one of the two, never a mix or a short file.
TEST(SaveFileAtomically, ConcurrentSavesOfOneTargetNeverMix) {
    TempDir dir;
    const auto target = dir.path() / "shared.zeplog";
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // An ASSERT in the lambda only leaves that thread's loop.
            for (int k = 0; k < 5; ++k) ASSERT_TRUE(save_file_atomically(target, i % 2 ? a : b).ok());
        });
    for (auto& t : threads) t.join();
    const auto content = test::read_file(target);
    EXPECT_TRUE(content == a || content == b);
}

// Only regular files named <name>.<ext>.<pid>.tmp are removed, where ext is the one given and the
// name before it is not empty. The pid must also be plain digits with no leading zero, and that
// process must have ended. Other extensions, this process's id, running processes' ids, other
// endings or letter case, folders and links all stay, and a missing folder is no failure.
TEST(StaleTemporaries, OnlyTemporaryFilesOfEndedProcessesGo) {
    TempDir dir;
    const std::string dead = std::to_string(test::ended_process_id());
    const std::string alive = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"2024-05-01 123045 51A0B0A2.zeplog." + dead + ".tmp", true},
        {"a.b.zeplog." + dead + ".tmp", true},
        {"run.zeplog." + alive + ".tmp", false},   // this process: a save may be under way
        {"run.zeplog.1.tmp", false},               // a process that runs
        {"notes.txt." + dead + ".tmp", false},     // another kind of file
        {"run.csv." + dead + ".tmp", false},
        {".zeplog." + dead + ".tmp", false},        // not a name a save writes
        {"zeplog." + dead + ".tmp", false},
        {"run.zeplog.0" + dead + ".tmp", false},
        {"run.zeplog.x" + dead + ".tmp", false},
        {"run.zeplog..tmp", false},
        {"run.zeplog." + dead + ".tmp.bak", false},
        {"run.zeplog." + dead, false},
        {"run.zeplog", false},
        {"run.zeplog." + dead + ".TMP", false},
    };
    for (const auto& c : cases) test::write_file(dir.path() / c.name, "x");
    // Has the same name shape as a stale temporary, but is a folder.
    fs::create_directories(dir.path() / ("folder.zeplog." + dead + ".tmp"));
    // A link with that name shape, pointing at a file that exists.
    fs::create_symlink(dir.path() / "run.zeplog", dir.path() / ("link.zeplog." + dead + ".tmp"));

    remove_stale_temporaries(dir.path(), "zeplog");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ("folder.zeplog." + dead + ".tmp")));
    EXPECT_TRUE(fs::is_symlink(dir.path() / ("link.zeplog." + dead + ".tmp")));
    remove_stale_temporaries(dir.path() / "no such folder", "zeplog");  // nothing to do, no failure
}

// Texts take the form YYYY-MM-DDTHH:MM:SSZ, with the fraction of a second cut rather than rounded,
// so 900 ms before midnight stays on the earlier day. Leap days and century years follow the civil
// calendar, and a time before the Unix epoch prints as the epoch.
TEST(UtcText, CivilDatesAndCutSeconds) {
    using namespace std::chrono;
    struct Case {
        sys_days day;
        milliseconds into_day;
        const char* expected;
    };
    const Case cases[] = {
        {sys_days(year(2024) / 2 / 29), hours(23) + minutes(59) + seconds(59) + milliseconds(900),
         "2024-02-29T23:59:59Z"},
        {sys_days(year(2000) / 3 / 1), milliseconds(0), "2000-03-01T00:00:00Z"},
        {sys_days(year(1999) / 12 / 31), hours(23) + minutes(59) + seconds(59), "1999-12-31T23:59:59Z"},
        {sys_days(year(2024) / 5 / 1), hours(12) + minutes(30) + seconds(45), "2024-05-01T12:30:45Z"},
        {sys_days(year(1970) / 1 / 1), milliseconds(0), "1970-01-01T00:00:00Z"},
        {sys_days(year(1969) / 7 / 20), hours(20), "1970-01-01T00:00:00Z"},
        {sys_days(year(2100) / 3 / 1), milliseconds(0), "2100-03-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_text(c.day + c.into_day), c.expected);
    // 10 characters of date, the T, 8 of time and the Z make 20.
    EXPECT_EQ(utc_now_text().size(), 20u);
}

// Uses time points in whole seconds, so values past the nanosecond range still format. A century
// year is a leap year only when it divides by 400, so in a century year that does not, 25 hours
// after the 28th of February lands on the 1st of March at 01:00.
TEST(UtcText, ClocksPast2262) {
    // Past the end of a 64-bit count of nanoseconds (2262-04-11T23:47:16Z).
    using namespace std::chrono;
    struct Case {
        sys_seconds when;
        const char* expected;
    };
    const Case cases[] = {
        {sys_days(year(2262) / 4 / 11) + hours(23) + minutes(47) + seconds(16), "2262-04-11T23:47:16Z"},
        {sys_days(year(2262) / 4 / 11) + hours(23) + minutes(47) + seconds(17), "2262-04-11T23:47:17Z"},
        {sys_days(year(2300) / 2 / 28) + hours(25), "2300-03-01T01:00:00Z"},  // 2300 is no leap year
        {sys_days(year(2400) / 2 / 29) + seconds(59), "2400-02-29T00:00:59Z"},
        {sys_days(year(9999) / 12 / 31) + hours(23) + minutes(59) + seconds(59), "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_text(c.when), c.expected);
    // A sys_days value is accepted too and prints as midnight.
    EXPECT_EQ(utc_text(sys_days(year(3000) / 1 / 1)), "3000-01-01T00:00:00Z");
}

// Nothing is created or checked: the result is the given path plus two fixed names.
TEST(BoardFolder, OnlyJoinsNames) {
    EXPECT_EQ(board_folder("/no/such/Docs"), fs::path("/no/such/Docs/Tarnwick/ZEP"));
    EXPECT_FALSE(fs::exists("/no/such/Docs"));
}

// The caller's buffer is overwritten, not appended to, and keeps its capacity, so a 300000-byte
// read followed by a small one leaves the same room. The limit is checked against the file, not
// the buffer's room. A missing file gives "Could not read", the path, the system text and the
// error number.
TEST(ReadRegularFile, IntoABufferThatKeepsItsRoomFromFileToFile) {
    test::TempDir dir;
    const fs::path large = dir.path() / "large", small = dir.path() / "small", empty = dir.path() / "empty";
    test::write_file(large, std::string(300000, 'L'));
    test::write_file(small, "small file");
    test::write_file(empty, "");
    std::string bytes = "left over from before";
    ASSERT_TRUE(read_regular_file(large, 1 << 20, "too large", bytes).ok());
    EXPECT_EQ(bytes, std::string(300000, 'L'));
    const std::size_t room = bytes.capacity();
    ASSERT_TRUE(read_regular_file(small, 1 << 20, "too large", bytes).ok());
    EXPECT_EQ(bytes, "small file");
    EXPECT_EQ(bytes.capacity(), room);
    ASSERT_TRUE(read_regular_file(empty, 1 << 20, "too large", bytes).ok());
    EXPECT_EQ(bytes, "");
    // A buffer with more room than the limit still reads no more than the limit allows.
    EXPECT_EQ(read_regular_file(large, 1000, "too large", bytes).error(), "too large");
    bytes.assign(5000, 'x');
    // Even with 5000 bytes of room in the buffer, a /proc file longer than 10 bytes is refused.
    EXPECT_EQ(read_regular_file("/proc/self/mountinfo", 10, "too large", bytes).error(), "too large");
    EXPECT_EQ(read_regular_file(dir.path() / "missing", 10, "too large", bytes).error(),
              "Could not read " + (dir.path() / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(ReadRegularFile, AFileHoldingMoreThanItsSizeSaysStopsOneBytePastTheLimit) {
    // Files under /proc report a size of 0 and hold more: the read grows its buffer as it goes.
    const auto whole = read_regular_file("/proc/self/mountinfo", 1 << 20, "too large");
    ASSERT_TRUE(whole.ok()) << whole.error();
    // Shows that mountinfo really holds more than 10 bytes, so the error at limit 10 below comes
    // from the limit and not from an empty file.
    EXPECT_GT(whole->size(), 10u);
    EXPECT_EQ(read_regular_file("/proc/self/mountinfo", 10, "too large").error(), "too large");
}

}  // namespace
}  // namespace skyvane
