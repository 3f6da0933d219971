#pragma once
// Putting a downloaded application package in place of the installed executable.
//
// The package is written into a private folder (mode 0700) created beside the executable, so
// the final rename stays on one file system and replaces the executable in one step: the
// executable is always either the old file or the whole new one. Nothing touches the
// executable before the package has been received in full and passed its signature check.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace skyvane {

// The executable an update replaces: the running one (/proc/self/exe resolved), or, when
// `install_dir` is given, the file of the same name in that folder.
Result<std::filesystem::path> installed_executable(const std::optional<std::filesystem::path>& install_dir);

// Removes from `folder` the staging folders (".skyvane-update-PID-XXXXXX") that installs left
// when their process ended before the object below went: the package in each, then the folder.
// Folders of running processes, and anything else, stay; a failure to look or remove is ignored.
void remove_stale_update_folders(const std::filesystem::path& folder);

// A package being received beside the executable it is to replace. Removed, with its folder,
// when the object goes, unless it was put in place.
class StagedPackage {
public:
    // Removes the staging folders of ended processes beside `target`, then creates the private
    // folder and the empty package file, and notes which file `target` is. When the folder
    // cannot be written: "Skyvane cannot write to its folder {}: {}. Install the new version
    // the way this copy was installed."
    static Result<std::unique_ptr<StagedPackage>> create(const std::filesystem::path& target);
    ~StagedPackage();
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;

    // Appends a piece to the package file.
    Outcome append(std::string_view piece);
    std::uint64_t size() const { return size_; }

    // Ends the writing (the data reaches the disk) and gives the whole package for its check,
    // mapped from the file; valid while this object lives.
    Result<std::string_view> finish();

    // Makes the package executable and renames it over the target in one step, then removes
    // the emptied private folder (a restart may follow before this object goes). A target that
    // is no longer the file noted at the start (another install or a package manager put its
    // own there, or changed it) is left as it is: "{} was changed by something else while the
    // new version was downloaded, so it is left as it is. Start Skyvane again, then update."
    Outcome put_in_place();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Which file a path names, and its state: device, inode, size, times of change; none for
    // no file.
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const FileIdentity&) const = default;
    };

private:
    StagedPackage(std::filesystem::path target, std::filesystem::path folder, int fd);
    void unmap();

    std::filesystem::path target_;
    std::optional<FileIdentity> target_identity_;  // as found when the package was begun
    std::filesystem::path folder_;
    std::filesystem::path file_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    void* map_ = nullptr;
    bool placed_ = false;
};

}  // namespace skyvane
