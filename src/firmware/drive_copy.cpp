#include "firmware/drive_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.hpp"

namespace skyvane {
namespace {

struct ChunkFailure {
    int error = 0;          // 0: the chunk reached the device
    bool in_flush = false;  // every byte was taken; pushing them through failed
};

// Writes all of `bytes`, continuing after a partial write and repeating an interrupted one;
// then pushes them through to the device.
ChunkFailure write_through(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {errno, false};
        if (n == 0) return {EIO, false};  // the device took nothing: no error number of its own
        written += static_cast<std::size_t>(n);
    }
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return {errno, true};
    }
    return {};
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
        const ChunkFailure failure = write_through(fd, image.substr(static_cast<std::size_t>(completed), chunk));
        if (failure.error) {
            // The boot loader restarts the board as soon as it has every block, often before the
            // drive has confirmed the last ones. So a failure once nine tenths have arrived, or
            // one that only pushing the whole last chunk through met, is passed over.
            const bool last_chunk_handed_over = failure.in_flush && completed + chunk == n;
            if (completed * 10 >= n * 9 || last_chunk_handed_over) break;
            ::close(fd);
            return fail("Copying the firmware stopped part way (" + std::to_string(completed * 100 / n) + "%): " +
                        os_error_text(failure.error) + ". The board is still in its bootloader: choose Install again.");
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
