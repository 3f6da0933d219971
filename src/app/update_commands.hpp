#pragma once
// The page's commands check_update and install_update. Both run on the task workers.
#include <nlohmann/json.hpp>

#include "app/commands.hpp"

namespace skyvane {

// The request time limits of the two commands (each request: the feed, the package).
inline constexpr std::chrono::seconds check_update_time_limit{30};
inline constexpr std::chrono::seconds install_update_time_limit{600};

// check_update: the UpdateInfo of a newer version, or null; "Could not check for updates: {}".
Result<Body> prepare_check_update(const nlohmann::json& args, const CommandEnv& env);
// install_update: downloads, checks and installs the newer version with "update-progress"
// events, then starts it in place of this process (no answer). Rejected with "Could not check
// for updates: {}", "This copy is already up to date." or "The update could not be installed: {}".
Result<Body> prepare_install_update(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane
