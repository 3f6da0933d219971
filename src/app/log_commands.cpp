/*
 * Each prepare_ function checks its JSON arguments at once and returns a Body lambda holding
 * copies of env's Service pointer and app handle; the matching task runs only when the Body is
 * called. Errors pass through fail, and successes are JSON text, the literal null for commands
 * with nothing to return.
 */
#include "app/log_commands.hpp"

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "logs/csv_export.hpp"
#include "logs/download.hpp"
#include "logs/erase.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flight_view.hpp"
#include "logs/library.hpp"
#include "platform/open_folder.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "app/service.hpp"

namespace skyvane {

namespace fs = std::filesystem;

// An error from download_log is forwarded unchanged; otherwise the new library file's summary
// becomes the JSON reply.
Reply download_task(Service& svc, const AppHandle& app) {
    auto summary = download_log(svc, svc.documents_dir, svc.product_label, ProgressSink(app));
    if (!summary) return fail(std::move(summary).take_error());
    return serialize_log_summary(*summary);
}

Reply erase_task(Service& svc, const AppHandle& app) {
    if (auto erased = erase_log(svc, ProgressSink(app)); !erased) return fail(std::move(erased).take_error());
    return std::string("null");
}

Reply logs_task(const Service& svc) {
    const std::vector<LogSummary> summaries = list_library(svc.documents_dir);
    // The buffer is reserved at 64 bytes plus 256 per summary, so three logs start with 832; an
    // empty library gives an empty array.
    JsonWriter out(64 + 256 * summaries.size());
    out.begin_array();
    for (const LogSummary& summary : summaries) write_log_summary(out, summary);
    out.end_array();
    return out.take();
}

Reply open_folder_task(const Service& svc) {
    const fs::path folder = logs_folder(svc.documents_dir);
    std::error_code ec;
    // The error_code form reports failure without throwing, and an existing folder is no error, so
    // the folder is shown whether it was made now or earlier.
    fs::create_directories(folder, ec);
    // The path becomes text with invalid UTF-8 replaced, so the message can always be built.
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

// file, index and bearing are checked in that order, and the first bad one fails the command
// before any Body exists; bearing may be absent.
Result<Body> prepare_flight(const nlohmann::json& args, const CommandEnv& env) {
    auto file = read_text_arg(args, "flight", "file");
    if (!file) return fail(std::move(file).take_error());
    auto index = read_uint_arg(args, "flight", "index");
    if (!index) return fail(std::move(index).take_error());
    auto bearing = read_optional_number_arg(args, "flight", "bearing");
    if (!bearing) return fail(std::move(bearing).take_error());
    return Body([svc = env.svc, file = std::move(file).value(), index = *index, bearing = *bearing]() -> Reply {
        return flight_task(svc->documents_dir, file, index, bearing);
    });
}

Result<std::optional<std::string>> export_csv_task(const AppHandle& app, const Service& svc, const std::string& file,
                                                   std::uint64_t index) {
    std::string table;
    std::string proposed;
    {
        auto chosen = open_flight(svc.documents_dir, file, index);
        if (!chosen) return fail(std::move(chosen).take_error());
        proposed = proposed_csv_name(file, index);
        // No bearing is passed here, unlike in the flight command.
        const FlightAnalysis analysis = analyse_flight(chosen->flight, std::nullopt);
        table = format_flight_csv(chosen->flight, analysis);
    }
    const FileFilter filter{"Comma-separated values", {"csv"}};
    // Without an app handle there is no dialog, and the result is the same as a cancel: success
    // with an empty optional, not an error.
    const std::optional<std::filesystem::path> target =
        app ? app->pick_save_file("Save the flight as a table", proposed, filter) : std::nullopt;
    if (!target) return std::optional<std::string>();
    if (auto saved = save_file_atomically(*target, table); !saved) return fail(std::move(saved).take_error());
    return std::optional<std::string>(decode_utf8_lossy(target->native()));
}

Result<Body> prepare_export_csv(const nlohmann::json& args, const CommandEnv& env) {
    auto file = read_text_arg(args, "export_csv", "file");
    if (!file) return fail(std::move(file).take_error());
    auto index = read_uint_arg(args, "export_csv", "index");
    if (!index) return fail(std::move(index).take_error());
    return Body([app = env.app, svc = env.svc, file = std::move(file).value(), index = *index]() -> Reply {
        auto saved = export_csv_task(app, *svc, file, index);
        if (!saved) return fail(std::move(saved).take_error());
        // A cancel answers null; a saved path is written as an escaped JSON string.
        if (!saved->has_value()) return std::string("null");
        std::string reply;
        append_json_string(reply, **saved);
        return reply;
    });
}

}  // namespace skyvane
