/*
 * Turns one status reply into the page's live view and keeps a hand calibration going.
 * read_live_view asks for the status under the connection lock. build_live_view converts counts to
 * mG and millivolts to volts, and derives the field's angles, the pad check, the match text and
 * the log fill; add_warnings then adds the texts that apply. While a calibration run is open, each
 * poll also adds the reading and refits all readings so far.
 */
#include "board/live_view.hpp"

#include <cmath>

#include "board/connection.hpp"
#include "board/protocol.hpp"
#include "core/json_writer.hpp"
#include "core/number_text.hpp"

namespace skyvane {
namespace {

constexpr double degrees_per_radian = 57.29577951308232;
constexpr double least_field_length_mg = 6.0;
// within_threshold holds when the field's x component is at most this fraction of the field's
// length.
constexpr double firing_band = 0.22;
constexpr double least_pad_axial = 0.5;
constexpr std::uint64_t least_pad_counts_squared = 6041764;    // 2458 squared, about 150 mG
constexpr std::uint64_t greatest_pad_counts_squared = 171793449;  // 13107 squared, about 800 mG
constexpr double least_plausible_field_mg = 150.0;
constexpr double greatest_plausible_field_mg = 800.0;
constexpr std::uint32_t least_bank_for_match_mv = 5000;
constexpr std::uint32_t no_battery_below_mv = 1000;
constexpr std::uint32_t battery_low_below_mv = 3300;
constexpr std::uint32_t battery_high_above_mv = 18500;
constexpr double log_warning_percent = 90.0;
constexpr double least_reading_step_mg = 10.0;

void add_warnings(LiveView& view) {
    const BoardStatus& status = view.status;
    auto& warnings = view.warnings;

    // The fault warning comes first and carries the fault's own text.
    if (status.state == BoardState::fault)
        warnings.push_back("Fault. " + std::string(view.fault_text) + " Take the jumper out to clear it.");

    // An absent calibrated flag gets the old-firmware warning. A false one is warned about only
    // when the fault kind is not not_calibrated, whose fault text carries the same message.
    if (!status.calibrated) {
        warnings.emplace_back(
            "This board's firmware is from before the magnetic calibration: it fires on the reading as the sensor "
            "gives it, the board's own magnetism included, and so in the wrong places. Install firmware 0.3.0 or "
            "later on the Firmware page, then calibrate the board.");
    } else if (!*status.calibrated && status.fault != FaultKind::not_calibrated) {
        warnings.emplace_back(
            "This board has no magnetic calibration, so it will not arm. Calibrate it below, with the jumper out.");
    }

    if (!status.field) {
        warnings.emplace_back("The magnetometer is not answering. The board will fault when the jumper is fitted.");
    } else if (*view.magnitude_mg < least_field_length_mg) {
        warnings.emplace_back(
            "The field reading is too weak to use. Something near the sensor is cancelling the Earth's field.");
    } else if (status.calibrated == true && !status.jumper &&
               (*view.magnitude_mg < least_plausible_field_mg || *view.magnitude_mg > greatest_plausible_field_mg)) {
        // The plausible-range check runs only with a calibration present and the jumper out; a
        // field of 900 mG then gets this warning.
        warnings.push_back("The field reads " + fixed_decimals(*view.magnitude_mg, 0) +
                           " mG, and the Earth's is 220 to 670 mG. Something magnetic is near the board, or its "
                           "calibration no longer fits. The board will fault if the jumper is fitted here.");
    }

    // Battery warnings are given only with the jumper out, and only for the first matching band:
    // under 1000 mV no battery, under 3300 mV low, above 18500 mV high.
    if (!status.jumper) {
        if (status.battery_mv < no_battery_below_mv) {
            warnings.emplace_back(
                "No battery is connected: the board is running from USB. It cannot charge the bank or arm without "
                "one.");
        } else if (status.battery_mv < battery_low_below_mv) {
            warnings.push_back("The battery is at " + fixed_decimals(view.battery_v, 2) +
                               " V. The board faults below 3.3 V when the jumper is fitted.");
        } else if (status.battery_mv > battery_high_above_mv) {
            warnings.push_back("The battery is at " + fixed_decimals(view.battery_v, 1) +
                               " V. The board faults above 18.5 V when the jumper is fitted.");
        }
    }

    // A flash that is not a flight log outranks the fill warning; at 90% full or more the fill is
    // shown to whole percent.
    if (!status.log_ok) {
        warnings.emplace_back(
            "The board's flash holds something that is not a flight log, so nothing is being recorded. Erase the "
            "log on the Flights page.");
    } else if (view.log_percent >= log_warning_percent) {
        warnings.push_back("The flight log is " + fixed_decimals(view.log_percent, 0) +
                           "% full. Download it, then erase it, before the next flight.");
    }
}

}  // namespace

// Values outside the enum, as a cast from a byte can give, fall through to an empty text.
std::string_view board_state_meaning(BoardState state) {
    switch (state) {
        case BoardState::safe: return "The jumper is out: the bank is disconnected and the output cannot fire.";
        case BoardState::qualify: return "The jumper is in. The board waits 2 s before it charges the bank.";
        case BoardState::armed:
            return "The bank is charged or charging. The board fires when the rocket's long axis turns across the "
                   "field.";
        case BoardState::firing: return "The output is switched on for a quarter of a second.";
        case BoardState::lockout: return "The board has fired. It does nothing more until the jumper is taken out.";
        case BoardState::fault:
            return "The board found a fault and will not charge or fire. Take the jumper out to clear it.";
    }
    return {};
}

std::string_view board_state_light(BoardState state) {
    switch (state) {
        case BoardState::safe:
        case BoardState::lockout: return "blue";
        case BoardState::qualify:
        case BoardState::armed: return "green";
        case BoardState::firing:
        case BoardState::fault: return "red";
    }
    // Any other value shows red.
    return "red";
}

std::string_view fault_text(FaultKind fault) {
    switch (fault) {
        case FaultKind::none: return "";
        case FaultKind::magnetometer: return "The magnetometer did not answer.";
        case FaultKind::battery_low: return "The battery was below 3.3 V.";
        case FaultKind::battery_high: return "The battery was above 18.5 V.";
        case FaultKind::bank_high: return "The firing bank was above 13.5 V.";
        case FaultKind::calibration:
            return "The magnetometer's own offset could not be measured when the jumper was fitted.";
        case FaultKind::not_calibrated:
            return "The board has no magnetic calibration, so it will not arm. Calibrate it on the Board page with "
                   "the jumper out.";
        case FaultKind::pad:
            return "When its 2 s delay ended the board did not read what a rocket standing on its pad reads: either "
                   "the field was not of the Earth's strength, or the long axis was within 30\u00b0 of lying across "
                   "it, where the board would have fired at once. Stand the rocket upright, away from steel and "
                   "magnets. If the fault comes back, calibrate the board again.";
        case FaultKind::unknown: return "The board reports a fault this program does not know.";
    }
    return "The board reports a fault this program does not know.";
}

LiveView build_live_view(const BoardStatus& status) {
    LiveView view;
    view.status = status;

    if (status.field) {
        const auto& counts = *status.field;
        // Counts of 1000/16384 mG: 8192 counts is 500 mG.
        const double xm = counts[0] * milligauss_per_count;
        const double ym = counts[1] * milligauss_per_count;
        const double zm = counts[2] * milligauss_per_count;
        view.field_mg = std::array<double, 3>{xm, ym, zm};
        const double magnitude = std::sqrt(xm * xm + ym * ym + zm * zm);
        view.magnitude_mg = magnitude;
        // Below 6 mG the direction is too uncertain, so axial, angle and dip stay unset. axial is
        // the cosine of the angle between the x axis and the field; for (500, 0, 0) mG it is 1,
        // the angle 0 and the dip -90 degrees.
        if (magnitude >= least_field_length_mg) {
            double axial = xm / magnitude;
            // Rounding can put the ratio just past 1, where acos and asin would give NaN.
            if (axial > 1.0) axial = 1.0;
            if (axial < -1.0) axial = -1.0;
            view.axial = axial;
            view.angle_deg = std::acos(axial) * degrees_per_radian;
            view.within_threshold = std::fabs(axial) <= firing_band;
            view.dip_if_vertical_deg = std::asin(axial) * -degrees_per_radian;
        }
        // The bearing needs at least 6 mG across the y-z plane. atan2(-z, y) is wrapped into [0,
        // 360): y = 0, z = 100 gives -90, stored as 270.
        if (std::sqrt(ym * ym + zm * zm) >= least_field_length_mg) {
            const double bearing = std::atan2(-zm, ym) * degrees_per_radian;
            const double remainder = std::fmod(bearing, 360.0);
            view.north_deg = remainder < 0 ? remainder + 360.0 : remainder;
        }
        // The squares of three signed 32-bit counts sum to less than 2^64: exact unsigned.
        std::uint64_t counts_squared = 0;
        // Negating in uint64 handles INT32_MIN without signed overflow.
        for (std::int32_t c : counts) {
            const std::uint64_t magnitude_counts =
                c < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
            counts_squared += magnitude_counts * magnitude_counts;
        }
        // pad_ok needs a direction, a squared length between the two count limits, and the x axis
        // within 60 degrees of the field or its reverse (|axial| at least 0.5).
        view.pad_ok = view.axial.has_value() && counts_squared >= least_pad_counts_squared &&
                      counts_squared <= greatest_pad_counts_squared && std::fabs(*view.axial) >= least_pad_axial;
    }

    view.battery_v = status.battery_mv / 1000.0;
    view.bank_v = status.bank_mv / 1000.0;
    view.match_v = status.match_mv / 1000.0;

    // Under 5000 mV on the bank the match is not judged. Otherwise it is Open when below 80% of
    // the bank, computed in 64 bits: a bank of 9000 mV and a match of 7000 mV give 70000 < 72000,
    // so Open.
    if (status.bank_mv < least_bank_for_match_mv)
        view.match_text = "Not measured";
    else if (std::uint64_t{status.match_mv} * 10 < std::uint64_t{status.bank_mv} * 8)
        view.match_text = "Open";
    else
        view.match_text = "Connected";

    // Zero capacity gives 0% instead of a division by zero.
    view.log_percent =
        status.log_capacity == 0 ? 0.0 : static_cast<double>(status.log_used) * 100.0 / status.log_capacity;

    view.state_label = board_state_label(status.state);
    view.state_meaning = board_state_meaning(status.state);
    view.light = board_state_light(status.state);
    view.fault_text = fault_text(status.fault);
    view.threshold = firing_band;

    add_warnings(view);
    return view;
}

// A reading is skipped when the field is missing, when the jumper is in, or when the run already
// holds calibration_most_readings.
void add_calibration_reading(CalibrationRun& run, const BoardStatus& status) {
    std::vector<FieldReading>& readings = run.readings;
    const std::array<std::int32_t, 3>& start_bias = run.start_bias;
    if (!status.field || status.jumper || readings.size() >= calibration_most_readings) return;
    FieldReading p;
    // The start bias is added back so the readings are in raw sensor terms: a field of 100 counts
    // with a start bias of 16284 gives 16384 counts, which is 1000 mG.
    for (int axis = 0; axis < 3; ++axis)
        p[axis] = (static_cast<double>((*status.field)[axis]) + static_cast<double>(start_bias[axis])) *
                  milligauss_per_count;
    if (!readings.empty()) {
        const FieldReading& last = readings.back();
        const double dx = p[0] - last[0];
        const double dy = p[1] - last[1];
        const double dz = p[2] - last[2];
        // A reading less than 10 mG from the last one is dropped, so holding the board still adds
        // no copies.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < least_reading_step_mg) return;
    }
    readings.push_back(p);
}

void serialize_board_status(const BoardStatus& status, JsonWriter& writer) {
    writer.begin_object();
    writer.key("state");
    serialize_board_state(writer, status.state);
    writer.member("battery_mv", status.battery_mv);
    writer.member("bank_mv", status.bank_mv);
    writer.member("match_mv", status.match_mv);
    writer.member("jumper", status.jumper);
    writer.member("field", status.field);
    writer.key("fault");
    serialize_fault_kind(writer, status.fault);
    writer.member("uptime_ms", status.uptime_ms);
    writer.member("log_used", status.log_used);
    writer.member("log_capacity", status.log_capacity);
    writer.member("log_ok", status.log_ok);
    writer.member("calibrated", status.calibrated);
    writer.end_object();
}

void serialize_live_view(const LiveView& view, JsonWriter& writer) {
    writer.begin_object();
    writer.key("status");
    serialize_board_status(view.status, writer);
    writer.member("state_label", view.state_label);
    writer.member("state_meaning", view.state_meaning);
    writer.member("light", view.light);
    writer.member("fault_text", view.fault_text);
    writer.member("battery_v", view.battery_v);
    writer.member("bank_v", view.bank_v);
    writer.member("match_v", view.match_v);
    writer.member("match_text", view.match_text);
    writer.member("field_mg", view.field_mg);
    writer.member("magnitude_mg", view.magnitude_mg);
    writer.member("axial", view.axial);
    writer.member("angle_deg", view.angle_deg);
    writer.member("within_threshold", view.within_threshold);
    writer.member("pad_ok", view.pad_ok);
    writer.member("threshold", view.threshold);
    writer.member("dip_if_vertical_deg", view.dip_if_vertical_deg);
    writer.member("north_deg", view.north_deg);
    writer.member("log_percent", view.log_percent);
    writer.key("warnings").begin_array();
    for (const std::string& warning : view.warnings) writer.value(warning);
    writer.end_array();
    writer.key("calibrating");
    if (view.calibrating)
        serialize_calibration_progress(*view.calibrating, writer);
    else
        writer.null();
    writer.end_object();
}

std::string live_view_json(const LiveView& view) {
    JsonWriter writer(1024);
    serialize_live_view(view, writer);
    return writer.take();
}

Result<LiveView> read_live_view(BoardSlots& board) {
    // A failed status read returns its error, and with_connected_board then closes the connection
    // if that error ends it.
    return with_connected_board(board, [](BoardConnection& connection) -> Result<LiveView> {
        auto status = ask_status(*connection.link);
        if (!status) return fail(std::move(status).take_error());
        LiveView view = build_live_view(*status);
        if (connection.calibration_run) {
            add_calibration_reading(*connection.calibration_run, *status);
            // The fit is remade from every reading on each poll, not only from the new one.
            view.calibrating = fit_calibration(connection.calibration_run->readings);
        }
        return view;
    });
}

}  // namespace skyvane
