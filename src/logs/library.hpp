#pragma once
// The Logs library: the folder where downloaded logs are kept, which of its entries are logs,
// and how a log named by the page is opened.
#include <filesystem>
#include <string_view>
#include <vector>

#include "logs/log_file.hpp"
#include "logs/log_summary.hpp"
#include "core/result.hpp"

namespace skyvane {

// documents_dir/Tarnwick/ZEP/Logs. Touches no disk.
std::filesystem::path logs_folder(const std::filesystem::path& documents_dir);

// True when a file name ends in the extension "zeplog" in any letter case, after a point that
// is not the name's first character ("a.zeplog", "x.ZepLog"; not ".zeplog", "zeplog", "..").
bool has_log_extension(std::string_view file_name);

// True when a name sent by the page may name a log of the library: no '/', ':', '\' or NUL,
// not "", "." or "..", and the log extension.
bool is_library_log_name(std::string_view name);

// The full paths of the listing's entries whose names have the log extension, in listing order.
// Entries that cannot be read are passed over; names that are not UTF-8 are listed too.
std::vector<std::filesystem::path> list_log_files(std::filesystem::directory_iterator listing);

// Removes the temporary files of log saves whose process ended before the save was done
// ("NAME.zeplog.PID.tmp" of a process no longer running); nothing else is touched.
void remove_stale_log_temporaries(const std::filesystem::path& documents_dir);

// Reads the library's log `name`; "That is not a log in the library." when the name fails the
// checks (nothing is read then).
Result<LogFile> open_library_log(const std::filesystem::path& documents_dir, std::string_view name);
// The same into `reading` (see LogReading).
Outcome open_library_log(const std::filesystem::path& documents_dir, std::string_view name, LogReading& reading);

// The summary of every log in the library, newest name first; a file that cannot be read is
// listed with its problem. Empty when the Logs folder cannot be listed.
std::vector<LogSummary> list_library(const std::filesystem::path& documents_dir);

}  // namespace skyvane
