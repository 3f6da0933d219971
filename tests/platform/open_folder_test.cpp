#include "platform/open_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Puts PATH back when the test ends.
class SearchPath {
public:
    explicit SearchPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~SearchPath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// A stand-in for xdg-open that writes its arguments (one a line) and its open descriptors.
void install_recording_opener(const fs::path& bin, const fs::path& record) {
    test::write_file(bin / "xdg-open",
                     "#!/usr/bin/python3\n"
                     "import os, sys\n"
                     "fds = sorted(int(x) for x in os.listdir('/proc/self/fd'))\n"
                     "with open('" +
                         record.string() +
                         ".part', 'w') as f:\n"
                         "    f.write('fds ' + ' '.join(map(str, fds)) + '\\n')\n"
                         "    for a in sys.argv[1:]: f.write('arg ' + a + '\\n')\n"
                         "os.rename('" +
                         record.string() + ".part', '" + record.string() + "')\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

// What the opener recorded, once it has; a Python started on a busy machine may take seconds.
std::string wait_for(const fs::path& record) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test::read_file(record);
}

TEST(ShowInFileManager, StartsTheOpenerWithThePathAsOneArgumentAndNoStrayDescriptors) {
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    const fs::path record = dir.path() / "record";
    install_recording_opener(bin, record);
    const fs::path folder = dir.path() / "My Documents $(touch pwned) ;x" / "Logs";
    fs::create_directories(folder);

    // A descriptor someone opened without close-on-exec must still stay with us.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    const int high = ::fcntl(leaked, F_DUPFD, 60);
    ::close(leaked);

    SearchPath path(bin.string() + ":/usr/bin:/bin");
    const Outcome started = show_in_file_manager(folder);
    ASSERT_TRUE(started.ok()) << started.error();
    const std::string seen = wait_for(record);
    ::close(high);
    // 0-2 are ours to share; 3 is the listing's own descriptor.
    EXPECT_TRUE(seen.rfind("fds 0 1 2\n", 0) == 0 || seen.rfind("fds 0 1 2 3\n", 0) == 0) << seen;
    EXPECT_NE(seen.find("arg " + folder.string() + "\n"), std::string::npos) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 2) << seen;
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(ShowInFileManager, MissingOpenerNamesTheSystemError) {
    TempDir dir;
    SearchPath path((dir.path() / "empty").string());
    const Outcome started = show_in_file_manager(dir.path());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Could not open it: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace skyvane
