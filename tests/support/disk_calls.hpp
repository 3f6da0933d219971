#pragma once
// What the code under test asks of the disk: every test program defines fsync, fdatasync,
// rename, renameat2 and link itself, passes each call on to the C library, and records the
// calls that touch a watched folder while a DiskCalls object lives. The files and folders stay
// real; only the order of the calls is kept for the test to inspect.
#include <filesystem>
#include <string>
#include <vector>

namespace skyvane::test {

class DiskCalls {
public:
    // Records calls on paths inside `folder`, written relative to it ("." for the folder itself):
    //   "sync PATH"            fsync or fdatasync of a file or folder open at PATH
    //   "rename FROM TO"       rename or renameat2 (also the refusing kind)
    //   "link FROM TO"
    // Only calls that succeeded. One object at a time.
    explicit DiskCalls(const std::filesystem::path& folder);
    ~DiskCalls();
    DiskCalls(const DiskCalls&) = delete;
    DiskCalls& operator=(const DiskCalls&) = delete;

    std::vector<std::string> calls() const;

    // Whether `target` was saved so that it survives a power cut: its temporary file `temp` synced,
    // then moved to `target` (by a rename, or a link), then `target`'s folder synced, in that
    // order and with nothing moved to `target` afterwards. Otherwise a text that says why,
    // with every call seen.
    std::string check_synced_save(const std::filesystem::path& temp, const std::filesystem::path& target) const;

private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace skyvane::test
