#pragma once
// One flight of a saved log with its whole analysis, as the page shows it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "core/result.hpp"

namespace skyvane {

inline constexpr const char* bearing_range_text = "A bearing is a number from 0 to 360 degrees.";
inline constexpr const char* flight_not_in_log_text = "That flight is not in this log.";

// One flight taken out of a library log, with what the reply needs of the log file.
struct OpenedFlight {
    std::string downloaded;
    std::string serial;
    Flight flight;
};

// Opens the library log `file`, decodes it and picks flight `index`; the texts of the
// library reader, or "That flight is not in this log.".
Result<OpenedFlight> open_flight(const std::filesystem::path& documents_dir, const std::string& file,
                                 std::uint64_t index);

// True for a finite bearing from 0 to 360 degrees, both included.
bool bearing_in_range(double bearing);

// The FlightView reply as compact JSON: file, index, downloaded, serial, analysis. The
// analysis is used up: each series column is let go once it is written, so a long flight's
// columns and its reply are not held whole at once.
std::string flight_view_json(const std::string& file, std::uint64_t index, const std::string& downloaded,
                             const std::string& serial, FlightAnalysis&& analysis);

// The bearing test first, then the flight and its analysis; the reply JSON or an error text.
Result<std::string> flight_task(const std::filesystem::path& documents_dir, const std::string& file,
                                std::uint64_t index, std::optional<double> bearing);

}  // namespace skyvane
