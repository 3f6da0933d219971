/*
 * Holds the fixed table of the page's commands, each with a name, where its body runs and its
 * preparation function, and looks commands up by name. command_names lists the table in its own
 * order and then app_version, which the dispatch answers without a table entry.
 */
#include "app/commands.hpp"

#include <array>

#include "app/board_commands.hpp"
#include "app/calibration_commands.hpp"
#include "app/firmware_commands.hpp"
#include "app/log_commands.hpp"
#include "app/update_commands.hpp"

namespace skyvane {
namespace {

// Every command the page can call except app_version, which the dispatch answers itself.
// Names are matched exactly: length first, then bytes. The size follows the list.
constexpr auto command_table = std::to_array<CommandEntry>({
    {"connect", RunsOn::pool, prepare_connect},
    {"disconnect", RunsOn::pool, prepare_disconnect},
    {"live", RunsOn::pool, prepare_live},
    {"calibrate_start", RunsOn::pool, prepare_calibrate_start},
    {"calibrate_save", RunsOn::pool, prepare_calibrate_save},
    {"calibrate_cancel", RunsOn::pool, prepare_calibrate_cancel},
    {"ports", RunsOn::pool, prepare_ports},
    {"download", RunsOn::pool, prepare_download},
    {"erase", RunsOn::pool, prepare_erase},
    {"logs", RunsOn::pool, prepare_logs},
    {"flight", RunsOn::pool, prepare_flight},
    {"export_csv", RunsOn::pool, prepare_export_csv},
    {"open_folder", RunsOn::pool, prepare_open_folder},
    {"pick_firmware", RunsOn::pool, prepare_pick_firmware},
    {"install_firmware", RunsOn::pool, prepare_install_firmware},
    {"published", RunsOn::pool, prepare_published},
    {"install_published", RunsOn::pool, prepare_install_published},
    {"check_update", RunsOn::task, prepare_check_update},
    {"install_update", RunsOn::task, prepare_install_update},
});

}  // namespace

const CommandEntry* find_command(std::string_view name) {
    // A linear scan over the 19 entries; a name that matches none of them, app_version included,
    // gives null.
    for (const auto& entry : command_table)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    // The extra slot is for app_version, which is added last.
    names.reserve(command_table.size() + 1);
    for (const auto& entry : command_table) names.push_back(entry.name);
    names.push_back("app_version");
    return names;
}

}  // namespace skyvane
