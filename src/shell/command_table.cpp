#include "shell/commands.hpp"

#include <array>

#include "board/connection.hpp"
#include "board/ports.hpp"

namespace skyvane {
namespace {

// Every command the page can call except app_version, which the dispatch answers itself.
// Names are matched exactly: length first, then bytes.
constexpr std::array<CommandEntry, 3> command_table{{
    {"connect", RunsOn::pool, prepare_connect},
    {"disconnect", RunsOn::pool, prepare_disconnect},
    {"ports", RunsOn::pool, prepare_ports},
}};

}  // namespace

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : command_table)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace skyvane
