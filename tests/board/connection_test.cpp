#include "board/connection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "board/board_test_support.hpp"
#include "board/ports.hpp"
#include "board/serial_link.hpp"
#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedLink;

const std::string sim_ident = "ID ZEP-FW rev=B fw=0.3.0 proto=2 serial=51A0B0A2D00C0FFE";
const std::string ident_json_p2 =
    R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2},)"
    R"("serial":"51A0B0A2D00C0FFE"})";

std::vector<std::string> strays(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back("boot message " + std::to_string(i));
    return lines;
}

std::vector<std::string> then(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

// ---------- the identity handshake ----------

TEST(IdentityHandshake, OutcomesByReply) {
    struct Case {
        const char* name;
        std::vector<std::string> id_answer;
        std::vector<std::string> cal_answer;
        std::string outcome;  // the summary's JSON, or the error text
        std::vector<std::string> sent;
    };
    const std::vector<std::string> id_cal{"ID", "CAL"};
    const std::vector<std::string> id_only{"ID"};
    const std::string silent =
        "The board did not answer when asked what it is. Check the cable, then disconnect and connect again.";
    const Case cases[] = {
        {"simulated board",
         {sim_ident},
         {"CAL set=1 x=2035 y=9922 z=-118"},
         R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":{"set":true,"bias":[2035,9922,-118]}})",
         id_cal},
        {"no serial",
         {"ID ZEP-FW rev=B fw=0.3.0 proto=2"},
         {"CAL set=0 x=0 y=0 z=0"},
         R"({"port":"p","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},)"
         R"("protocol":2},"serial":""},"note":null,"calibration":{"set":false,"bias":[0,0,0]}})",
         id_cal},
        {"protocol 1 is not asked CAL",
         {"ID ZEP-FW rev=A fw=0.1.4 proto=1 serial=7"},
         {"CAL set=1 x=1 y=1 z=1"},
         R"({"port":"p","ident":{"firmware":{"hardware_rev":"A","version":{"major":0,"minor":1,"patch":4},)"
         R"("protocol":1},"serial":"7"},"note":null,"calibration":null})",
         id_only},
        {"unreadable CAL", {sim_ident}, {"CAL set=1 x=1"}, R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"CAL refused", {sim_ident}, {"ERR unknown"}, R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"CAL silent", {sim_ident}, {}, R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"protocol 3",
         {"ID ZEP-FW rev=C fw=1.4.2 proto=3 serial=X"},
         {"CAL set=1 x=-1 y=-2 z=-3"},
         R"({"port":"p","ident":{"firmware":{"hardware_rev":"C","version":{"major":1,"minor":4,"patch":2},)"
         R"("protocol":3},"serial":"X"},"note":"This board's firmware (1.4.2) is newer than this copy of Skyvane )"
         R"(understands. Update Skyvane.","calibration":{"set":true,"bias":[-1,-2,-3]}})",
         id_cal},
        {"reply after 63 other lines", then(strays(63), sim_ident), {"CAL set=0 x=0 y=0 z=0"},
         R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":{"set":false,"bias":[0,0,0]}})", id_cal},
        {"reply after 64 other lines", then(strays(64), sim_ident), {},
         "The board did not answer when asked what it is in a way this program understands.", id_only},
        {"lines shorter than three characters are others", {"ID", "I", "", sim_ident}, {},
         R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"silent", {}, {}, silent, id_only},
        {"error reply", {"ERR armed"}, {}, "Take the ARM jumper out first. The board refuses this while the jumper is fitted.", id_only},
        {"error word", {"ERRor 5"}, {}, "The board answered: ERRor 5", id_only},
        {"not a ZEP board", {"ID OTHER-FW 1.0"}, {}, "That is not a ZEP board: it answered \"ID OTHER-FW 1.0\".", id_only},
        {"identity without protocol", {"ID ZEP-FW rev=B fw=0.3.0 serial=1"}, {},
         "That is not a ZEP board: it answered \"ID ZEP-FW rev=B fw=0.3.0 serial=1\".", id_only},
    };
    for (const auto& c : cases) {
        auto state = std::make_shared<ScriptedLink::State>();
        state->answers["ID"] = c.id_answer;
        state->answers["CAL"] = c.cal_answer;
        auto opened = identify_board("p", std::make_unique<ScriptedLink>(state));
        EXPECT_EQ(opened.ok() ? connection_summary_json(connection_summary(**opened)) : opened.error(), c.outcome)
            << c.name;
        EXPECT_EQ(state->sent, c.sent) << c.name;
        EXPECT_EQ(state->released, !opened.ok()) << c.name << ": the link is released exactly on failure";
        if (opened.ok()) {
            EXPECT_EQ((*opened)->port, "p");
            EXPECT_FALSE((*opened)->calibration_run.has_value());
        }
    }
}

TEST(IdentityHandshake, LinkFailuresEndTheAttempt) {
    const std::string gone = "The board did not answer: /dev/ttyACM0 stopped working (x). It may have been unplugged.";
    for (bool on_send : {true, false}) {
        auto state = std::make_shared<ScriptedLink::State>();
        state->answers["ID"] = {sim_ident};
        (on_send ? state->send_error : state->read_error) = gone;
        auto opened = identify_board("/dev/ttyACM0", std::make_unique<ScriptedLink>(state));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), gone);
        EXPECT_TRUE(state->released);
    }
}

TEST(IdentityHandshake, StaleLinesAreDrainedFirst) {
    auto state = std::make_shared<ScriptedLink::State>();
    state->waiting = {"ID ZEP-FW rev=Z fw=9.9.9 proto=1 serial=stale", "noise"};
    state->answers["ID"] = {sim_ident};
    state->answers["CAL"] = {"CAL set=0 x=0 y=0 z=0"};
    auto opened = identify_board("p", std::make_unique<ScriptedLink>(state));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ((*opened)->ident.serial, "51A0B0A2D00C0FFE");
}

// ---------- the connection slot and the commands ----------

std::unique_ptr<BoardConnection> scripted_connection(const std::string& port,
                                                     const std::shared_ptr<ScriptedLink::State>& state) {
    auto connection = std::make_unique<BoardConnection>();
    connection->port = port;
    connection->ident = Ident{Firmware{"B", {0, 3, 0}, 2}, "S1"};
    connection->link = std::make_unique<ScriptedLink>(state);
    return connection;
}

TEST(ConnectCommand, AFailedConnectLeavesNoBoardConnected) {
    auto svc = make_service("/nonexistent", std::nullopt);
    auto old_link = std::make_shared<ScriptedLink::State>();
    svc->connection.connection = scripted_connection("/dev/ttyACM0", old_link);

    for (const char* port : {"/dev/nonexistent", "SIM", "sim "}) {
        const Reply reply = connect_body(*svc, port);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "Could not open " + std::string(port) +
                                     ": No such file or directory (os error 2). Another program may have it open.");
        EXPECT_EQ(svc->connection.connection, nullptr);
    }
    EXPECT_TRUE(old_link->released);
    EXPECT_TRUE(old_link->sent.empty()) << "nothing is said to a board that is let go";
}

TEST(DisconnectCommand, AnswersNullWithOrWithoutABoard) {
    auto svc = make_service("/nonexistent", std::nullopt);
    EXPECT_EQ(*disconnect_body(*svc), "null");
    auto link = std::make_shared<ScriptedLink::State>();
    svc->connection.connection = scripted_connection("p", link);
    svc->connection.connection->calibration_run = CalibrationRun{{{1.0, 2.0, 3.0}}, {4, 5, 6}};
    EXPECT_EQ(*disconnect_body(*svc), "null");
    EXPECT_EQ(svc->connection.connection, nullptr);
    EXPECT_TRUE(link->released);
    EXPECT_EQ(*disconnect_body(*svc), "null");
}

TEST(BoardCommandShape, ClosesTheConnectionOnlyWhenTheBoardStoppedAnswering) {
    auto svc = make_service("/nonexistent", std::nullopt);
    auto run = [&](Result<int> outcome) {
        return with_connected_board(*svc, [&](BoardConnection&) { return outcome; });
    };
    EXPECT_EQ(run(1).error(), "No board is connected.");

    auto link = std::make_shared<ScriptedLink::State>();
    svc->connection.connection = scripted_connection("p", link);
    EXPECT_EQ(*run(7), 7);
    EXPECT_EQ(run(fail(map_error_reply("ERR armed"))).error().substr(0, 8), "Take the");
    EXPECT_EQ(run(fail("The simulated board is gone.")).error(), "The simulated board is gone.");
    ASSERT_NE(svc->connection.connection, nullptr);
    EXPECT_EQ(run(fail(no_answer_text(asked_status))).error(), no_answer_text(asked_status));
    EXPECT_EQ(svc->connection.connection, nullptr);
    EXPECT_TRUE(link->released);
}

// ---------- the simulated board ----------

TEST(ConnectToSimulator, TwiceInARowReachesTheSameBoard) {
    auto svc = make_service("/nonexistent", std::nullopt, std::make_shared<ManualClock>());
    const std::string summary = R"({"port":"sim","ident":)" + ident_json_p2 +
                                R"(,"note":null,"calibration":{"set":true,"bias":[2035,9922,-118]}})";
    EXPECT_EQ(*connect_body(*svc, "sim"), summary);
    SimBoard* board = svc->simulator->board.get();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(*connect_body(*svc, "sim"), summary);
    EXPECT_EQ(svc->simulator->board.get(), board) << "the simulated board outlives its connections";
    EXPECT_EQ(*disconnect_body(*svc), "null");
    EXPECT_NE(svc->simulator->board, nullptr);
}

TEST(ConnectToSimulator, ClosingARunningCalibrationStopsTheHandTurning) {
    auto svc = make_service("/nonexistent", std::nullopt, std::make_shared<ManualClock>());
    ASSERT_TRUE(connect_body(*svc, "sim").ok());
    sim_calibration_motion(*svc->simulator, true);
    svc->connection.connection->calibration_run = CalibrationRun{};
    ASSERT_TRUE(svc->simulator->board->hand_turn);
    EXPECT_EQ(*disconnect_body(*svc), "null");
    EXPECT_FALSE(svc->simulator->board->hand_turn);

    // Without a run the motion is left alone (the calibration commands own it then).
    ASSERT_TRUE(connect_body(*svc, "sim").ok());
    sim_calibration_motion(*svc->simulator, true);
    EXPECT_EQ(*disconnect_body(*svc), "null");
    EXPECT_TRUE(svc->simulator->board->hand_turn);
}

TEST(ConnectToSimulator, ABoardInItsBootLoaderDoesNotAnswer) {
    auto svc = make_service("/nonexistent", std::nullopt, std::make_shared<ManualClock>());
    ASSERT_TRUE(connect_body(*svc, "sim").ok());
    {
        std::lock_guard lock(svc->simulator->mutex);
        svc->simulator->board->in_bootloader = true;
    }
    const Reply reply = connect_body(*svc, "sim");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(),
              "The board did not answer when asked what it is. Check the cable, then disconnect and connect again.");
    EXPECT_EQ(svc->connection.connection, nullptr);
    const Reply ports = ports_body(*svc);
    EXPECT_TRUE(ports->ends_with(R"(,"bootloader":["sim:"],"connected":null})")) << *ports;
}

// ---------- a board on a pseudo-terminal ----------

std::string answer_as_board(const std::string& line) {
    if (line == "ID") return "\r\nZEP bootloader v2\r\nID ZEP-FW rev=B fw=0.3.1 proto=2 serial=PTY01\r\n";
    if (line == "CAL") return "CAL set=1 x=10 y=-20 z=30\r\n";
    if (line == "STATUS") return "state=0 bat=8000 cap=0 cont=0 arm=0 cal=1\r\n";
    return "ERR unknown\r\n";
}

TEST(ConnectOverSerial, ConnectsReconnectsAndShowsInThePortList) {
    test::PtyBoard board;
    board.answer_with(answer_as_board);
    auto svc = make_service("/nonexistent", std::nullopt);
    const std::string summary = R"({"port":")" + board.port() +
                                R"(","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,)"
                                R"("patch":1},"protocol":2},"serial":"PTY01"},"note":null,)"
                                R"("calibration":{"set":true,"bias":[10,-20,30]}})";
    const Reply first = connect_body(*svc, board.port());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, summary);

    // The same port again: closed, opened again (its exclusive use released first), asked again.
    const Reply second = connect_body(*svc, board.port());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, summary);
    EXPECT_EQ(board.received(), (std::vector<std::string>{"ID", "CAL", "ID", "CAL"}));

    const Reply ports = ports_body(*svc);
    ASSERT_TRUE(ports.ok());
    EXPECT_TRUE(ports->ends_with(R"("bootloader":[],"connected":)" + summary + "}")) << *ports;

    const auto status = with_connected_board(*svc, [](BoardConnection& c) { return ask_status(*c.link); });
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->calibrated, std::optional<bool>(true));
    EXPECT_EQ(*disconnect_body(*svc), "null");
    EXPECT_TRUE(open_board_port(board.port()).ok()) << "disconnect let go of the port";
}

TEST(ConnectOverSerial, UnpluggedDuringAnExchangeClosesTheConnection) {
    test::PtyBoard board;
    board.answer_with([&](const std::string& line) {
        if (line == "STATUS") {
            board.unplug();
            return std::string();
        }
        return answer_as_board(line);
    });
    auto svc = make_service("/nonexistent", std::nullopt);
    ASSERT_TRUE(connect_body(*svc, board.port()).ok());
    const auto started = std::chrono::steady_clock::now();
    const auto status = with_connected_board(*svc, [](BoardConnection& c) { return ask_status(*c.link); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "The board did not answer: " + board.port() +
                                  " stopped working (Input/output error (os error 5)). It may have been unplugged.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(svc->connection.connection, nullptr);
    EXPECT_EQ(with_connected_board(*svc, [](BoardConnection& c) { return ask_status(*c.link); }).error(),
              "No board is connected.");
}

TEST(ConnectOverSerial, ABoardUnpluggedDuringTheHandshakeIsNotConnected) {
    test::PtyBoard board;
    board.answer_with([&](const std::string&) {
        board.unplug();
        return std::string();
    });
    auto svc = make_service("/nonexistent", std::nullopt);
    const Reply reply = connect_body(*svc, board.port());
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with("The board did not answer: " + board.port() + " stopped working ("))
        << reply.error();
    EXPECT_EQ(svc->connection.connection, nullptr);
}

// ---------- through the command layer ----------

TEST(ConnectionCommands, ThroughTheProbe) {
    test::TempDir docs;
    const std::string out = test::run_probe(
        docs.path(), "disconnect\nconnect {\"port\":\"/dev/nonexistent\"}\nconnect {\"port\":7}\nconnect {}\nports\n");
    const std::string expected_start =
        "ok 1 null\n"
        "err 2 \"Could not open /dev/nonexistent: No such file or directory (os error 2). Another program may have "
        "it open.\"\n"
        "err 3 \"invalid args `port` for command `connect`: invalid type: integer `7`, expected a string\"\n"
        "err 4 \"invalid args `port` for command `connect`: command connect missing required key port\"\n"
        "ok 5 {\"ports\":[";
    EXPECT_TRUE(out.starts_with(expected_start)) << out;
    EXPECT_TRUE(out.ends_with(
        "{\"name\":\"sim\",\"label\":\"Simulated board (no hardware needed)\",\"likely\":false}],"
        "\"bootloader\":[],\"connected\":null}\n"))
        << out;
}

}  // namespace
}  // namespace skyvane
