/*
 * Carries out the page's log commands. Each prepare_ function ignores its arguments and returns a
 * Body that captures the service pointer (and, for download and erase, the app handle), so the
 * task runs only when the Body is called and the service must outlive it. Successful replies are
 * JSON text, "null" when there is nothing to return.
 */
#include "logs/log_commands.hpp"

#include <algorithm>
#include <system_error>

#include "shell/text.hpp"
#include "logs/download.hpp"
#include "logs/erase.hpp"
#include "logs/library.hpp"
#include "platform/open_folder.hpp"
#include "shell/files.hpp"
#include "shell/json_writer.hpp"
#include "shell/service.hpp"

namespace skyvane {

namespace fs = std::filesystem;

Reply download_task(Service& svc, const AppHandle& app) {
    auto summary = download_log(svc, ProgressSink(app));
    if (!summary) return fail(std::move(summary).take_error());
    return serialize_log_summary(*summary);
}

Reply erase_task(Service& svc, const AppHandle& app) {
    if (auto erased = erase_log(svc, ProgressSink(app)); !erased) return fail(std::move(erased).take_error());
    return std::string("null");
}

std::vector<LogSummary> list_library(const Service& svc) {
    // Stale save temporaries are cleared on every listing, before the folder is read.
    remove_stale_log_temporaries(svc.documents_dir);
    std::error_code ec;
    fs::directory_iterator listing(logs_folder(svc.documents_dir), ec);
    // A folder that is missing or cannot be opened gives an empty list, not a failure.
    if (ec) return {};
    // Undated names such as "log TAG.zeplog" sort above every dated name, since 'l' is above any
    // digit.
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
            // An unreadable file still gets an entry, with only its name and its problem set.
            LogSummary unreadable;
            unreadable.file = name;
            unreadable.problem = log.error();
            summaries.push_back(std::move(unreadable));
        }
    }
    return summaries;
}

Reply logs_task(const Service& svc) {
    const std::vector<LogSummary> summaries = list_library(svc);
    // Starting room guessed at 64 bytes plus 256 per log.
    JsonWriter out(64 + 256 * summaries.size());
    out.begin_array();
    for (const LogSummary& summary : summaries) write_log_summary(out, summary);
    out.end_array();
    return out.take();
}

Reply open_folder_task(const Service& svc) {
    const fs::path folder = logs_folder(svc.documents_dir);
    std::error_code ec;
    // Succeeds without change when the folder already exists, so open_folder can be repeated.
    fs::create_directories(folder, ec);
    if (ec) return fail("Could not create " + decode_utf8_lossy(folder.native()) + ": " + os_error_text(ec.value()));
    if (auto shown = show_in_file_manager(folder); !shown) return fail(std::move(shown).take_error());
    return std::string("null");
}

Result<Body> prepare_download(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc, app = env.app] { return download_task(*svc, app); });
}

Result<Body> prepare_erase(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc, app = env.app] { return erase_task(*svc, app); });
}

Result<Body> prepare_logs(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc] { return logs_task(*svc); });
}

Result<Body> prepare_open_folder(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc] { return open_folder_task(*svc); });
}

}  // namespace skyvane
