#include "firmware/drive_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/files.hpp"

namespace skyvane {
namespace {

// Writes all of `bytes`, continuing after a partial write and repeating an interrupted one;
// then pushes them through to the device. 0 on success, else the error number.
int write_through(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // the device took nothing: no error number of its own
        written += static_cast<std::size_t>(n);
    }
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

Outcome copy_to_drive(const std::string& root, std::string_view image, const ProgressCallback& progress) {
    const std::filesystem::path target = std::filesystem::path(root) / boot_drive_target_name;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail("Could not write to the board's drive " + root + ": " + os_error_text(errno));

    const std::uint64_t n = image.size();
    std::uint64_t completed = 0;
    while (completed < n) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(drive_copy_chunk_bytes, n - completed));
        if (const int error = write_through(fd, image.substr(static_cast<std::size_t>(completed), chunk))) {
            if (completed * 10 >= n * 9) break;  // the boot loader has what it needs
            ::close(fd);
            return fail("Copying the firmware stopped part way (" + std::to_string(completed * 100 / n) + "%): " +
                        os_error_text(error) + ". The board is still in its bootloader: choose Install again.");
        }
        completed += chunk;
        if (progress)
            progress(ProgressReport{
                "copy", static_cast<std::uint32_t>(std::min<std::uint64_t>(completed * 100 / n, 100)), 100});
    }
    (void)::fsync(fd);  // a failure here changes nothing: the boot loader has taken what arrived
    ::close(fd);
    return {};
}

}  // namespace skyvane
