#pragma once
// The commands on the board's log and the library: download, erase, logs, open_folder.
#include <vector>

#include "logs/log_summary.hpp"
#include "shell/commands.hpp"
#include "shell/result.hpp"

namespace skyvane {

struct Service;

// download: the board's log into a new library file; its summary as JSON.
Reply download_task(Service& svc, const AppHandle& app);
// erase: empties the board's log; null.
Reply erase_task(Service& svc, const AppHandle& app);
// The summary of every log in the library, newest name first; a file that cannot be read is
// listed with its problem. Empty when the Logs folder cannot be listed.
std::vector<LogSummary> list_library(const Service& svc);
// logs: list_library as a JSON array.
Reply logs_task(const Service& svc);
// open_folder: creates the Logs folder and shows it in the file manager; null.
Reply open_folder_task(const Service& svc);

Result<Body> prepare_download(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_erase(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_logs(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_open_folder(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane
