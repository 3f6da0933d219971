// A hand calibration end to end through the probe: the simulated board turned in the hand
// while the page polls `live`, with the probe's manual clock moved between polls; and a
// serial board (a pseudo-terminal) that has its jumper fitted.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using nlohmann::json;

// One probe answer: `ok` records a reply, and a refusal stores its message in `value`.
struct Answer {
    bool ok = false;
    json value;  // the reply, or the rejection text as a JSON string
};

// The answers of a probe run by the script line they belong to.
std::map<int, Answer> answers_by_line(const std::string& output) {
    // Keys each answer by the script line number that follows its "ok " or "err " tag. The rest of
    // the line after that number is parsed as JSON.
    std::map<int, Answer> answers;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const bool ok = line.starts_with("ok ");
        // Lines without either tag are skipped. This includes any probe output that is not an
        // answer, such as commands that give no reply.
        if (!ok && !line.starts_with("err ")) continue;
        const auto number_start = line.find(' ') + 1;
        const auto space = line.find(' ', number_start);
        // If a line number repeats, the later answer replaces the earlier one. Text after the
        // number that is not valid JSON makes json::parse throw, which fails the test.
        answers[std::stoi(line.substr(number_start, space - number_start))] = {ok, json::parse(line.substr(space + 1))};
    }
    return answers;
}

// The milligauss value of one count, used to turn the fitted bias into whole counts the way the
// save is expected to. For example, a bias of about 124.2 mG gives 124.2 / 0.0610 ≈ 2035 counts.
constexpr double mg_per_count = 0.06103515625;

// The progress expected right after calibrate_start: no readings, no side reached, and no fit yet.
const char* start_reply =
    R"({"readings":0,"wanted":60,"sides":[false,false,false,false,false,false],)"
    R"("side_names":["Nose","Tail","Left edge","Right edge","Back","Front"],"fit":null,"ready":false,)"
    R"("missing":"Keep turning the board: 0 of 60 readings so far."})";

TEST(CalibrationThroughTheProbe, TurnTheSimulatedBoardUntilReadyThenSave) {
    constexpr int polls = 250;
    std::string script = "connect {\"port\":\"sim\"}\ncalibrate_start\n";
    const int first_poll_line = 4;  // each poll is "sleep 100" then "live"
    for (int i = 0; i < polls; ++i) script += "sleep 100\nlive\n";
    const int save_line = 3 + 2 * polls;
    script += "calibrate_save\nports\nlive\n";

    test::TempDir documents;
    const std::string output = test::run_probe(documents.path(), script, "--manual-clock");
    auto answers = answers_by_line(output);
    // The script has 2*polls + 5 lines but only polls + 5 answers are expected. Each `sleep` gives
    // no answer, and every other command gives exactly one.
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(polls + 5)) << output;

    ASSERT_TRUE(answers[1].ok) << answers[1].value;
    ASSERT_TRUE(answers[2].ok) << answers[2].value;
    // nlohmann::json keeps object members sorted by key, so comparing the two dumps checks the
    // content regardless of member order.
    EXPECT_EQ(answers[2].value.dump(), json::parse(start_reply).dump());

    // The readings grow as the board sweeps the sphere, until the fit is ready.
    std::uint64_t last_count = 0;
    int first_ready = -1;
    json last_progress;
    for (int i = 0; i < polls; ++i) {
        // Only the `live` line of each poll is read; its `sleep` line has no answer.
        const Answer& poll = answers[first_poll_line + 2 * i];
        ASSERT_TRUE(poll.ok) << poll.value;
        const json& progress = poll.value["calibrating"];
        ASSERT_TRUE(progress.is_object()) << poll.value;
        EXPECT_EQ(poll.value["status"]["jumper"], false);
        const auto count = progress["readings"].get<std::uint64_t>();
        // The reading count may stall between polls but must never drop.
        EXPECT_GE(count, last_count);
        last_count = count;
        if (first_ready < 0 && progress["ready"] == true) first_ready = i;
        last_progress = progress;
    }
    ASSERT_GE(first_ready, 0) << "never ready; last progress " << last_progress;
    EXPECT_GT(first_ready, 20);  // the board had to be turned for a while first
    EXPECT_EQ(last_progress["ready"], true);
    EXPECT_EQ(last_progress["missing"], "");
    // A ready fit needs at least 60 readings.
    EXPECT_GE(last_count, 60u);

    // The save fits the same readings as the last poll and sends its bias rounded to counts.
    const Answer& save = answers[save_line];
    ASSERT_TRUE(save.ok) << save.value;
    const json& fit = last_progress["fit"];
    std::vector<std::int32_t> counts;
    for (int axis = 0; axis < 3; ++axis)
        counts.push_back(static_cast<std::int32_t>(std::round(fit["bias_mg"][axis].get<double>() / mg_per_count)));
    EXPECT_EQ(save.value["calibration"], json({{"set", true}, {"bias", counts}}));
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(save.value["bias_mg"][axis].get<double>(), counts[axis] * mg_per_count);
    // Field and scatter are not rounded and must equal the last poll's fit bit for bit. No `sleep`
    // separates that poll from the save, so both see the same readings.
    EXPECT_EQ(save.value["field_mg"].get<double>(), fit["field_mg"].get<double>());
    EXPECT_EQ(save.value["scatter_mg"].get<double>(), fit["scatter_mg"].get<double>());
    EXPECT_EQ(save.value["readings"], last_count);
    // The simulated board's own magnetometer offset is 2035, 9922, -118 counts.
    EXPECT_NEAR(counts[0], 2035, 4);
    EXPECT_NEAR(counts[1], 9922, 4);
    EXPECT_NEAR(counts[2], -118, 4);
    // The simulated board's field must fit between 505 and 515 mG.
    EXPECT_GT(save.value["field_mg"].get<double>(), 505);
    EXPECT_LT(save.value["field_mg"].get<double>(), 515);

    // The port list shows the echoed calibration; the run is over.
    const Answer& ports = answers[save_line + 1];
    ASSERT_TRUE(ports.ok);
    // After the save, the connected board's listing shows the same calibration block the save
    // returned.
    EXPECT_EQ(ports.value["connected"]["calibration"], save.value["calibration"]);
    const Answer& after = answers[save_line + 2];
    ASSERT_TRUE(after.ok);
    // A successful save ends the run, so `live` no longer shows progress.
    EXPECT_TRUE(after.value["calibrating"].is_null());
}

TEST(CalibrationThroughTheProbe, TooFewReadingsThenCancel) {
    test::TempDir documents;
    const std::string output = test::run_probe(documents.path(),
                                               "connect {\"port\":\"sim\"}\n"  // 1
                                               "calibrate_save\n"              // 2
                                               "calibrate_start\n"             // 3
                                               "sleep 100\n"                   // 4
                                               "live\n"                        // 5
                                               "calibrate_save\n"              // 6
                                               "calibrate_cancel\n"            // 7
                                               "live\n"                        // 8
                                               "calibrate_save\n"              // 9
                                               "disconnect\n"                  // 10
                                               "calibrate_cancel\n"            // 11
                                               "calibrate_start\n",            // 12
                                               "--manual-clock");
    auto answers = answers_by_line(output);
    ASSERT_TRUE(answers[1].ok) << output;
    // A save with no run in progress is refused, and nothing else is needed first.
    EXPECT_FALSE(answers[2].ok);
    EXPECT_EQ(answers[2].value, "No calibration is running.");
    ASSERT_TRUE(answers[3].ok) << output;
    ASSERT_TRUE(answers[5].ok) << output;
    const auto collected = answers[5].value["calibrating"]["readings"].get<std::uint64_t>();
    // One 100-step sleep gathers fewer than the 60 readings needed.
    EXPECT_LT(collected, 60u);
    EXPECT_FALSE(answers[6].ok);
    // A save that is too early is refused with the progress's own missing text, including the
    // current count.
    EXPECT_EQ(answers[6].value,
              "Keep turning the board: " + std::to_string(collected) + " of 60 readings so far.");
    EXPECT_TRUE(answers[7].ok);
    // A cancel answers with null, not with an object.
    EXPECT_TRUE(answers[7].value.is_null());
    ASSERT_TRUE(answers[8].ok);
    EXPECT_TRUE(answers[8].value["calibrating"].is_null());
    EXPECT_EQ(answers[9].value, "No calibration is running.");
    EXPECT_TRUE(answers[10].ok);
    // A cancel after disconnect also succeeds with null, so cancelling with nothing running is not
    // an error.
    EXPECT_TRUE(answers[11].ok);
    EXPECT_TRUE(answers[11].value.is_null());
    // A start needs a connected board. This check applies once the board is gone.
    EXPECT_FALSE(answers[12].ok);
    EXPECT_EQ(answers[12].value, "No board is connected.");
}

TEST(CalibrationThroughTheProbe, StartWithTheJumperFittedOnASerialBoard) {
    test::PtyBoard board;
    // The pseudo-terminal board answers only ID, CAL and STATUS. arm=1 in STATUS is the jumper
    // being fitted, which the page shows as "Armed".
    board.answer_with([](const std::string& line) -> std::string {
        if (line == "ID") return "ID ZEP-FW rev=B fw=0.3.0 proto=2 serial=PTY1\n";
        if (line == "CAL") return "CAL set=1 x=100 y=200 z=300\n";
        if (line == "STATUS")
            return "state=2 bat=7900 cap=11600 cont=11500 arm=1 mx=2000 my=-300 mz=7500 mag=1 fault=0 t=1000 "
                   "log=5/262144 logok=1 cal=1\n";
        // Any other command gets an error line, so an unexpected query would show up in received()
        // as well.
        return "ERR unknown\n";
    });
    test::TempDir documents;
    const std::string output = test::run_probe(
        documents.path(), "connect {\"port\":\"" + board.port() + "\"}\ncalibrate_start\nlive\ncalibrate_save\n");
    auto answers = answers_by_line(output);
    ASSERT_TRUE(answers[1].ok) << output;
    EXPECT_FALSE(answers[2].ok);
    // A start is refused while the jumper is fitted, and no run begins (the live answer shows
    // calibrating as null).
    EXPECT_EQ(answers[2].value,
              "Take the ARM jumper out first. A board is calibrated in the hand, with its output disabled.");
    ASSERT_TRUE(answers[3].ok) << output;
    EXPECT_EQ(answers[3].value["state_label"], "Armed");
    EXPECT_TRUE(answers[3].value["calibrating"].is_null());
    EXPECT_EQ(answers[4].value, "No calibration is running.");
    // Pins both the order and the count of commands for the whole run. Any extra query from
    // connect, the refused start, live or the refused save fails here.
    EXPECT_EQ(board.received(), (std::vector<std::string>{"ID", "CAL", "STATUS", "STATUS"}));
}

}  // namespace
}  // namespace skyvane
