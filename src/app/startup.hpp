#pragma once
// The process's life: the start-up thread that builds the application context, the setup hook
// (Documents, the Service, the main window, the presence file) and the exit statuses.
// The desktop shell itself is a host of its own behind DesktopShell.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "core/result.hpp"
#include "app/service.hpp"

namespace skyvane {

inline constexpr int exit_status_closed = 0;
inline constexpr int exit_status_startup_failed = 101;
inline constexpr int max_window_attempts = 7;
inline constexpr int first_attempt_with_own_data_folder = 5;
inline constexpr std::chrono::milliseconds window_attempt_pause{600};
inline constexpr std::size_t startup_thread_stack_bytes = 8 * 1024 * 1024;

// What the setup hook uses of the running desktop shell.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    // The path resolver: the user's Documents folder and the application's local data folder.
    virtual Result<std::filesystem::path> documents_dir() = 0;
    virtual Result<std::filesystem::path> app_local_data_dir() = 0;
    // Stores the Service for every command from now on.
    virtual void manage(std::shared_ptr<Service> svc) = 0;
    // One window attempt from the record (its data_directory set or not).
    virtual Outcome build_window(const WindowRecord& record) = 0;
    // Blocks the main thread between window attempts.
    virtual void pause(std::chrono::milliseconds length) = 0;
};

using SetupHook = std::function<Outcome(ShellApp&)>;

// A desktop shell: runs the event loop, calls `setup` once when the loop is ready (before any
// window exists), and returns when the last window has closed. When `setup` fails the shell
// ends its loop at once and returns. An error is the shell's own failure to build or run.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual Outcome run(const AppContext& context, const SetupHook& setup) = 0;
};

// Runs `build` on a thread with an 8 MiB stack and waits for it. Errors: the thread could not be
// created ("unable to create thread with 8MiB stack: ..."), or `build` ended abnormally.
Result<AppContext> build_context_on_startup_thread(const std::function<AppContext()>& build);

// The presence file Documents/Tarnwick/Apps/Skyvane.json and its text (nine lines).
std::filesystem::path presence_file_path(const std::filesystem::path& documents_dir);
std::string presence_file_text(std::string_view written_utc);
Outcome write_presence_file(const std::filesystem::path& documents_dir);

// Opens the main window from `record`: up to seven attempts 0.6 s apart, the fifth to seventh
// with the data folders webview-1 to webview-3 in the local data folder.
Outcome open_main_window(ShellApp& app, const WindowRecord& record);

// The setup hook. The presence file's failure goes to `err` and start-up goes on.
Outcome setup_hook(ShellApp& app, const AppConfig& config, std::ostream& err);

// The stop message of a failed setup hook.
std::string setup_failure_text(std::string_view hook_error);

// The whole start-up: builds the context on the start-up thread, runs the shell with the setup
// hook, writes the stop messages to `err` and returns the exit status.
int run(DesktopShell& shell, const PageFileTable& pages, std::ostream& err);
int run(DesktopShell& shell, const std::function<AppContext()>& build_context, std::ostream& err);

}  // namespace skyvane
