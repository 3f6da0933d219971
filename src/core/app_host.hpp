#pragma once
// What a command body may ask of the application it runs in: events to the page, file
// dialogs and a restart. Each host (window, probe, browser test host) provides its own.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace skyvane {

struct FileFilter {
    std::string name;                     // "CSV table"
    std::vector<std::string> extensions;  // without dots: {"csv"}
};

class AppHost {
public:
    virtual ~AppHost() = default;

    // Sends an event with a compact JSON payload to the page. Safe from any thread; events
    // of one call reach the page in the order sent and before that call's answer.
    // Returns false when the host could not send it (callers ignore that).
    virtual bool emit_event(std::string_view name, std::string payload_json) = 0;

    // Blocking file dialogs, called from the blocking pool. nullopt when the user cancels.
    virtual std::optional<std::filesystem::path> pick_open_file(const std::string& title,
                                                                const FileFilter& filter) = 0;
    virtual std::optional<std::filesystem::path> pick_save_file(const std::string& title,
                                                                const std::string& proposed_name,
                                                                const FileFilter& filter) = 0;

    // Starts the application again from `executable` (a newly installed version) in place of
    // this process, with the arguments this process was given. Returns only when that failed,
    // with the reason. Every host is a process of its own: restart_in_place serves them all.
    virtual std::string restart_as(const std::filesystem::path& executable) = 0;
};

// The copyable application handle that bodies receive.
using AppHandle = std::shared_ptr<AppHost>;

}  // namespace skyvane
