#pragma once
// How the application names and writes its files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace skyvane {

// "No such file or directory (os error 2)": the system's text and its error number.
std::string os_error_text(int error_number);

// Writes `bytes` to `target` through a temporary file beside it ("run.zeplog" is written as
// "run.zeplog.<pid>.tmp") and a replacing rename, so the target holds either its old content
// or all of the new. The file is on the disk before the rename and the rename before the answer
// (file, rename, folder synced in that order), and so is every folder it creates. Saves of one
// target within this process take turns.
// Errors: "Could not create {}: {}", "Could not write {}: {}", "Could not save {}: {}".
Outcome save_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` as a new file in `folder` without ever replacing anything there. The names
// `name_for(1)`, `name_for(2)`, ... are tried in turn; the content goes through a temporary
// file beside them (named after the first) and is put in place by a rename that refuses an
// existing name (a hard link where the file system lacks such a rename), so the file appears
// whole under the first name at which nothing exists, even when another save races for it.
// Synced as `save_file_atomically` is; a file whose folder could not be synced is removed
// again, so a failure leaves nothing. Creates the missing folders. Returns the path it was
// saved at.
// Errors: "Could not create {}: {}", "Could not write {}: {}", "Could not save {}: {}".
Result<std::filesystem::path> save_file_exclusively(const std::filesystem::path& folder,
                                                    const std::function<std::string(std::uint64_t)>& name_for,
                                                    std::string_view bytes);

// What a process leaves behind names it by its id: the id written in decimal (no leading zero,
// at most nine digits), or 0 when `digits` is not one.
long process_id_from_text(std::string_view digits);
// Whether the process may still run (and work of its own may be under way): true for this
// process, and for any process the system does not say is gone.
bool process_is_running(long pid);

// Goes through `folder` for what processes that have ended left behind: each entry whose name
// `process_of` ties to a process (0 for a name of another form) that is no longer running goes
// to `visit` with its kind (a link as a link, not followed). A failure to look is ignored.
void for_each_left_by_ended_process(
    const std::filesystem::path& folder, const std::function<long(std::string_view name)>& process_of,
    const std::function<void(const std::filesystem::path& path, std::filesystem::file_type type)>& visit);

// Removes from `folder` the temporary files ("NAME.EXTENSION.PID.tmp") that saves of files
// with `extension` left behind when their process ended before the rename: only regular files
// whose process is no longer running. Nothing else in the folder is touched; a failure to look
// or to remove is ignored.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view extension);

// The temporary file a save of `target` writes first.
std::filesystem::path temporary_path_for(const std::filesystem::path& target, long process_id);

// Reads a regular file whole. A folder, device, FIFO, socket or link is refused without being
// followed, and a device or FIFO without even being opened ("Could not read {}: {}", the path as
// given; for a link "it is a symbolic link, and Skyvane does not open links"). A file above
// `limit` bytes, when looked at or grown while being read, gives `too_large_text` as it stands;
// never more than limit + 1 bytes are read.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                      std::string_view too_large_text);
// The same into `bytes`, which keeps the room it had: a caller reading file after file asks the
// system for memory only when a file is larger than all before it. `bytes` holds the whole file
// on success and is left in no particular state on failure.
Outcome read_regular_file(const std::filesystem::path& path, std::uint64_t limit, std::string_view too_large_text,
                          std::string& bytes);

// UTC time as 2024-05-01T12:30:45Z (whole seconds, cut not rounded; 1970 for earlier times).
// Seconds, not the system clock's nanoseconds, so times past 2262 are written too.
std::string utc_text(std::chrono::sys_seconds when);
template <class Duration>
std::string utc_text(std::chrono::sys_time<Duration> when) {
    return utc_text(std::chrono::floor<std::chrono::seconds>(when));
}
// The system clock's time, read as whole seconds.
std::string utc_now_text();

// base/Tarnwick/ZEP. Touches no disk.
std::filesystem::path board_folder(const std::filesystem::path& base);

}  // namespace skyvane
