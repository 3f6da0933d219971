// The live poll and the three calibration commands against a scripted board, and against the
// simulated board for its hand-turning motion.
#include "app/calibration_commands.hpp"
#include "app/board_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"
#include "board/calibration.hpp"
#include "board/connection.hpp"
#include "board/live_view.hpp"
#include "board/sim_board.hpp"
#include "board/sim_link.hpp"

namespace skyvane {
namespace {

using test::ScriptedLink;
using test::ScriptState;
using nlohmann::json;

// STATUS with arm=0, the jumper out; mx, my and mz are the raw field counts that live reads.
const std::string status_out =
    "state=0 bat=7900 cap=0 cont=0 arm=0 mx=2000 my=-300 mz=7500 mag=1 fault=0 t=1000 log=5/262144 logok=1 cal=1";
// The same status with state=1 and arm=1, which the commands treat as the ARM jumper fitted.
const std::string status_in =
    "state=1 bat=7900 cap=0 cont=0 arm=1 mx=2000 my=-300 mz=7500 mag=1 fault=0 t=1000 log=5/262144 logok=1 cal=1";
const std::string jumper_text =
    "Take the ARM jumper out first. A board is calibrated in the hand, with its output disabled.";

// Each Bench owns a new service with a connection already in its slot, so no handshake runs and
// board->sent records only what the command under test sends.
struct Bench {
    std::shared_ptr<Service> svc = make_service("/nonexistent", std::nullopt);
    std::shared_ptr<ScriptState> board = std::make_shared<ScriptState>();

    // A connected board of the given protocol with a scripted link.
    explicit Bench(std::uint32_t protocol = 2, Version version = {0, 3, 0}) {
        auto connection = std::make_unique<BoardConnection>();
        connection->port = "/dev/ttyACM0";
        connection->ident.firmware = Firmware{"B", version, protocol};
        connection->ident.serial = "1234";
        connection->link = std::make_unique<ScriptedLink>(board);
        svc->connection.connection = std::move(connection);
    }
    BoardConnection* connection() { return svc->connection.connection.get(); }
    // Returns null both when the connection has been closed and when it has no open run, so one
    // comparison checks either case.
    CalibrationRun* run() {
        BoardConnection* open = connection();
        return open && open->calibration_run ? &*open->calibration_run : nullptr;
    }
};

// 60 readings over a sphere of 500 mG about `centre`, every side reached: a ready fit.
std::vector<FieldReading> ready_readings(std::array<double, 3> centre) {
    std::vector<FieldReading> out;
    // The points follow a golden-angle spiral: z steps evenly from near +1 to near -1 while the
    // angle turns by the golden angle at each step, spreading 60 points over the whole sphere.
    const double golden_angle = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 60; ++i) {
        // For i = 0, z = 1 - 2·0.5/60 ≈ 0.983; for i = 59, z ≈ -0.983, so neither pole is hit and
        // no point repeats.
        const double z = 1.0 - 2.0 * (i + 0.5) / 60;
        const double ring = std::sqrt(1.0 - z * z);
        out.push_back({centre[0] + 500 * ring * std::cos(golden_angle * i),
                       centre[1] + 500 * ring * std::sin(golden_angle * i), centre[2] + 500 * z});
    }
    return out;
}

// Lines that answer nothing: 63 of them before the echo still succeed, while 64 count as no answer
// and close the connection.
std::vector<std::string> strays(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back("debug " + std::to_string(i));
    return lines;
}

// ---------- calibrate_start ----------

TEST(CalibrateStart, NoBoard) {
    auto svc = make_service("/nonexistent", std::nullopt);
    // Save needs a connection and fails without one, while cancel answers null even then.
    EXPECT_EQ(calibrate_start_body(*svc).error(), "No board is connected.");
    EXPECT_EQ(calibrate_save_body(*svc).error(), "No board is connected.");
    EXPECT_EQ(*calibrate_cancel_body(*svc), "null");
}

TEST(CalibrateStart, OldFirmwareIsRefusedWithoutAWord) {
    // Protocol 1 firmware is refused from the stored identity alone, before anything is written to
    // the link.
    Bench bench(1, {0, 2, 0});
    EXPECT_EQ(calibrate_start_body(*bench.svc).error(),
              "This board's firmware (0.2.0) keeps no calibration. Install firmware 0.3.0 or later on the Firmware "
              "page first.");
    EXPECT_TRUE(bench.board->sent.empty());
    EXPECT_EQ(bench.run(), nullptr);
}

TEST(CalibrateStart, OpensAnEmptyRunFromTheStoredBias) {
    Bench bench;
    bench.board->answers["STATUS"] = {status_out};
    bench.board->answers["CAL"] = {"CAL set=0 x=0 y=0 z=0"};
    const Reply reply = calibrate_start_body(*bench.svc);
    ASSERT_TRUE(reply.ok()) << reply.error();
    JsonWriter start;
    // The reply for a new run equals the progress of a fit over no readings.
    serialize_calibration_progress(fit_calibration({}), start);
    EXPECT_EQ(*reply, start.text());
    // STATUS comes first to check the jumper; CAL then reads the stored bias, which becomes the
    // run's start bias and replaces the connection's calibration.
    EXPECT_EQ(bench.board->sent, (std::vector<std::string>{"STATUS", "CAL"}));
    ASSERT_NE(bench.run(), nullptr);
    EXPECT_TRUE(bench.run()->readings.empty());
    EXPECT_EQ(bench.run()->start_bias, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(bench.connection()->calibration, (StoredCalibration{false, {0, 0, 0}}));

    // A second start drops what the first collected and refreshes the stored calibration.
    bench.run()->readings.assign(12, FieldReading{1, 2, 3});
    bench.board->answers["CAL"] = {"CAL set=1 x=2035 y=9922 z=-118"};
    const Reply again = calibrate_start_body(*bench.svc);
    ASSERT_TRUE(again.ok());
    // The readings count in the reply is the run's own, so zero proves the twelve stored readings
    // were thrown away.
    EXPECT_EQ(json::parse(*again)["readings"], 0);
    EXPECT_TRUE(bench.run()->readings.empty());
    EXPECT_EQ(bench.run()->start_bias, (std::array<std::int32_t, 3>{2035, 9922, -118}));
    EXPECT_EQ(bench.connection()->calibration, (StoredCalibration{true, {2035, 9922, -118}}));
}

TEST(CalibrateStart, JumperFittedLeavesNoRun) {
    Bench bench;
    bench.board->answers["STATUS"] = {status_in};
    bench.board->answers["CAL"] = {"CAL set=1 x=1 y=2 z=3"};
    // A run that is already open is dropped once the jumper is found fitted, while the connection
    // stays.
    bench.connection()->calibration_run = CalibrationRun{{FieldReading{1, 2, 3}}, {0, 0, 0}};
    EXPECT_EQ(calibrate_start_body(*bench.svc).error(), jumper_text);
    // CAL is never sent once STATUS shows the jumper fitted.
    EXPECT_EQ(bench.board->sent, (std::vector<std::string>{"STATUS"}));
    ASSERT_NE(bench.connection(), nullptr);
    EXPECT_EQ(bench.run(), nullptr);
}

TEST(CalibrateStart, FailuresCloseOnlyWhenTheBoardStoppedAnswering) {
    {
        Bench bench;
        bench.board->answers["STATUS"] = {status_out};  // CAL goes unanswered
        EXPECT_EQ(calibrate_start_body(*bench.svc).error(),
                  "The board did not answer when asked for its calibration. Check the cable, then disconnect and "
                  "connect again.");
        // No answer to CAL closes the connection and releases the link, so the next command finds
        // no board.
        EXPECT_EQ(bench.connection(), nullptr);
        EXPECT_TRUE(bench.board->released);
        EXPECT_EQ(calibrate_save_body(*bench.svc).error(), "No board is connected.");
    }
    {
        Bench bench;
        // An ERR reply, like an unreadable CAL line below, is a refusal: the connection stays but
        // no run is opened.
        bench.board->answers["STATUS"] = {"ERR unknown"};
        EXPECT_EQ(calibrate_start_body(*bench.svc).error(),
                  "The board's firmware does not know this command. Install newer firmware on the board.");
        ASSERT_NE(bench.connection(), nullptr);
        EXPECT_EQ(bench.run(), nullptr);
    }
    {
        Bench bench;
        bench.board->answers["STATUS"] = {status_out};
        bench.board->answers["CAL"] = {"CAL set=1 x=1 y=2"};
        EXPECT_TRUE(
            calibrate_start_body(*bench.svc).error().starts_with("The board's reply to CAL was not understood"));
        ASSERT_NE(bench.connection(), nullptr);
        EXPECT_EQ(bench.run(), nullptr);
    }
}

// ---------- calibrate_save ----------

TEST(CalibrateSave, NoRun) {
    Bench bench;
    EXPECT_EQ(calibrate_save_body(*bench.svc).error(), "No calibration is running.");
    EXPECT_TRUE(bench.board->sent.empty());
}

TEST(CalibrateSave, AFitNotReadyIsNotSent) {
    Bench bench;
    auto readings = ready_readings({0, 0, 0});
    // Half of a well-spread set is not enough: the count comes back in the error and the run keeps
    // all 30 readings.
    readings.resize(30);
    bench.connection()->calibration_run = CalibrationRun{readings, {0, 0, 0}};
    EXPECT_EQ(calibrate_save_body(*bench.svc).error(), "Keep turning the board: 30 of 60 readings so far.");
    EXPECT_TRUE(bench.board->sent.empty());
    ASSERT_NE(bench.run(), nullptr);
    EXPECT_EQ(bench.run()->readings.size(), 30u);
}

TEST(CalibrateSave, SendsTheRoundedCountsAndKeepsTheEcho) {
    Bench bench;
    // The centre (100, -50, 30) mG divided by 0.06103515625 gives 1638.4, -819.2 and 491.52,
    // rounded to 1638, -819 and 492 in the line sent; bias_mg multiplies them back, e.g. 1638 ×
    // 0.06103515625 = 99.9755859375. The start bias {7, 8, 9} does not enter that line.
    bench.connection()->calibration_run = CalibrationRun{ready_readings({100, -50, 30}), {7, 8, 9}};
    bench.board->answers["CAL 1638 -819 492"] = {"CAL set=1 x=1638 y=-819 z=492"};
    const Reply reply = calibrate_save_body(*bench.svc);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(bench.board->sent, (std::vector<std::string>{"CAL 1638 -819 492"}));
    const json saved = json::parse(*reply);
    EXPECT_TRUE(reply->starts_with(
        R"({"calibration":{"set":true,"bias":[1638,-819,492]},"bias_mg":[99.9755859375,-49.98779296875,)"
        R"(30.029296875],"field_mg":)"))
        << *reply;
    // Points on an exact sphere give a radius of 500 mG and no scatter.
    EXPECT_NEAR(saved["field_mg"].get<double>(), 500, 1e-6);
    EXPECT_NEAR(saved["scatter_mg"].get<double>(), 0, 1e-6);
    EXPECT_EQ(saved["readings"], 60);
    // On a matching echo the connection's calibration takes the saved bias, the run closes, and
    // the connection summary reports the new values.
    EXPECT_EQ(bench.connection()->calibration, (StoredCalibration{true, {1638, -819, 492}}));
    EXPECT_EQ(bench.run(), nullptr);
    EXPECT_TRUE(connection_summary_json(connection_summary(*bench.connection()))
                    .ends_with(R"("calibration":{"set":true,"bias":[1638,-819,492]}})"));
}

TEST(CalibrateSave, RefusalsKeepTheRun) {
    const std::string cal_line = "CAL 1638 -819 492";
    struct Case {
        std::vector<std::string> answer;
        std::string error;
        bool still_connected;
    };
    // Each case answers the CAL line in another way; still_connected says whether the connection
    // must survive, and an empty error marks an answer that must be accepted.
    const Case cases[] = {
        {{"CAL set=1 x=1638 y=-819 z=493"},
         "The board did not keep the calibration it was sent (it answered CAL set=1 x=1638 y=-819 z=493). Try again.",
         true},
        {{"CAL set=0 x=1638 y=-819 z=492"},
         "The board did not keep the calibration it was sent (it answered CAL set=0 x=1638 y=-819 z=492). Try again.",
         true},
        {{"CAL  x=+1638  set=1 y=-819 z=0492 extra=1"}, "", true},  // read and written again
        {{"ERR value"}, "The board refused the calibration: a value was out of its range.", true},
        {{"ERR flash"}, "The board could not store the calibration: its flash did not keep it. Try again.", true},
        {{"ERR armed"}, "Take the ARM jumper out first. The board refuses this while the jumper is fitted.", true},
        {{"CAL set=1"}, "The board's reply to CAL was not understood: CAL set=1", true},
        {{}, "The board did not answer when given its calibration. Check the cable, then disconnect and connect again.",
         false},
        {strays(64),
         "The board did not answer when given its calibration in a way this program understands.", false},
    };
    for (const auto& c : cases) {
        Bench bench;
        bench.connection()->calibration_run = CalibrationRun{ready_readings({100, -50, 30}), {0, 0, 0}};
        // A prior calibration is set so each refusal can be shown to leave it untouched.
        bench.connection()->calibration = StoredCalibration{true, {1, 2, 3}};
        bench.board->answers[cal_line] = c.answer;
        const Reply reply = calibrate_save_body(*bench.svc);
        if (c.error.empty()) {
            EXPECT_TRUE(reply.ok()) << c.answer.front();
            continue;
        }
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
        EXPECT_EQ(bench.board->sent, (std::vector<std::string>{cal_line}));
        // Silence and a flood of stray lines close the connection; each other refusal keeps it,
        // with its run of 60 readings.
        if (!c.still_connected) {
            EXPECT_EQ(bench.connection(), nullptr) << c.error;
            continue;
        }
        ASSERT_NE(bench.connection(), nullptr) << c.error;
        ASSERT_NE(bench.run(), nullptr) << c.error;
        EXPECT_EQ(bench.run()->readings.size(), 60u);
        EXPECT_EQ(bench.connection()->calibration, (StoredCalibration{true, {1, 2, 3}}));
        // Saving again sends the same line.
        (void)calibrate_save_body(*bench.svc);
        EXPECT_EQ(bench.board->sent, (std::vector<std::string>{cal_line, cal_line}));
    }
}

TEST(CalibrateSave, EchoAfterSixtyThreeOtherLines) {
    Bench bench;
    bench.connection()->calibration_run = CalibrationRun{ready_readings({100, -50, 30}), {0, 0, 0}};
    auto lines = strays(63);
    lines.push_back("CAL set=1 x=1638 y=-819 z=492");
    // The echo is the 64th line read and still counts as the answer.
    bench.board->answers["CAL 1638 -819 492"] = lines;
    EXPECT_TRUE(calibrate_save_body(*bench.svc).ok());
}

TEST(CalibrateSave, StaleLinesAreDrainedBeforeSending) {
    Bench bench;
    bench.connection()->calibration_run = CalibrationRun{ready_readings({100, -50, 30}), {0, 0, 0}};
    // queue_lines puts an old echo on the link before the command; the failing check proves that
    // lines waiting before the send are drained and never taken as the answer.
    bench.board->queue_lines({"CAL set=1 x=1638 y=-819 z=492"});  // an old echo must not count
    bench.board->answers["CAL 1638 -819 492"] = {"CAL set=1 x=1638 y=-819 z=491"};
    EXPECT_TRUE(calibrate_save_body(*bench.svc).error().starts_with("The board did not keep"));
}

// ---------- calibrate_cancel ----------

TEST(CalibrateCancel, DropsTheRunAndSendsNothing) {
    Bench bench;
    // Cancel with no run still answers null.
    EXPECT_EQ(*calibrate_cancel_body(*bench.svc), "null");
    bench.connection()->calibration_run = CalibrationRun{ready_readings({0, 0, 0}), {0, 0, 0}};
    EXPECT_EQ(*calibrate_cancel_body(*bench.svc), "null");
    EXPECT_EQ(bench.run(), nullptr);
    EXPECT_NE(bench.connection(), nullptr);
    EXPECT_TRUE(bench.board->sent.empty());
    EXPECT_EQ(calibrate_save_body(*bench.svc).error(), "No calibration is running.");
}

// ---------- live ----------

TEST(LiveCommand, FeedsAnOpenRun) {
    Bench bench;
    bench.board->answers["STATUS"] = {status_out};
    // Without a run the calibrating field is null and the field shown is the raw mx, my and mz.
    const json without = json::parse(*live_body(*bench.svc));
    EXPECT_TRUE(without["calibrating"].is_null());
    EXPECT_EQ(without["status"]["field"], json::parse("[2000,-300,7500]"));

    // The raw field (2000, -300, 7500) plus the run's start bias (10, 20, 30) gives (2010, -280,
    // 7530) counts, each multiplied by 0.06103515625 to make the stored reading.
    bench.connection()->calibration_run = CalibrationRun{{}, {10, 20, 30}};
    const json first = json::parse(*live_body(*bench.svc));
    EXPECT_EQ(first["calibrating"]["readings"], 1);
    EXPECT_EQ(first["calibrating"]["missing"], "Keep turning the board: 1 of 60 readings so far.");
    ASSERT_EQ(bench.run()->readings.size(), 1u);
    EXPECT_EQ(bench.run()->readings[0],
              (FieldReading{2010 * 0.06103515625, -280 * 0.06103515625, 7530 * 0.06103515625}));

    // The same reading again is not added; the progress is still reported.
    const json second = json::parse(*live_body(*bench.svc));
    EXPECT_EQ(second["calibrating"]["readings"], 1);

    // With the jumper fitted nothing is added, but the progress still comes back.
    bench.board->answers["STATUS"] = {status_in};
    const json fitted = json::parse(*live_body(*bench.svc));
    EXPECT_EQ(fitted["calibrating"]["readings"], 1);
    EXPECT_EQ(bench.run()->readings.size(), 1u);
}

TEST(LiveCommand, FailuresAndTheClosingRule) {
    auto svc = make_service("/nonexistent", std::nullopt);
    EXPECT_EQ(live_body(*svc).error(), "No board is connected.");

    Bench refused;
    refused.connection()->calibration_run = CalibrationRun{{FieldReading{1, 2, 3}}, {0, 0, 0}};
    // An ERR reply to STATUS comes back as the board's own answer and keeps both the connection
    // and the run's reading.
    refused.board->answers["STATUS"] = {"ERR busy"};
    EXPECT_EQ(live_body(*refused.svc).error(), "The board answered: ERR busy");
    ASSERT_NE(refused.run(), nullptr);
    EXPECT_EQ(refused.run()->readings.size(), 1u);

    Bench garbled;
    // An unreadable STATUS is also a refusal, so the connection stays.
    garbled.board->answers["STATUS"] = {"state=9 bat=1"};
    EXPECT_TRUE(live_body(*garbled.svc).error().starts_with("The board's reply to STATUS was not understood"));
    EXPECT_NE(garbled.connection(), nullptr);

    Bench silent;
    silent.connection()->calibration_run = CalibrationRun{{FieldReading{1, 2, 3}}, {0, 0, 0}};
    // No answer closes the connection and the run goes with it.
    EXPECT_EQ(live_body(*silent.svc).error(),
              "The board did not answer when asked for its status. Check the cable, then disconnect and connect "
              "again.");
    EXPECT_EQ(silent.connection(), nullptr);
    EXPECT_EQ(live_body(*silent.svc).error(), "No board is connected.");

    Bench chatty;
    // Sixty-four stray lines count as no answer and close the connection too.
    chatty.board->answers["STATUS"] = strays(64);
    EXPECT_EQ(live_body(*chatty.svc).error(),
              "The board did not answer when asked for its status in a way this program understands.");
    EXPECT_EQ(chatty.connection(), nullptr);
}

// ---------- the simulated board's hand turning ----------

bool sim_turning(Service& svc) {
    // The simulator's board is read under its mutex, and a missing board counts as not turning.
    std::lock_guard lock(svc.simulator->mutex);
    return svc.simulator->board && svc.simulator->board->hand_turn;
}

TEST(CalibrationOnTheSimulator, HandTurningRunsExactlyWhileARunIsOpen) {
    auto clock = std::make_shared<ManualClock>();
    // The manual clock moves the simulated motion only when the loop advances it.
    auto svc = make_service("/nonexistent", std::nullopt, clock);
    ASSERT_TRUE(connect_body(*svc, "sim").ok());
    EXPECT_FALSE(sim_turning(*svc));

    ASSERT_TRUE(calibrate_start_body(*svc).ok());
    // calibrate_start switches the motion on and cancel switches it off.
    EXPECT_TRUE(sim_turning(*svc));
    EXPECT_TRUE(calibrate_cancel_body(*svc).ok());
    EXPECT_FALSE(sim_turning(*svc));

    // Turn until the fit is ready, then save: the motion stops with the run.
    ASSERT_TRUE(calibrate_start_body(*svc).ok());
    json progress;
    // Each pass moves the clock 100 ms and polls live, which adds the board's reading to the run;
    // up to 400 polls, 40 simulated seconds, are allowed for the fit to become ready.
    for (int poll = 0; poll < 400; ++poll) {
        clock->advance_ms(100);
        const Reply reply = live_body(*svc);
        ASSERT_TRUE(reply.ok()) << reply.error();
        progress = json::parse(*reply)["calibrating"];
        if (progress["ready"] == true) break;
    }
    ASSERT_EQ(progress["ready"], true) << progress;
    // A ready fit leaves the motion running; the save that closes the run is what stops it.
    EXPECT_TRUE(sim_turning(*svc));
    const Reply saved = calibrate_save_body(*svc);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_FALSE(sim_turning(*svc));

    // The simulated board now holds the new bias, close to its own magnetometer offset.
    std::lock_guard lock(svc->simulator->mutex);
    const auto& stored = svc->simulator->board->calibration;
    EXPECT_TRUE(stored.set);
    // The saved bias lands within 4 counts of the bias the simulated board reported on connect.
    EXPECT_NEAR(stored.bias[0], 2035, 4);
    EXPECT_NEAR(stored.bias[1], 9922, 4);
    EXPECT_NEAR(stored.bias[2], -118, 4);
}

}  // namespace
}  // namespace skyvane
