#pragma once
// One flight as a CSV table, and the export_csv command that saves it where the user picks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/commands.hpp"
#include "shell/result.hpp"

namespace skyvane {

struct Flight;
struct FlightAnalysis;
struct Service;

inline constexpr std::string_view csv_header =
    "t_s,state,jumper,bx_mG,by_mG,bz_mG,field_mG,axial_fraction,axis_to_field_deg,spin_rev_s,bank_V,battery_V,"
    "match_V\r\n";

// The whole table: the header line, then one row per sample, every line ended by CR LF.
std::string format_flight_csv(const Flight& flight, const FlightAnalysis& analysis);

// "{stem} flight {index + 1}.csv", the stem being `file` without every trailing ".zeplog".
std::string proposed_csv_name(std::string_view file, std::uint64_t index);

// Reads, decodes and analyses the flight, asks where to save it and saves it there.
// The saved path as text, none when the user cancelled, or an error text.
Result<std::optional<std::string>> export_csv_task(const AppHandle& app, const Service& svc, const std::string& file,
                                                   std::uint64_t index);

// The command: arguments `file` and `index`; reply the saved path or null.
Result<Body> prepare_export_csv(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane
