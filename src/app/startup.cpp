/*
 * Builds the application context on a dedicated thread with a larger stack, then runs the desktop
 * shell, whose one-time setup hook stores the Service, clears stale update folders, opens the main
 * window and writes the presence file. A failed build, a failed hook or a failed shell is written
 * to err and ends with status 101; a normal close ends with 0.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

#include "firmware/update_install.hpp"
#include "platform/memory.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"

namespace skyvane {
namespace {

// The job lives on the caller's stack; the thread fills context, and the caller reads it only
// after pthread_join.
struct StartupJob {
    const std::function<AppContext()>* build;
    std::optional<AppContext> context;
};

void* startup_thread_main(void* raw) {
    auto* job = static_cast<StartupJob*>(raw);
    // Named from inside, so the name is in place before any of the job runs.
    pthread_setname_np(pthread_self(), "context-builder");
    try {
        job->context = (*job->build)();
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

}  // namespace

Result<AppContext> build_context_on_startup_thread(const std::function<AppContext()>& build) {
    StartupJob job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, startup_thread_stack_bytes);
    pthread_t thread{};
    // The thread is created only if the stack size was accepted, and rc keeps whichever step
    // failed; the attributes are destroyed either way.
    if (rc == 0) rc = pthread_create(&thread, &attr, startup_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("unable to create thread with 8MiB stack: " + os_error_text(rc));
    pthread_join(thread, nullptr);
    if (!job.context) return fail("The generated application context failed during its creation.");
    return std::move(*job.context);
}

std::filesystem::path presence_file_path(const std::filesystem::path& documents_dir) {
    return documents_dir / "Tarnwick" / "Apps" / "Skyvane.json";
}

std::string presence_file_text(std::string_view written_utc) {
    // Keys in byte order, two-space indent, one entry a line, a final line feed.
    std::string text = "{\n";
    text += "  \"accepts\": [],\n";
    text += "  \"app\": \"Skyvane\",\n";
    text += "  \"app_version\": ";
    append_json_string(text, app_version_text);
    text += ",\n";
    text += "  \"deep_link_scheme\": null,\n";
    text += "  \"format\": \"tarnwick.app\",\n";
    text += "  \"version\": 1,\n";
    text += "  \"written_utc\": ";
    append_json_string(text, written_utc);
    text += "\n}\n";
    return text;
}

Outcome write_presence_file(const std::filesystem::path& documents_dir) {
    return save_file_atomically(presence_file_path(documents_dir), presence_file_text(utc_now_text()));
}

Outcome open_main_window(ShellApp& app, const WindowRecord& record) {
    // Each attempt starts from a fresh copy of record. Attempt 6, for example, gets 6 - 5 + 1 = 2,
    // the folder webview-2; the pause comes only between attempts, at most six times.
    for (int attempt = 1;; ++attempt) {
        WindowRecord copy = record;
        if (attempt >= first_attempt_with_own_data_folder) {
            auto data_dir = app.app_local_data_dir();
            if (!data_dir) return fail(std::move(data_dir).take_error());
            copy.data_directory =
                *data_dir / ("webview-" + std::to_string(attempt - first_attempt_with_own_data_folder + 1));
        }
        Outcome built = app.build_window(copy);
        if (built) return {};
        // After the seventh failure, that attempt's own error is returned.
        if (attempt == max_window_attempts) return built;
        app.pause(window_attempt_pause);
    }
}

Outcome setup_hook(ShellApp& app, const AppConfig& config, std::ostream& err) {
    auto documents = app.documents_dir();
    if (!documents) return fail(std::move(documents).take_error());
    // The Service is stored first, before any window exists, so commands from the page find it.
    app.manage(make_service(*documents, updater_pubkey(config)));
    // Update packages that installs cut off by a crash or a kill left beside the executable.
    if (const auto executable = installed_executable(std::nullopt))
        remove_stale_update_folders(executable->parent_path());

    if (config.windows.empty())
        return fail("The main window belongs in the application's configuration, which holds no window record.");
    if (Outcome opened = open_main_window(app, config.windows.front()); !opened) return opened;

    // The presence file is written after the window has opened; its failure is only reported, and
    // setup still succeeds.
    if (Outcome written = write_presence_file(*documents); !written)
        err << "Could not write the presence file: " << written.error() << "\n" << std::flush;
    return {};
}

std::string setup_failure_text(std::string_view hook_error) {
    return "Failed to setup app: error encountered during setup hook: " + std::string(hook_error);
}

int run(DesktopShell& shell, const std::function<AppContext()>& build_context, std::ostream& err) {
    // Memory settings are applied before the context is built, and the returner lives until run
    // returns.
    keep_large_blocks_for_reuse();
    const UnusedMemoryReturner memory_returner;
    auto context = build_context_on_startup_thread(build_context);
    if (!context) {
        err << context.error() << "\n" << std::flush;
        return exit_status_startup_failed;
    }
    // The hook's error is kept separately because the shell stops when setup fails; it is checked
    // before ran, so the message names the setup hook.
    std::optional<std::string> hook_error;
    const AppConfig& config = context->config;
    Outcome ran = shell.run(*context, [&](ShellApp& app) {
        Outcome done = setup_hook(app, config, err);
        if (!done) hook_error = done.error();
        return done;
    });
    if (hook_error) {
        err << setup_failure_text(*hook_error) << "\n" << std::flush;
        return exit_status_startup_failed;
    }
    if (!ran) {
        err << "error while running Skyvane: " << ran.error() << "\n" << std::flush;
        return exit_status_startup_failed;
    }
    return exit_status_closed;
}

int run(DesktopShell& shell, const PageFileTable& pages, std::ostream& err) {
    return run(shell, [&pages] { return build_app_context(pages); }, err);
}

}  // namespace skyvane
