/*
 * Tests how an update is put in place and how the program restarts itself. StagedPackage::create
 * makes a hidden staging folder beside the installed file and clears stale ones. append fills the
 * package, finish returns its bytes, and put_in_place swaps it in with one rename. put_in_place
 * refuses if the installed file changed after create. installed_executable finds what to replace,
 * while exec_in_place and own_arguments run in forked children because a successful exec replaces
 * the process.
 */
#include "firmware/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/process_restart.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Lists the entries whose names start with ".skyvane-update-"; rfind with position 0 only tests
// the start of the name. Most tests expect this to be empty once a package is placed or destroyed.
std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".skyvane-update-", 0) == 0) found.push_back(entry.path());
    return found;
}

// Gives 0 when stat fails, as for a removed file. Comparing inodes tells a file renamed in apart
// from the old file rewritten in place.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs `work` in a child process and gives what it wrote to its pipe.
std::string in_child(const std::function<std::string()>& work) {
    // work runs in a forked child so that an exec or a change of user ids cannot touch the test
    // process. The child's answer comes back through the pipe, and _exit skips the atexit handlers
    // and stdio flushes copied from the parent.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // If work execs successfully, the child image is replaced and nothing is written, so the
        // parent reads an empty string. ProcessRestart relies on this.
        const std::string out = work();
        if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // Reads until end of file, which comes only once both write ends are closed; that is why the
    // parent closes fds[1] first.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

TEST(InstalledExecutable, IsTheRunningFileOrItsNameInTheChosenFolder) {
    // With no chosen folder the answer is the file behind /proc/self/exe.
    const auto running = installed_executable(std::nullopt);
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(*running, fs::read_symlink("/proc/self/exe"));
    const auto chosen = installed_executable(fs::path("/opt/elsewhere"));
    ASSERT_TRUE(chosen) << chosen.error();
    // A chosen folder keeps the running file's name, and the folder need not exist.
    EXPECT_EQ(*chosen, fs::path("/opt/elsewhere") / running->filename());
}

TEST(StagedPackage, ReplacesTheExecutableWholeInOneRename) {
    TempDir dir;
    const fs::path target = dir.path() / "skyvane";
    test::write_file(target, "old version");
    const ino_t old_inode = inode_of(target);
    {
        // The staging folder sits in the target's own folder, since one rename can only move a
        // file within a file system.
        auto staged = StagedPackage::create(target);
        ASSERT_TRUE(staged) << staged.error();
        auto& package = **staged;
        EXPECT_EQ(package.folder().parent_path(), dir.path());
        EXPECT_EQ(fs::status(package.folder()).permissions(), fs::perms::owner_all);  // private
        ASSERT_TRUE(package.append("new "));
        ASSERT_TRUE(package.append(std::string(5000, 'x')));
        // 4 bytes of "new " plus 5000 of 'x' make 5004.
        EXPECT_EQ(package.size(), 5004u);
        EXPECT_EQ(test::read_file(target), "old version");  // untouched while staging
        const auto bytes = package.finish();
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, "new " + std::string(5000, 'x'));
        // Placement must clean up before the scope ends, because a restart follows and no
        // destructor would run.
        ASSERT_TRUE(package.put_in_place());
        // A restart follows at once and replaces the process: nothing may wait for the object's end.
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    EXPECT_EQ(test::read_file(target), "new " + std::string(5000, 'x'));
    // A different inode proves a new file was renamed in.
    EXPECT_NE(inode_of(target), old_inode);  // a new file renamed in, never the old one rewritten
    // The placed file is 0755: owner rwx, group and others r-x.
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(StagedPackage, APackageNotPutInPlaceLeavesNothingBehind) {
    TempDir dir;
    const fs::path target = dir.path() / "skyvane";
    test::write_file(target, "old version");
    {
        auto staged = StagedPackage::create(target);
        ASSERT_TRUE(staged) << staged.error();
        ASSERT_TRUE((*staged)->append("half a package"));
        // One staging folder lives as long as the package, and destroying the package removes it.
        EXPECT_EQ(leftovers(dir.path()).size(), 1u);
    }
    EXPECT_EQ(test::read_file(target), "old version");
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // finish with nothing appended gives an empty package, not an error.
    auto empty = StagedPackage::create(target);
    ASSERT_TRUE(empty);
    const auto bytes = (*empty)->finish();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, "");
}

TEST(StagedPackage, AnExecutableChangedMeanwhileIsLeftAsItIs) {
    TempDir dir;
    const fs::path target = dir.path() / "skyvane";
    const std::string refusal = target.string() +
                                " was changed by something else while the new version was downloaded, so it is left "
                                "as it is. Start Skyvane again, then update.";
    // Another file renamed into its place, the same file rewritten, and the file removed.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"replaced",
         [&] {
             test::write_file(dir.path() / "theirs", "their version");
             fs::rename(dir.path() / "theirs", target);
         }},
        {"rewritten", [&] { test::write_file(target, "old version, patched"); }},
        {"removed", [&] { fs::remove(target); }},
    };
    // Each case restores "old version", then stages and finishes a package before the change. The
    // change therefore falls between create and put_in_place.
    for (const auto& [name, change] : changes) {
        test::write_file(target, "old version");
        auto staged = StagedPackage::create(target);
        ASSERT_TRUE(staged) << staged.error();
        ASSERT_TRUE((*staged)->append("new version"));
        ASSERT_TRUE((*staged)->finish());
        change();
        // "(none)" stands for a missing target, so the removed case can also check that nothing
        // was written.
        const std::string before = fs::exists(target) ? test::read_file(target) : "(none)";
        const auto placed = (*staged)->put_in_place();
        ASSERT_FALSE(placed) << name;
        EXPECT_EQ(placed.error(), refusal) << name;
        EXPECT_EQ(fs::exists(target) ? test::read_file(target) : "(none)", before) << name;
        // Destroying a package whose placement was refused must still remove its folder.
        staged->reset();
        EXPECT_TRUE(leftovers(dir.path()).empty()) << name;
    }
}

TEST(StagedPackage, StagingFoldersOfEndedProcessesGoWhenAnotherIsMade) {
    TempDir dir;
    const fs::path target = dir.path() / "skyvane";
    test::write_file(target, "old version");
    // Staging folders are named .skyvane-update-<pid>-<six characters>. ended gives a pid with no
    // live process, and the parent's pid is known to be running.
    const std::string ended = std::to_string(test::ended_process_id());
    const std::string running = std::to_string(::getppid());
    const fs::path stale = dir.path() / (".skyvane-update-" + ended + "-Ab12Cd");
    test::write_file(stale / "package", "half a package");
    const fs::path empty_stale = dir.path() / (".skyvane-update-" + ended + "-Ef34Gh");
    // A stale folder is removed whether it holds only a package or nothing at all.
    fs::create_directory(empty_stale);
    // Not ours to remove: a running process's folder, a file or a link under such a name, a folder
    // holding more than a package, and names of another form.
    const std::vector<fs::path> kept{dir.path() / (".skyvane-update-" + running + "-Ij56Kl"),
                                     dir.path() / (".skyvane-update-" + ended + "-file"),
                                     dir.path() / (".skyvane-update-" + ended + "-link"),
                                     dir.path() / (".skyvane-update-" + ended + "-Mn78Op"),
                                     dir.path() / ".skyvane-update-Qr90St",
                                     dir.path() / (".skyvane-update-0" + ended + "-Uv12Wx")};
    test::write_file(kept[0] / "package", "being received");
    test::write_file(kept[1], "a file");
    fs::create_directory_symlink(kept[0], kept[2]);
    test::write_file(kept[3] / "package", "half a package");
    test::write_file(kept[3] / "notes.txt", "someone's");
    fs::create_directory(kept[4]);
    fs::create_directory(kept[5]);

    auto staged = StagedPackage::create(target);
    ASSERT_TRUE(staged) << staged.error();
    // The new folder's name starts with this process's own pid.
    EXPECT_EQ((*staged)->folder().filename().string().rfind(".skyvane-update-" + std::to_string(::getpid()) + "-", 0),
              0u)
        << (*staged)->folder();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(empty_stale));
    // symlink_status checks that the link itself survives, not only what it points to.
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(test::read_file(kept[0] / "package"), "being received");
    EXPECT_EQ(test::read_file(kept[3] / "notes.txt"), "someone's");
}

TEST(StagedPackage, AFolderThatCannotBeWrittenIsNamed) {
    TempDir dir;
    const fs::path home = dir.path() / "system";
    fs::create_directories(home);
    const fs::path target = home / "skyvane";
    test::write_file(target, "old version");
    // A 0755 folder lets only its owner create files in it.
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // As an ordinary user, as the owner of a system-wide install never is.
    const std::string text = in_child([&] {
        // Root would write regardless of permissions, so root drops to an unprivileged user and
        // group before create. The group is dropped first because setresgid fails once the user id
        // is no longer root.
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            return std::string("could not drop privileges");
        auto staged = StagedPackage::create(target);
        return staged ? std::string("created") : staged.error();
    });
    // The message carries the system's error text and errno 13, and names the folder, not the
    // file.
    EXPECT_EQ(text, "Skyvane cannot write to its folder " + home.string() +
                        ": Permission denied (os error 13). Install the new version the way this copy was installed.");
    EXPECT_EQ(test::read_file(target), "old version");
    EXPECT_TRUE(leftovers(home).empty());

    // A missing parent folder gives errno 2 and names that folder.
    auto missing = StagedPackage::create(dir.path() / "gone" / "skyvane");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Skyvane cannot write to its folder " + (dir.path() / "gone").string() +
                                   ": No such file or directory (os error 2). Install the new version the way this "
                                   "copy was installed.");
}

TEST(ProcessRestart, ExecsTheFileWithTheGivenArguments) {
    TempDir dir;
    const fs::path script = dir.path() / "started";
    const fs::path record = dir.path() / "record";
    // The script writes $0 and then each argument, each followed by '|', so the empty last
    // argument shows as "||".
    test::write_file(script, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    const std::string failed = in_child([&] { return exec_in_place(script, {"--documents", "a b", ""}); });
    EXPECT_EQ(failed, "");
    EXPECT_EQ(test::read_file(record), script.string() + "|--documents|a b||");

    // A failed exec returns and reports the system's error text.
    EXPECT_EQ(in_child([&] { return exec_in_place(dir.path() / "absent", {}); }),
              "No such file or directory (os error 2)");
}

TEST(ProcessRestart, ReadsItsOwnArguments) {
    const auto arguments = own_arguments();
    // GetArgvs holds the program name at index 0 but own_arguments does not, hence the offset of
    // one.
    const auto& expected = ::testing::internal::GetArgvs();
    ASSERT_EQ(arguments.size() + 1, expected.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(arguments[i], expected[i + 1]);
}

}  // namespace
}  // namespace skyvane
