#include "logs/library.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/files.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace skyvane {
namespace fs = std::filesystem;

namespace {
constexpr const char* not_in_library_text = "That is not a log in the library.";
}  // namespace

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
    if (!is_library_log_name(name)) return fail(not_in_library_text);
    return read_log_file(logs_folder(documents_dir) / fs::path(std::string(name)));
}

Outcome open_library_log(const fs::path& documents_dir, std::string_view name, LogReading& reading) {
    if (!is_library_log_name(name)) return fail(not_in_library_text);
    return read_log_file(logs_folder(documents_dir) / fs::path(std::string(name)), reading);
}

namespace {

// What one worker reads a log into.
struct ReadingRoom {
    LogReading reading;
    std::vector<RawRecord> records;
};

// The rooms of one listing: as many as logs are read at once.
class ReadingRooms {
public:
    std::unique_ptr<ReadingRoom> take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return std::make_unique<ReadingRoom>();
        std::unique_ptr<ReadingRoom> room = std::move(free_.back());
        free_.pop_back();
        return room;
    }
    void give_back(std::unique_ptr<ReadingRoom> room) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(room));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<ReadingRoom>> free_;
};

}  // namespace

std::vector<LogSummary> list_library(const fs::path& documents_dir) {
    remove_stale_log_temporaries(documents_dir);
    std::error_code ec;
    fs::directory_iterator listing(logs_folder(documents_dir), ec);
    if (ec) return {};
    std::vector<fs::path> paths = list_log_files(std::move(listing));
    // Descending by name, byte for byte: the dated names put the newest log first.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() > b.filename().native(); });

    // The logs are read and summarised on the shared workers, one log per worker at a time, each
    // summary in its place in the order. A worker's room for reading (the file's bytes and the
    // log read from them) goes on from one log to its next, so the system is asked for memory
    // only for a log larger than the ones before; all of it is let go when the listing is done.
    std::vector<LogSummary> summaries(paths.size());
    ReadingRooms rooms;
    parallel_for(paths.size(), [&](std::size_t i) {
        std::unique_ptr<ReadingRoom> room = rooms.take();
        const std::string name = decode_utf8_lossy(paths[i].filename().native());
        if (auto read = read_log_file(paths[i], room->reading); read) {
            summaries[i] = summarise_log(name, room->reading.log, room->reading.records, room->records);
        } else {
            summaries[i].file = name;
            summaries[i].problem = std::move(read).take_error();
        }
        rooms.give_back(std::move(room));
    });
    return summaries;
}

}  // namespace skyvane
