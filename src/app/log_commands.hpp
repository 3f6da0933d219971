#pragma once
// The commands on the board's log and the library: download, erase, logs, open_folder, flight
// and export_csv.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "core/result.hpp"

namespace skyvane {

struct Service;

// download: the board's log into a new library file; its summary as JSON.
Reply download_task(Service& svc, const AppHandle& app);
// erase: empties the board's log; null.
Reply erase_task(Service& svc, const AppHandle& app);
// logs: list_library as a JSON array.
Reply logs_task(const Service& svc);
// open_folder: creates the Logs folder and shows it in the file manager; null.
Reply open_folder_task(const Service& svc);

Result<Body> prepare_download(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_erase(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_logs(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_open_folder(const nlohmann::json& args, const CommandEnv& env);

// Reads, decodes and analyses the flight, asks where to save it and saves it there.
// The saved path as text, none when the user cancelled, or an error text.
Result<std::optional<std::string>> export_csv_task(const AppHandle& app, const Service& svc, const std::string& file,
                                                   std::uint64_t index);

// flight: arguments `file`, `index` and the optional `bearing`.
Result<Body> prepare_flight(const nlohmann::json& args, const CommandEnv& env);
// export_csv: arguments `file` and `index`; reply the saved path or null.
Result<Body> prepare_export_csv(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane
