#include "firmware/drive_copy.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    return bytes;
}

struct Copied {
    Outcome outcome;
    std::vector<std::uint32_t> reports;
};

Copied copy(const std::string& root, std::string_view image) {
    Copied copied;
    copied.outcome = copy_to_drive(root, image, [&](const ProgressReport& r) {
        EXPECT_EQ(r.step, "copy");
        EXPECT_EQ(r.total, 100u);
        copied.reports.push_back(r.done);
    });
    return copied;
}

TEST(CopyToDrive, WritesZepUf2InChunksWithTheirShares) {
    test::TempDir drive;
    test::write_file(drive.path() / "ZEP.UF2", std::string(300'000, 'x'));  // an earlier copy is replaced
    const std::string image = pattern(100'000);
    const Copied copied = copy(drive.path().string(), image);
    ASSERT_TRUE(copied.outcome.ok()) << copied.outcome.error();
    EXPECT_EQ(copied.reports, (std::vector<std::uint32_t>{32, 65, 98, 100}));
    EXPECT_EQ(test::read_file(drive.path() / "ZEP.UF2"), image);
}

TEST(CopyToDrive, AnEmptyImageIsAnEmptyFileWithoutReports) {
    test::TempDir drive;
    const Copied copied = copy(drive.path().string(), "");
    ASSERT_TRUE(copied.outcome.ok());
    EXPECT_TRUE(copied.reports.empty());
    EXPECT_TRUE(fs::exists(drive.path() / "ZEP.UF2"));
    EXPECT_EQ(fs::file_size(drive.path() / "ZEP.UF2"), 0u);
}

TEST(CopyToDrive, ADriveThatCannotBeWrittenGivesItsRoot) {
    test::TempDir dir;
    const std::string gone = (dir.path() / "gone").string();
    Copied copied = copy(gone, pattern(10));
    EXPECT_EQ(copied.outcome.error(), "Could not write to the board's drive " + gone + ": " + os_error_text(ENOENT));

    // A link in the target's place is not followed: what it points at stays as it was.
    test::write_file(dir.path() / "elsewhere", "precious");
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "ZEP.UF2");
    copied = copy(dir.path().string(), pattern(10));
    EXPECT_EQ(copied.outcome.error(),
              "Could not write to the board's drive " + dir.path().string() + ": " + os_error_text(ELOOP));
    EXPECT_TRUE(copied.reports.empty());
    EXPECT_EQ(test::read_file(dir.path() / "elsewhere"), "precious");
}

// Copies in a child process whose files may not grow past `limit` bytes: the write that
// crosses it fails for real (EFBIG, with SIGXFSZ ignored). The child's outcome and reports.
Copied copy_with_size_limit(const std::string& root, const std::string& image, rlim_t limit) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // the child must not write out the parent's buffered output again
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        std::string said;
        const Outcome outcome =
            copy_to_drive(root, image, [&](const ProgressReport& r) { said += std::to_string(r.done) + ","; });
        said += "\n" + (outcome.ok() ? std::string("ok") : "err " + outcome.error());
        (void)!::write(channel[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(channel[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    Copied copied;
    const std::size_t newline = said.find('\n');
    std::string reports = said.substr(0, newline);
    for (std::size_t at = 0; at < reports.size();) {
        const std::size_t comma = reports.find(',', at);
        copied.reports.push_back(static_cast<std::uint32_t>(std::stoul(reports.substr(at, comma - at))));
        at = comma + 1;
    }
    const std::string result = newline == std::string::npos ? "err the child said nothing" : said.substr(newline + 1);
    if (result != "ok") copied.outcome = fail(result.substr(4));
    return copied;
}

TEST(CopyToDrive, AWriteFailureBeforeNineTenthsStopsTheCopy) {
    test::TempDir drive;
    const std::string image = pattern(100'000);
    // Room for two chunks and a little: the third chunk fails part way.
    const Copied copied = copy_with_size_limit(drive.path().string(), image, 65'536 + 1000);
    EXPECT_EQ(copied.reports, (std::vector<std::uint32_t>{32, 65}));
    EXPECT_EQ(copied.outcome.error(), "Copying the firmware stopped part way (65%): " + os_error_text(EFBIG) +
                                          ". The board is still in its bootloader: choose Install again.");
    EXPECT_EQ(fs::file_size(drive.path() / "ZEP.UF2"), 65'536u + 1000);

    // A drive full from the start stops at 0%.
    const Copied none = copy_with_size_limit(drive.path().string(), image, 0);
    EXPECT_TRUE(none.reports.empty());
    EXPECT_EQ(none.outcome.error(), "Copying the firmware stopped part way (0%): " + os_error_text(EFBIG) +
                                        ". The board is still in its bootloader: choose Install again.");
}

TEST(CopyToDrive, AWriteFailureAfterNineTenthsIsPassedOver) {
    test::TempDir drive;
    const std::string image = pattern(100'000);
    // Three whole chunks (98,304 bytes, over nine tenths) arrive; the fourth fails.
    const Copied copied = copy_with_size_limit(drive.path().string(), image, 98'304 + 10);
    EXPECT_TRUE(copied.outcome.ok()) << copied.outcome.error();
    EXPECT_EQ(copied.reports, (std::vector<std::uint32_t>{32, 65, 98}));

    // Exactly nine tenths before the failing chunk counts too: nine whole chunks of ten.
    const Copied edge = copy_with_size_limit(drive.path().string(), pattern(10 * 32'768), 9 * 32'768);
    EXPECT_TRUE(edge.outcome.ok()) << edge.outcome.error();
    const Copied short_of_it = copy_with_size_limit(drive.path().string(), pattern(10 * 32'768 + 1), 9 * 32'768);
    EXPECT_EQ(short_of_it.outcome.error(), "Copying the firmware stopped part way (89%): " + os_error_text(EFBIG) +
                                               ". The board is still in its bootloader: choose Install again.");
}

// A target whose bytes are all taken but cannot be pushed through to a device: a FIFO in the
// file's place (fdatasync fails on it with EINVAL), drained by the test.
Copied copy_into_fifo(const std::string& image) {
    test::TempDir drive;
    const fs::path target = drive.path() / "ZEP.UF2";
    if (::mkfifo(target.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(reader, F_SETFL, 0);
    std::thread drain([reader] {
        char buf[65536];
        while (::read(reader, buf, sizeof buf) > 0) {
        }
    });
    Copied copied = copy(drive.path().string(), image);
    drain.join();
    ::close(reader);
    return copied;
}

TEST(CopyToDrive, OnlyTheLastChunkMayFailToBePushedThrough) {
    // One chunk, all of it taken: the board may well have restarted with it already.
    const Copied last = copy_into_fifo(pattern(20'000));
    EXPECT_TRUE(last.outcome.ok()) << last.outcome.error();
    EXPECT_TRUE(last.reports.empty());

    // The first of two chunks: it never reached the device, so nothing was copied.
    const Copied first = copy_into_fifo(pattern(40'000));
    EXPECT_EQ(first.outcome.error(), "Copying the firmware stopped part way (0%): " + os_error_text(EINVAL) +
                                         ". The board is still in its bootloader: choose Install again.");
    EXPECT_TRUE(first.reports.empty());
}

}  // namespace
}  // namespace skyvane
