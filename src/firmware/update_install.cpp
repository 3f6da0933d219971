/*
 * Finds the executable an update replaces and stages the downloaded package beside it until it can
 * be renamed over that executable. create sweeps the staging folders left by ended processes,
 * makes a private folder named with this process's id, opens a new package file and records the
 * target's identity. append then writes pieces; finish flushes the file and maps it read-only for
 * the check; put_in_place makes the file executable, confirms the target is still the recorded
 * file and renames the package over it. The destructor removes whatever was not placed. append is
 * refused once finish has mapped, and put_in_place is refused once the file is closed or placed.
 */
#include "firmware/update_install.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/files.hpp"

namespace skyvane {

namespace fs = std::filesystem;

Result<fs::path> installed_executable(const std::optional<fs::path>& install_dir) {
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the running program's file could not be found: " + os_error_text(ec.value()) + ".");
    // When install_dir is given, only the running file's name is used, and the "(deleted)" check
    // is skipped.
    if (install_dir) return *install_dir / running.filename();
    // A file replaced or removed since this process started reads as "PATH (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    const std::string& text = running.native();
    // For example, "/opt/skyvane/skyvane (deleted)" is refused, while the same path without the
    // suffix is returned.
    if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
        return fail("the running program's file " + text.substr(0, text.size() - deleted.size()) +
                    " has been replaced or removed since it started. Start Skyvane again, then update.");
    return running;
}

namespace {

constexpr std::string_view staging_prefix = ".skyvane-update-";

// The process that made a staging folder ".skyvane-update-PID-XXXXXX", or 0 for another name.
long staging_folder_process(std::string_view name) {
    if (!name.starts_with(staging_prefix)) return 0;
    name.remove_prefix(staging_prefix.size());
    const std::size_t dash = name.find('-');
    // After the process id, exactly six characters must follow, as mkdtemp fills them in.
    // ".skyvane-update-4321-a1B2c3" hands "4321" to process_id_from_text, while
    // ".skyvane-update-4321-ab" gives 0.
    if (dash == std::string_view::npos || name.size() - dash - 1 != 6) return 0;
    return process_id_from_text(name.substr(0, dash));
}

std::optional<StagedPackage::FileIdentity> identity_of(const fs::path& path) {
    struct stat info {};
    // lstat describes a link at the path itself rather than its target. No file gives none, and
    // put_in_place compares that too: a target still missing still matches.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one count, so two changes within the same second
    // still differ.
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return StagedPackage::FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                       static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

}  // namespace

void remove_stale_update_folders(const fs::path& folder) {
    // Only folders are handled: the package is unlinked, and rmdir then fails quietly if anything
    // else is left inside.
    for_each_left_by_ended_process(folder, staging_folder_process, [](const fs::path& path, fs::file_type type) {
        if (type != fs::file_type::directory) return;
        ::unlink((path / "package").c_str());
        ::rmdir(path.c_str());
    });
}

StagedPackage::StagedPackage(fs::path target, fs::path folder, int fd)
    : target_(std::move(target)), folder_(std::move(folder)), file_(folder_ / "package"), fd_(fd) {}

Result<std::unique_ptr<StagedPackage>> StagedPackage::create(const fs::path& target) {
    const fs::path home = target.parent_path();
    const auto refuse = [&](int err) {
        return fail("Skyvane cannot write to its folder " + home.string() + ": " + os_error_text(err) +
                    ". Install the new version the way this copy was installed.");
    };
    // Installs cut off by a crash or a kill left their packages; this process's own are its own.
    remove_stale_update_folders(home);
    // Recorded before any byte is downloaded; put_in_place compares against it at the end.
    const auto identity = identity_of(target);
    std::string pattern =
        (home / (std::string(staging_prefix) + std::to_string(::getpid()) + "-XXXXXX")).native();
    if (!::mkdtemp(pattern.data())) return refuse(errno);  // mode 0700: ours alone
    const fs::path folder = pattern;
    // O_EXCL and O_NOFOLLOW demand a new file, not a link. Mode 0600 holds until put_in_place sets
    // 0755.
    const int fd = ::open((folder / "package").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        ::rmdir(folder.c_str());
        return refuse(err);
    }
    // Plain new is used because the constructor is private and make_unique cannot reach it.
    auto staged = std::unique_ptr<StagedPackage>(new StagedPackage(target, folder, fd));
    staged->target_identity_ = identity;
    return staged;
}

StagedPackage::~StagedPackage() {
    // Order matters: the mapping, then the descriptor, then the file unless it was renamed. rmdir
    // removes the folder only when it is empty; after put_in_place it is already gone.
    unmap();
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlink(file_.c_str());
    ::rmdir(folder_.c_str());
}

void StagedPackage::unmap() {
    if (map_) ::munmap(map_, static_cast<std::size_t>(size_));
    map_ = nullptr;
}

Outcome StagedPackage::append(std::string_view piece) {
    const auto refuse = [&](int err) {
        return fail("the package could not be written to " + folder_.string() + ": " + os_error_text(err) + ".");
    };
    // Writing to a file that finish has mapped would change bytes already handed out for the
    // check.
    if (fd_ < 0 || map_) return refuse(EBADF);
    while (!piece.empty()) {
        const ssize_t n = ::write(fd_, piece.data(), piece.size());
        // A short write loops on the rest; a write of zero bytes reports EIO so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return refuse(n < 0 ? errno : EIO);
        piece.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<std::string_view> StagedPackage::finish() {
    const auto refuse = [&](int err) {
        return fail("the package could not be written to " + folder_.string() + ": " + os_error_text(err) + ".");
    };
    if (fd_ < 0) return refuse(EBADF);
    // A second finish returns the same mapping without syncing again.
    if (map_) return std::string_view(static_cast<const char*>(map_), static_cast<std::size_t>(size_));
    if (::fsync(fd_) != 0) return refuse(errno);
    // An empty package has no mapping, since mmap refuses length 0, and gives an empty view.
    if (size_ == 0) return std::string_view();
    // Read back through a mapping of the file: the package is never held in memory whole.
    const int reader = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reader < 0) return refuse(errno);
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, reader, 0);
    // errno is saved before close can overwrite it.
    const int err = errno;
    ::close(reader);
    if (map == MAP_FAILED) return refuse(err);
    map_ = map;
    return std::string_view(static_cast<const char*>(map_), static_cast<std::size_t>(size_));
}

Outcome StagedPackage::put_in_place() {
    const auto refuse = [&](int err) {
        return fail("the new version could not be put in place of " + target_.string() + ": " + os_error_text(err) +
                    ".");
    };
    if (fd_ < 0 || placed_) return refuse(EBADF);
    // After this, the view that finish returned is no longer valid.
    unmap();
    if (::fchmod(fd_, 0755) != 0) return refuse(errno);
    // An EINTR from close is taken as closed. fd_ becomes -1 on every path so the destructor never
    // closes it twice.
    if (::close(fd_) != 0 && errno != EINTR) {
        fd_ = -1;
        return refuse(errno);
    }
    fd_ = -1;
    // Looked at again at the last moment: a file put there meanwhile is not ours to replace.
    if (identity_of(target_) != target_identity_)
        return fail(target_.string() + " was changed by something else while the new version was downloaded, so it is "
                                       "left as it is. Start Skyvane again, then update.");
    // Both paths share one file system, so the rename replaces the target in one step.
    if (::rename(file_.c_str(), target_.c_str()) != 0) return refuse(errno);
    // placed_ keeps the destructor from unlinking file_ after the rename.
    placed_ = true;
    // The restart that follows replaces this process before any destructor runs: the emptied
    // folder goes now.
    ::rmdir(folder_.c_str());
    // The rename reaches the disk with its folder.
    if (const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace skyvane
