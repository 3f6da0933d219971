#pragma once
// The three commands of a hand calibration: start a run on the connected board, store the
// fitted bias on the board, or drop the run. Between start and save the `live` poll collects
// the readings.
#include <array>
#include <cstdint>
#include <string>

#include "board/board_records.hpp"
#include "app/commands.hpp"
#include "core/json_writer.hpp"
#include "app/service.hpp"

namespace skyvane {

// The reply of calibrate_save.
struct CalibrationSaved {
    StoredCalibration calibration;     // what the board echoed
    std::array<double, 3> bias_mg{};   // the echoed counts in mG
    double field_mg = 0.0;             // of the fit that was saved
    double scatter_mg = 0.0;
    std::uint64_t readings = 0;        // the readings that fit used
};

void serialize_calibration_saved(JsonWriter& out, const CalibrationSaved& saved);

// "CAL x y z": the line that gives the board its calibration.
std::string calibration_set_line(const std::array<std::int32_t, 3>& counts);

Reply calibrate_start_body(Service& svc);
Reply calibrate_save_body(Service& svc);
Reply calibrate_cancel_body(Service& svc);

Result<Body> prepare_calibrate_start(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_calibrate_save(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_calibrate_cancel(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane
