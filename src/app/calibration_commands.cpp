/*
 * Runs a hand calibration on the connected board in three commands. calibrate_start checks the
 * firmware's protocol, the board's status and its stored calibration, then opens a CalibrationRun
 * holding the stored bias. calibrate_save fits the run's readings, sends the bias counts as a CAL
 * line and closes the run once the board echoes them back. calibrate_cancel drops the run. All
 * three hold the connection mutex for their whole exchange, and every opening or closing of a run
 * also switches the simulator's hand turning for that port.
 */
#include "app/calibration_commands.hpp"

#include <mutex>

#include "board/calibration.hpp"
#include "board/connection.hpp"
#include "board/protocol.hpp"
#include "board/sim_link.hpp"

namespace skyvane {
namespace {

constexpr const char* jumper_fitted_text =
    "Take the ARM jumper out first. A board is calibrated in the hand, with its output disabled.";
constexpr const char* no_run_text = "No calibration is running.";

// The simulated board turns itself in the hand while a run is open on it.
void switch_hand_turning(Service& svc, const std::string& port, bool on) {
    sim_hand_turning_on_port(svc.simulator, port, on);
}

std::string firmware_keeps_no_calibration_text(const Version& version) {
    return "This board's firmware (" + version_text(version) +
           ") keeps no calibration. Install firmware 0.3.0 or later on the Firmware page first.";
}

std::string did_not_keep_text(const StoredCalibration& echo) {
    return "The board did not keep the calibration it was sent (it answered " + format_cal_line(echo) +
           "). Try again.";
}

// A failed exchange: a board that stopped answering is let go.
Reply board_failure(Service& svc, std::string text) {
    // Only failures that ends_connection recognises close the link; any other failure leaves the
    // board connected.
    if (ends_connection(text)) close_connection(svc);
    return fail(std::move(text));
}

std::string progress_json(const CalibrationProgress& progress) {
    JsonWriter out(256);
    serialize_calibration_progress(progress, out);
    return out.take();
}

// Sends the counts and checks that the board echoes them as stored.
Result<StoredCalibration> give_calibration(LineLink& link, const std::array<std::int32_t, 3>& counts) {
    auto reply = exchange(link, calibration_set_line(counts), reply_timeout, given_calibration,
                          reply_starting_with("CAL "));
    if (!reply) return fail(std::move(reply).take_error());
    auto echo = parse_cal_reply(*reply);
    if (!echo) return fail(std::move(echo).take_error());
    // A board that kept nothing, or kept different counts, fails here: for example, sending 12 -3
    // 40 and getting back 12 -3 41 is refused.
    if (!echo->set || echo->bias != counts) return fail(did_not_keep_text(*echo));
    return echo;
}

}  // namespace

void serialize_calibration_saved(JsonWriter& out, const CalibrationSaved& saved) {
    out.begin_object().key("calibration");
    serialize_stored_calibration(out, saved.calibration);
    out.member("bias_mg", saved.bias_mg);
    out.member("field_mg", saved.field_mg);
    out.member("scatter_mg", saved.scatter_mg);
    out.member("readings", saved.readings);
    out.end_object();
}

std::string calibration_set_line(const std::array<std::int32_t, 3>& counts) {
    // For counts {12, -3, 40} this gives "CAL 12 -3 40"; negative counts keep their sign through
    // to_string.
    return "CAL " + std::to_string(counts[0]) + " " + std::to_string(counts[1]) + " " + std::to_string(counts[2]);
}

Reply calibrate_start_body(Service& svc) {
    std::lock_guard lock(svc.connection.mutex);
    BoardConnection* connection = svc.connection.connection.get();
    if (!connection) return fail(std::string(no_board_text));
    const Firmware& firmware = connection->ident.firmware;
    // Firmware that speaks a protocol below 2 has no calibration store, so the run is refused
    // before anything is sent.
    if (firmware.protocol < 2) return fail(firmware_keeps_no_calibration_text(firmware.version));

    // A run that is already open is dropped and its hand turning switched off, so a repeated start
    // begins again with no readings.
    if (connection->calibration_run) {
        connection->calibration_run.reset();
        switch_hand_turning(svc, connection->port, false);
    }
    switch_hand_turning(svc, connection->port, true);

    // From here a failure leaves no run and stops the hand turning.
    auto start_failed = [&](std::string text) {
        // Hand turning is stopped before board_failure is called, because board_failure may close
        // the connection that connection->port belongs to.
        switch_hand_turning(svc, connection->port, false);
        return board_failure(svc, std::move(text));
    };
    auto status = ask_status(*connection->link);
    if (!status) return start_failed(std::move(status).take_error());
    // A fitted jumper refuses the run, because calibration needs the board's output disabled.
    if (status->jumper) return start_failed(jumper_fitted_text);
    auto stored = ask_calibration(*connection->link);
    if (!stored) return start_failed(std::move(stored).take_error());

    connection->calibration = *stored;
    // The run starts with an empty reading list and the bias the board holds now.
    connection->calibration_run = CalibrationRun{{}, stored->bias};
    // The reply is the fit of the still-empty reading list, which is the starting progress.
    return progress_json(fit_calibration(connection->calibration_run->readings));
}

Reply calibrate_save_body(Service& svc) {
    std::lock_guard lock(svc.connection.mutex);
    BoardConnection* connection = svc.connection.connection.get();
    if (!connection) return fail(std::string(no_board_text));
    if (!connection->calibration_run) return fail(no_run_text);

    const CalibrationProgress progress = fit_calibration(connection->calibration_run->readings);
    // Saving needs a fit that is marked ready; otherwise the failure text is the fit's own note of
    // what is still missing.
    if (!progress.fit || !progress.ready) return fail(progress.missing);
    const CalibrationFit& fit = *progress.fit;
    // The fitted bias in mG is converted to board counts axis by axis before it is sent.
    const std::array<std::int32_t, 3> counts{bias_counts_from_mg(fit.bias_mg[0]), bias_counts_from_mg(fit.bias_mg[1]),
                                             bias_counts_from_mg(fit.bias_mg[2])};

    auto echo = give_calibration(*connection->link, counts);
    // On failure the run stays open, so save can be tried again; a board that stopped answering is
    // disconnected.
    if (!echo) return board_failure(svc, std::move(echo).take_error());

    // The stored calibration is updated and the run closed only after the echo has matched.
    connection->calibration = *echo;
    connection->calibration_run.reset();
    switch_hand_turning(svc, connection->port, false);

    CalibrationSaved saved;
    saved.calibration = *echo;
    // The reply reports the echoed counts converted back to mG, not the fit's values, so it shows
    // what the board holds after conversion to counts.
    for (int axis = 0; axis < 3; ++axis) saved.bias_mg[axis] = echo->bias[axis] * milligauss_per_count;
    saved.field_mg = fit.field_mg;
    saved.scatter_mg = fit.scatter_mg;
    saved.readings = progress.readings;
    JsonWriter out(256);
    serialize_calibration_saved(out, saved);
    return out.take();
}

Reply calibrate_cancel_body(Service& svc) {
    std::lock_guard lock(svc.connection.mutex);
    BoardConnection* connection = svc.connection.connection.get();
    // Cancelling with no board or no run is not an error; the command still answers null.
    if (connection && connection->calibration_run) {
        connection->calibration_run.reset();
        switch_hand_turning(svc, connection->port, false);
    }
    return std::string("null");
}

Result<Body> prepare_calibrate_start(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() { return calibrate_start_body(*svc); });
}

Result<Body> prepare_calibrate_save(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() { return calibrate_save_body(*svc); });
}

Result<Body> prepare_calibrate_cancel(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() { return calibrate_cancel_body(*svc); });
}

}  // namespace skyvane
