#pragma once
// One flight as a CSV table, and the name proposed for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace skyvane {

struct Flight;
struct FlightAnalysis;

inline constexpr std::string_view csv_header =
    "t_s,state,jumper,bx_mG,by_mG,bz_mG,field_mG,axial_fraction,axis_to_field_deg,spin_rev_s,bank_V,battery_V,"
    "match_V\r\n";

// The whole table: the header line, then one row per sample, every line ended by CR LF.
std::string format_flight_csv(const Flight& flight, const FlightAnalysis& analysis);

// "{stem} flight {index + 1}.csv", the stem being `file` without every trailing ".zeplog".
std::string proposed_csv_name(std::string_view file, std::uint64_t index);


}  // namespace skyvane
