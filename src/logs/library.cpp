#include "logs/library.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"

namespace skyvane {
namespace fs = std::filesystem;

fs::path logs_folder(const fs::path& documents_dir) { return board_folder(documents_dir) / "Logs"; }

bool has_log_extension(std::string_view file_name) {
    if (file_name.empty() || file_name == "..") return false;
    const std::size_t point = file_name.rfind('.');
    if (point == std::string_view::npos || point == 0) return false;
    const std::string_view extension = file_name.substr(point + 1);
    return equal_ignoring_case(extension, "zeplog");
}

bool is_library_log_name(std::string_view name) {
    if (name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return false;
    if (name == ".." || name.empty() || name == ".") return false;
    return has_log_extension(name);
}

std::vector<fs::path> list_log_files(fs::directory_iterator listing) {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        // A name that is not UTF-8 is listed too (the reply shows it with U+FFFD), so the
        // user sees that the file is there.
        if (has_log_extension(path.filename().native())) logs.push_back(path);
    }
    return logs;
}

void remove_stale_log_temporaries(const fs::path& documents_dir) {
    remove_stale_temporaries(logs_folder(documents_dir), "zeplog");
}

Result<LogFile> open_library_log(const fs::path& documents_dir, std::string_view name) {
    if (!is_library_log_name(name)) return fail("That is not a log in the library.");
    return read_log_file(logs_folder(documents_dir) / fs::path(std::string(name)));
}

std::vector<LogSummary> list_library(const fs::path& documents_dir) {
    remove_stale_log_temporaries(documents_dir);
    std::error_code ec;
    fs::directory_iterator listing(logs_folder(documents_dir), ec);
    if (ec) return {};
    std::vector<fs::path> paths = list_log_files(std::move(listing));
    // Descending by name, byte for byte: the dated names put the newest log first.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() > b.filename().native(); });

    std::vector<LogSummary> summaries;
    summaries.reserve(paths.size());
    for (const fs::path& path : paths) {
        const std::string name = decode_utf8_lossy(path.filename().native());
        auto log = read_log_file(path);
        if (log) {
            summaries.push_back(summarise_log(name, *log));
        } else {
            LogSummary unreadable;
            unreadable.file = name;
            unreadable.problem = log.error();
            summaries.push_back(std::move(unreadable));
        }
    }
    return summaries;
}

}  // namespace skyvane
