#pragma once
// The live status view: what the page draws for one STATUS reply (state, voltages, the
// field and the angles derived from it, the log fill, the warnings), and the feeding of an
// open hand calibration from the same poll.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_records.hpp"
#include "board/calibration.hpp"
#include "board/calibration_run.hpp"
#include "board/board_slots.hpp"
#include "core/result.hpp"

namespace skyvane {

class JsonWriter;

struct LiveView {
    BoardStatus status;
    std::string_view state_label;
    std::string_view state_meaning;
    std::string_view light;       // "blue", "green" or "red"
    std::string_view fault_text;  // empty for no fault
    double battery_v = 0.0;
    double bank_v = 0.0;
    double match_v = 0.0;
    std::string_view match_text;  // "Not measured", "Open" or "Connected"
    std::optional<std::array<double, 3>> field_mg;
    std::optional<double> magnitude_mg;
    std::optional<double> axial;  // x over the field's length, -1 to 1
    std::optional<double> angle_deg;
    std::optional<bool> within_threshold;
    std::optional<bool> pad_ok;
    double threshold = 0.22;
    std::optional<double> dip_if_vertical_deg;
    std::optional<double> north_deg;
    double log_percent = 0.0;
    std::vector<std::string> warnings;
    std::optional<CalibrationProgress> calibrating;
};

// Pure: every value derived from one status, with `calibrating` absent.
LiveView build_live_view(const BoardStatus& status);

// The texts the view uses for a state and a fault.
std::string_view board_state_meaning(BoardState state);
std::string_view board_state_light(BoardState state);
std::string_view fault_text(FaultKind fault);

inline constexpr std::size_t calibration_most_readings = 6000;

// Appends the status's field to the run's readings when a reading is due: the field is
// present, the jumper is out, the run holds fewer than 6000 readings, and the reading (with
// the run's `start_bias` added back) lies at least 10 mG from the last one kept.
void add_calibration_reading(CalibrationRun& run, const BoardStatus& status);

// Writes the status and the view as JSON objects.
void serialize_board_status(const BoardStatus& status, JsonWriter& writer);
void serialize_live_view(const LiveView& view, JsonWriter& writer);
std::string live_view_json(const LiveView& view);

// Asks the connected board for its status and builds its view, feeding an open calibration
// run on the way.
Result<LiveView> read_live_view(BoardSlots& board);

}  // namespace skyvane
