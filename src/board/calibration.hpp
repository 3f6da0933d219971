#pragma once
// The hand calibration of the magnetometer: the sphere fitted to the readings collected
// while the board is turned in the hand, the rules that decide when that fit may be stored
// on the board, and the progress record the page draws.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/board_records.hpp"

namespace skyvane {

class JsonWriter;

// One calibration reading: the raw sensor field x, y, z in mG.
using FieldReading = std::array<double, 3>;

inline constexpr std::uint64_t calibration_readings_wanted = 60;
inline constexpr std::uint64_t calibration_fewest_for_fit = 8;
// Greatest bias per axis the board stores, in counts (4000 mG).
inline constexpr double greatest_stored_bias_counts = 65536.0;

// The six sides of the board in the order of `CalibrationProgress::sides`.
inline constexpr std::array<std::string_view, 6> calibration_side_names{"Nose",       "Tail", "Left edge",
                                                                         "Right edge", "Back", "Front"};

// The sphere that best fits the readings.
struct CalibrationFit {
    std::array<double, 3> bias_mg{};  // centre, in raw sensor terms: the bias the board subtracts
    double field_mg = 0.0;            // radius: the field strength around the board
    double scatter_mg = 0.0;          // root-mean-square distance of the readings from the surface
};

// A calibration run as the page sees it.
struct CalibrationProgress {
    std::uint64_t readings = 0;
    std::uint64_t wanted = calibration_readings_wanted;
    std::array<bool, 6> sides{};  // true once that side has pointed at the ground
    std::array<std::string_view, 6> side_names = calibration_side_names;
    std::optional<CalibrationFit> fit;
    bool ready = false;   // exactly when `missing` is empty
    std::string missing;  // what the user must still do, or why the fit cannot be stored
};

// Fits a sphere to the readings (read in place, in their order) and judges the result.
// Pure: the same readings always give the same numbers.
CalibrationProgress fit_calibration(std::span<const FieldReading> readings);

// Writes the progress as one JSON object.
void serialize_calibration_progress(const CalibrationProgress& progress, JsonWriter& writer);

// A bias in mG as whole sensor counts: halves away from zero, limited to the signed
// 32-bit range, 0 for a value that is not a number.
std::int32_t bias_counts_from_mg(double bias_mg);

}  // namespace skyvane
