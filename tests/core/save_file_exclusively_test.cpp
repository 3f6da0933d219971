/*
 * Checks save_file_exclusively, which creates the folder if needed and then writes a byte string
 * under the first name from a numbering function that no directory entry occupies. It returns the
 * path or an error text. The tests cover the naming order, the order of syncs and renames recorded
 * by DiskCalls, names taken by folders or dangling links, concurrent writers in separate processes
 * and in threads, and a folder that cannot be created.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "support/disk_calls.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Numbering starts at 1 with the bare name. From 2 on, the number goes in parentheses before the
// extension, so 3 gives "run (3)" plus the extension.
std::string numbered(std::uint64_t n) { return n == 1 ? "run.zeplog" : "run (" + std::to_string(n) + ").zeplog"; }

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(SaveFileExclusively, CreatesTheFoldersAndTheFirstFreeName) {
    TempDir dir;
    const auto logs = dir.path() / "Tarnwick" / "ZEP" / "Logs";
    const auto first = save_file_exclusively(logs, numbered, "one\n");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, logs / "run.zeplog");
    const auto second = save_file_exclusively(logs, numbered, "two\n");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, logs / "run (2).zeplog");
    EXPECT_EQ(test::read_file(logs / "run.zeplog"), "one\n");
    EXPECT_EQ(test::read_file(logs / "run (2).zeplog"), "two\n");
    EXPECT_EQ(names_in(logs), (std::set<std::string>{"run.zeplog", "run (2).zeplog"}));
}

TEST(SaveFileExclusively, TheFileTheRenameAndTheNewFolderReachTheDiskInThatOrder) {
    TempDir dir;
    const auto logs = dir.path() / "Logs";
    // The temporary name depends on the process id. It is made relative to the test folder to
    // match how DiskCalls records paths.
    const std::string temp = temporary_path_for(logs / "run.zeplog", ::getpid()).lexically_relative(dir.path());
    test::DiskCalls disk(dir.path());
    ASSERT_TRUE(save_file_exclusively(logs, numbered, "one\n").ok());
    ASSERT_TRUE(save_file_exclusively(logs, numbered, "two\n").ok());
    // The first save syncs the test folder, where Logs was just created. Each save then syncs the
    // temporary file, renames it to its final name and syncs Logs, so the data is on disk before
    // the name appears in the folder.
    EXPECT_EQ(disk.calls(), (std::vector<std::string>{"sync .", "sync " + temp, "rename " + temp + " Logs/run.zeplog",
                                                      "sync Logs", "sync " + temp,
                                                      "rename " + temp + " Logs/run (2).zeplog", "sync Logs"}));
}

TEST(SaveFileExclusively, AnythingAtANameTakesIt) {
    TempDir dir;
    // Any kind of entry takes a name. The folder, the dangling link and the regular file push the
    // save to number 4, the link is not followed (its target stays absent), and the existing file
    // and folder are left untouched.
    fs::create_directories(dir.path() / "run.zeplog");                          // a folder
    fs::create_symlink(dir.path() / "missing", dir.path() / "run (2).zeplog");  // a dangling link
    test::write_file(dir.path() / "run (3).zeplog", "old");
    const auto saved = save_file_exclusively(dir.path(), numbered, "new");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->filename(), "run (4).zeplog");
    EXPECT_EQ(test::read_file(dir.path() / "run (3).zeplog"), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "run.zeplog"));
}

TEST(SaveFileExclusively, RacingProcessesEachGetTheirOwnFile) {
    TempDir dir;
    constexpr int writers = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        // The writers are separate processes, so no in-process lock can keep their names apart.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // _exit skips destructors and atexit handlers, so the child's copy of TempDir does not
            // delete the shared folder.
            const auto saved = save_file_exclusively(dir.path(), numbered, std::string(100000, char('a' + i)));
            ::_exit(saved.ok() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<char> contents;
    // The eight writers must fill exactly names 1 to 8, each with 100000 copies of one distinct
    // letter, which shows no file mixes two writers' data.
    for (int n = 1; n <= writers; ++n) {
        const std::string bytes = test::read_file(dir.path() / numbered(static_cast<std::uint64_t>(n)));
        ASSERT_EQ(bytes.size(), 100000u) << numbered(static_cast<std::uint64_t>(n));
        EXPECT_EQ(bytes, std::string(100000, bytes[0]));
        contents.insert(bytes[0]);
    }
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(writers));
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(writers));  // no temporary left
}

TEST(SaveFileExclusively, RacingThreadsEachGetTheirOwnFile) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { ASSERT_TRUE(save_file_exclusively(dir.path(), numbered, std::to_string(i))); });
    for (auto& t : threads) t.join();
    std::set<std::string> contents;
    for (const auto& name : names_in(dir.path())) contents.insert(test::read_file(dir.path() / name));
    EXPECT_EQ(contents, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST(SaveFileExclusively, FolderThatCannotBeCreatedNamesIt) {
    TempDir dir;
    test::write_file(dir.path() / "ZEP", "a file in the way");
    const auto folder = dir.path() / "ZEP" / "Logs";
    const auto saved = save_file_exclusively(folder, numbered, "data");
    ASSERT_FALSE(saved.ok());
    // The error names the folder that was asked for, not the file in its way, and ends with the
    // system's message and error number.
    EXPECT_EQ(saved.error(), "Could not create " + folder.string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace skyvane
