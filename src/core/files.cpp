#include "core/files.hpp"

#include "core/big_buffers.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace skyvane {
namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(error_number, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {


// One lock per target path, so two saves of one file in this process never share
// their temporary file.
class TargetLocks {
public:
    std::shared_ptr<std::mutex> lock_for(const fs::path& target) {
        std::lock_guard guard(mutex_);
        auto& weak = locks_[target.native()];
        auto lock = weak.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            weak = lock;
        }
        if (locks_.size() > 256) {
            for (auto it = locks_.begin(); it != locks_.end();)
                it = it->second.expired() ? locks_.erase(it) : std::next(it);
        }
        return lock;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

// Puts what was written to `fd` on the disk. 0, or the errno; what cannot be synced at all
// (EINVAL: not a file on a disk) has nothing to put there.
int sync_data(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno == EINVAL) return 0;
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Puts a folder's entries on the disk: a name renamed into it or a folder made in it survives a
// power cut only once its folder has been synced. 0, or the errno; a file system that cannot
// sync a folder at all (EINVAL) has nothing to put there.
int sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
    }
    ::close(fd);
    return err == EINVAL ? 0 : err;
}

// Creates `folder` with its missing parents, each new folder on the disk with the folder it was
// made in.
Outcome create_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    std::vector<fs::path> missing;  // innermost first
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::is_directory(p, ec) || p == p.parent_path()) break;
        missing.push_back(p);
    }
    if (missing.empty()) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Could not create " + folder.string() + ": " + os_error_text(ec.value()));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (const int err = sync_folder(it->parent_path()))
            return fail("Could not create " + folder.string() + ": " + os_error_text(err));
    return {};
}

// Writes the whole of `bytes` to a new or emptied file at `path` and puts it on the disk.
Outcome write_all(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("Could not write " + path.string() + ": " + os_error_text(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("Could not write " + path.string() + ": " + os_error_text(err));
        }
        written += static_cast<std::size_t>(n);
    }
    if (const int err = sync_data(fd)) {
        ::close(fd);
        return fail("Could not write " + path.string() + ": " + os_error_text(err));
    }
    if (::close(fd) != 0 && errno != EINTR)
        return fail("Could not write " + path.string() + ": " + os_error_text(errno));
    return {};
}

}  // namespace

fs::path temporary_path_for(const fs::path& target, long process_id) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    std::string stem = has_extension ? name.substr(0, dot) : name;
    std::string extension = has_extension ? name.substr(dot + 1) : std::string();
    if (!is_valid_utf8(extension)) extension.clear();
    fs::path temp = target;
    temp.replace_filename(stem + "." + extension + "." + std::to_string(process_id) + ".tmp");
    return temp;
}

long process_id_from_text(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
    long pid = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool process_is_running(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;  // work of this process may be under way
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

namespace {

// The process id in the name of a temporary file "NAME.EXTENSION.PID.tmp", or 0 when the name
// is not of that form.
long temporary_file_process(std::string_view name, std::string_view extension) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix)) return 0;
    name.remove_suffix(suffix.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return 0;
    const std::string_view digits = name.substr(dot + 1);
    name = name.substr(0, dot);
    // NAME is not empty: a target whose only dot is its first has no extension.
    if (!name.ends_with(extension) || name.size() < extension.size() + 2 ||
        name[name.size() - extension.size() - 1] != '.')
        return 0;
    return process_id_from_text(digits);
}

}  // namespace

void for_each_left_by_ended_process(const fs::path& folder, const std::function<long(std::string_view name)>& process_of,
                                    const std::function<void(const fs::path& path, fs::file_type type)>& visit) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;
    for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        const long pid = process_of(path.filename().native());
        if (pid <= 0 || process_is_running(pid)) continue;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) continue;
        visit(path, status.type());
    }
}

void remove_stale_temporaries(const fs::path& folder, std::string_view extension) {
    for_each_left_by_ended_process(
        folder, [extension](std::string_view name) { return temporary_file_process(name, extension); },
        [](const fs::path& path, fs::file_type type) {
            if (type == fs::file_type::regular) ::unlink(path.c_str());
        });
}

Outcome save_file_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    if (auto made = create_folders(parent); !made) return made;
    const auto lock = target_locks().lock_for(target);
    std::lock_guard guard(*lock);
    const fs::path temp = temporary_path_for(target, static_cast<long>(::getpid()));
    if (auto written = write_all(temp, bytes); !written) return written;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail("Could not save " + target.string() + ": " + os_error_text(err));
    }
    if (const int err = sync_folder(parent))
        return fail("Could not save " + target.string() + ": " + os_error_text(err));
    return {};
}

namespace {

// Puts `temp` in place at `target` unless something exists there. 0, or the errno
// (EEXIST when the name is taken).
int place_without_replacing(const fs::path& temp, const fs::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // A file system without the refusing rename: a hard link is refused for a taken name too.
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

}  // namespace

Result<fs::path> save_file_exclusively(const fs::path& folder,
                                       const std::function<std::string(std::uint64_t)>& name_for,
                                       std::string_view bytes) {
    if (auto made = create_folders(folder); !made) return fail(std::move(made).take_error());
    // Saves that start from the same first name take turns over their shared temporary file.
    const fs::path first = folder / name_for(1);
    const auto lock = target_locks().lock_for(first);
    std::lock_guard guard(*lock);
    const fs::path temp = temporary_path_for(first, static_cast<long>(::getpid()));
    if (auto written = write_all(temp, bytes); !written) return fail(std::move(written).take_error());
    for (std::uint64_t n = 1;; ++n) {
        const fs::path target = n == 1 ? first : folder / name_for(n);
        const int err = place_without_replacing(temp, target);
        if (err == 0) {
            // A file that may not survive a power cut is not kept: a failed save leaves nothing.
            if (const int sync_err = sync_folder(folder)) {
                ::unlink(target.c_str());
                return fail("Could not save " + target.string() + ": " + os_error_text(sync_err));
            }
            return target;
        }
        if (err == EEXIST) continue;
        ::unlink(temp.c_str());
        return fail("Could not save " + target.string() + ": " + os_error_text(err));
    }
}

std::string utc_text(std::chrono::sys_seconds when) {
    const std::int64_t since_epoch = when.time_since_epoch().count();
    const std::int64_t seconds = since_epoch <= 0 ? 0 : since_epoch;
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    const std::int64_t hour = rest / 3600, minute = rest % 3600 / 60, second = rest % 60;

    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
                  static_cast<long long>(minute), static_cast<long long>(second));
    return buf;
}

std::string utc_now_text() {
    // Not system_clock::now(): its 64-bit count of nanoseconds ends in 2262.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return utc_text(std::chrono::sys_seconds(std::chrono::seconds(now.tv_sec)));
}

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t limit, std::string_view too_large_text) {
    std::string bytes;
    if (auto read = read_regular_file(path, limit, too_large_text, bytes); !read) return fail(std::move(read).take_error());
    return bytes;
}

Outcome read_regular_file(const fs::path& path, std::uint64_t limit, std::string_view too_large_text,
                          std::string& bytes) {
    const auto refuse = [&](const std::string& why) { return fail("Could not read " + path.string() + ": " + why); };
    const auto too_large = [&] { return fail(std::string(too_large_text)); };
    const std::string not_a_link = "it is a symbolic link, and Skyvane does not open links";
    const auto kind_refusal = [&not_a_link](mode_t mode) -> std::optional<std::string> {
        if (S_ISDIR(mode)) return os_error_text(EISDIR);
        if (S_ISLNK(mode)) return not_a_link;
        if (!S_ISREG(mode)) return std::string("it is not a regular file");
        return std::nullopt;
    };
    // A device, FIFO or socket is not even opened (opening some has effects of its own), and a
    // link is not followed.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return refuse(os_error_text(errno));
    if (auto why = kind_refusal(info.st_mode)) return refuse(*why);
    if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large();
    // No following a link, and no waiting on a FIFO put in the file's place meanwhile; what was
    // opened is checked again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return refuse(errno == ELOOP ? not_a_link : os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    if (::fstat(fd, &info) != 0) return refuse(os_error_text(errno));
    if (auto why = kind_refusal(info.st_mode)) return refuse(*why);
    if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large();

    // Room for the file and one byte more, to see it grow while it is read. Room that `bytes`
    // already holds is used as it stands (only new room is filled in first).
    const auto wanted = static_cast<std::size_t>(info.st_size) + 1;
    if (bytes.size() > limit + 1) bytes.resize(static_cast<std::size_t>(limit + 1));
    if (bytes.size() < wanted) {
        reserve_big(bytes, wanted);
        bytes.resize(wanted);
    }
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file grew while being read: at most one byte past the limit is taken.
            if (bytes.size() > limit) return too_large();
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, limit + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(os_error_text(errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return {};
}

fs::path board_folder(const fs::path& base) { return base / "Tarnwick" / "ZEP"; }

}  // namespace skyvane
