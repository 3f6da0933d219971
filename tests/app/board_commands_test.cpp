/*
 * Tests the board connection commands against three kinds of board: a scripted link placed
 * straight into the service's connection slot, the simulated board reached through the port name
 * "sim", and a pseudo-terminal that answers like firmware. Each test builds its own service with
 * make_service, calls connect_body, disconnect_body, ports_body or with_connected_board, then
 * checks the reply text and whether svc->connection.connection is still set. The rule under test
 * is that a connection is closed on a failed connect, on disconnect, or when the board stops
 * answering, and kept when the board only refuses. The last tests check the ports reply JSON and
 * the command layer as the probe sees it.
 */
#include "app/board_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"
#include "app/service.hpp"
#include "board/ports.hpp"
#include "board/serial_link.hpp"
#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedLink;
using test::ScriptState;

// The simulated board's identity as the connect reply shows it.
const std::string sim_ident_json =
    R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2},)"
    R"("serial":"51A0B0A2D00C0FFE"})";

// Builds a USB port record for label_ports; the JSON test shows that the optional text, the port's
// own description, is not copied into the label.
SerialPortRecord usb(std::string name, std::uint16_t vendor, std::uint16_t product,
                     std::optional<std::string> text = std::nullopt) {
    return SerialPortRecord{std::move(name), SerialPortRecord::Kind::usb, vendor, product, std::move(text)};
}

// ---------- the connection slot and the commands ----------

std::unique_ptr<BoardConnection> scripted_connection(const std::string& port,
                                                     const std::shared_ptr<ScriptState>& state) {
    // Builds an open connection around a scripted link and skips the ID and CAL handshake, so a
    // test can watch what the link is sent and whether it is released.
    auto connection = std::make_unique<BoardConnection>();
    connection->port = port;
    connection->ident = Ident{Firmware{"B", {0, 3, 0}, 2}, "S1"};
    connection->link = std::make_unique<ScriptedLink>(state);
    return connection;
}

TEST(ConnectCommand, AFailedConnectLeavesNoBoardConnected) {
    auto svc = make_service("/nonexistent", std::nullopt);
    auto old_link = std::make_shared<ScriptState>();
    // The old connection is put in place first to show that a connect attempt lets go of it even
    // when the new port cannot be opened.
    svc->connection.connection = scripted_connection("/dev/ttyACM0", old_link);

    // Upper case or a trailing space does not reach the simulator; such names are opened as device
    // paths and fail like any other missing file.
    for (const char* port : {"/dev/nonexistent", "SIM", "sim "}) {
        const Reply reply = connect_body(*svc, port);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "Could not open " + std::string(port) +
                                     ": No such file or directory (os error 2). Another program may have it open.");
        EXPECT_EQ(svc->connection.connection, nullptr);
    }
    // The first failed attempt releases the old link; the later attempts find the slot already
    // empty.
    EXPECT_TRUE(old_link->released);
    EXPECT_TRUE(old_link->sent.empty()) << "nothing is said to a board that is let go";
}

TEST(DisconnectCommand, AnswersNullWithOrWithoutABoard) {
    auto svc = make_service("/nonexistent", std::nullopt);
    // Disconnect answers the JSON null on an empty slot, on a slot holding a calibration run, and
    // again after that.
    EXPECT_EQ(*disconnect_body(*svc), "null");
    auto link = std::make_shared<ScriptState>();
    svc->connection.connection = scripted_connection("p", link);
    // An open calibration run does not keep disconnect from closing the connection.
    svc->connection.connection->calibration_run = CalibrationRun{{{1.0, 2.0, 3.0}}, {4, 5, 6}};
    EXPECT_EQ(*disconnect_body(*svc), "null");
    EXPECT_EQ(svc->connection.connection, nullptr);
    EXPECT_TRUE(link->released);
    EXPECT_EQ(*disconnect_body(*svc), "null");
}

TEST(BoardCommandShape, ClosesTheConnectionOnlyWhenTheBoardStoppedAnswering) {
    auto svc = make_service("/nonexistent", std::nullopt);
    // with_connected_board hands the open connection to the lambda and returns its Result, so each
    // call below chooses the outcome and the test reads only the closing rule.
    auto run = [&](Result<int> outcome) {
        return with_connected_board(*svc, [&](BoardConnection&) { return outcome; });
    };
    // With no connection the lambda is never run and the reply is the fixed no-board text.
    EXPECT_EQ(run(1).error(), "No board is connected.");

    auto link = std::make_shared<ScriptState>();
    svc->connection.connection = scripted_connection("p", link);
    EXPECT_EQ(*run(7), 7);
    // A refusal mapped from an ERR line keeps the connection open, and so does an arbitrary
    // failure text.
    EXPECT_EQ(run(fail(map_error_reply("ERR armed"))).error().substr(0, 8), "Take the");
    EXPECT_EQ(run(fail("The simulated board is gone.")).error(), "The simulated board is gone.");
    ASSERT_NE(svc->connection.connection, nullptr);
    // Of the outcomes tried, only the no-answer text, here for a STATUS question, drops the
    // connection and releases its link.
    EXPECT_EQ(run(fail(no_answer_text(asked_status))).error(), no_answer_text(asked_status));
    EXPECT_EQ(svc->connection.connection, nullptr);
    EXPECT_TRUE(link->released);
}

// ---------- the simulated board ----------

TEST(ConnectToSimulator, TwiceInARowReachesTheSameBoard) {
    // A ManualClock is passed so the simulator's time moves only when a test advances it.
    auto svc = make_service("/nonexistent", std::nullopt, std::make_shared<ManualClock>());
    // The simulated board has a stored bias, so the summary carries calibration set to true; note
    // stays null for this firmware.
    const std::string summary = R"({"port":"sim","ident":)" + sim_ident_json +
                                R"(,"note":null,"calibration":{"set":true,"bias":[2035,9922,-118]}})";
    EXPECT_EQ(*connect_body(*svc, "sim"), summary);
    // The raw pointer is kept to prove that the second connect reuses the same SimBoard object.
    SimBoard* board = svc->simulator->board.get();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(*connect_body(*svc, "sim"), summary);
    EXPECT_EQ(svc->simulator->board.get(), board) << "the simulated board outlives its connections";
    EXPECT_EQ(*disconnect_body(*svc), "null");
    // Disconnect drops the connection but leaves the simulator's board in place.
    EXPECT_NE(svc->simulator->board, nullptr);
}

TEST(ConnectToSimulator, ClosingARunningCalibrationStopsTheHandTurning) {
    auto svc = make_service("/nonexistent", std::nullopt, std::make_shared<ManualClock>());
    ASSERT_TRUE(connect_body(*svc, "sim").ok());
    // Starting the motion directly and then adding an empty run stands in for calibrate_start, so
    // disconnect finds an open run.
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
        // The board is shared with the simulator's own code, so its flag is changed under the
        // simulator's mutex.
        std::lock_guard lock(svc->simulator->mutex);
        svc->simulator->board->in_bootloader = true;
    }
    // Reconnecting while the board is in its boot loader fails at the ID question, and the earlier
    // connection is already gone.
    const Reply reply = connect_body(*svc, "sim");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(),
              "The board did not answer when asked what it is. Check the cable, then disconnect and connect again.");
    EXPECT_EQ(svc->connection.connection, nullptr);
    const Reply ports = ports_body(*svc);
    // While the board is in its boot loader, the port list shows its boot drive as "sim:" and no
    // connection.
    EXPECT_TRUE(ports->ends_with(R"(,"bootloader":["sim:"],"connected":null})")) << *ports;
}

// ---------- a board on a pseudo-terminal ----------

std::string answer_as_board(const std::string& line) {
    // The ID reply comes after an empty line and a boot-loader banner, so the handshake must skip
    // lines that are not the ID answer.
    if (line == "ID") return "\r\nZEP bootloader v2\r\nID ZEP-FW rev=B fw=0.3.1 proto=2 serial=PTY01\r\n";
    if (line == "CAL") return "CAL set=1 x=10 y=-20 z=30\r\n";
    if (line == "STATUS") return "state=0 bat=8000 cap=0 cont=0 arm=0 cal=1\r\n";
    return "ERR unknown\r\n";
}

TEST(ConnectOverSerial, ConnectsReconnectsAndShowsInThePortList) {
    // PtyBoard supplies a real serial device path, so open_board_port and the serial link run end
    // to end.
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
    // Each connect sends ID and then CAL, so the second connect ran the full handshake again.
    EXPECT_EQ(board.received(), (std::vector<std::string>{"ID", "CAL", "ID", "CAL"}));

    const Reply ports = ports_body(*svc);
    ASSERT_TRUE(ports.ok());
    // The connected entry in the port list is the same summary text that connect returned.
    EXPECT_TRUE(ports->ends_with(R"("bootloader":[],"connected":)" + summary + "}")) << *ports;

    // The STATUS line from answer_as_board carries cal=1, which ask_status turns into calibrated
    // true.
    const auto status = with_connected_board(*svc, [](BoardConnection& c) { return ask_status(*c.link); });
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->calibrated, std::optional<bool>(true));
    EXPECT_EQ(*disconnect_body(*svc), "null");
    // Opening the port again succeeds here only because the closed link gave up its exclusive use.
    EXPECT_TRUE(open_board_port(board.port()).ok()) << "disconnect let go of the port";
}

TEST(ConnectOverSerial, UnpluggedDuringAnExchangeClosesTheConnection) {
    test::PtyBoard board;
    // Unplugging inside the answer callback makes the device fail while ask_status waits for its
    // reply.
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
    // The I/O error ends the wait at once; a read that sat out reply_timeout would fail this
    // check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, reply_timeout) << "the reply time-out was waited out";
    EXPECT_EQ(svc->connection.connection, nullptr);
    EXPECT_EQ(with_connected_board(*svc, [](BoardConnection& c) { return ask_status(*c.link); }).error(),
              "No board is connected.");
}

TEST(ConnectOverSerial, ABoardUnpluggedDuringTheHandshakeIsNotConnected) {
    test::PtyBoard board;
    // Every incoming line unplugs the device, so the handshake fails on its first question and
    // nothing stays connected.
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
    // The probe runs one command per line and numbers the replies from 1, which is why the
    // expected text runs from ok 1 to ok 5.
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
    // The simulator is the last entry in the port list even when no hardware is found.
    EXPECT_TRUE(out.ends_with(
        "{\"name\":\"sim\",\"label\":\"Simulated board (no hardware needed)\",\"likely\":false}],"
        "\"bootloader\":[],\"connected\":null}\n"))
        << out;
}

// ---------- the ports reply ----------

TEST(PortsReply, JsonForm) {
    PortsReply reply;
    // This vendor and product pair is labelled as a board and marked likely; the port's text,
    // quotes included, never reaches the JSON.
    reply.ports = label_ports({usb("COM10", 0x2E8A, 0x000A, "a \"quoted\" name")});
    EXPECT_EQ(ports_reply_json(reply),
              R"J({"ports":[{"name":"COM10","label":"COM10 (ZEP board)","likely":true},)J"
              R"J({"name":"sim","label":"Simulated board (no hardware needed)","likely":false}],)J"
              R"J("bootloader":[],"connected":null})J");

    reply.ports = label_ports({});
    // Boot drive paths are written as JSON strings, so the backslash in "E:\" comes out doubled.
    reply.bootloader = {"/media/pilot/RPI-RP2", "E:\\", "sim:"};
    // With no note the field is null, and a calibration with set false still writes its zero bias.
    reply.connected = ConnectionSummary{"sim", Ident{Firmware{"B", {0, 3, 0}, 2}, "51A0B0A2D00C0FFE"}, std::nullopt,
                                        StoredCalibration{false, {0, 0, 0}}};
    EXPECT_EQ(ports_reply_json(reply),
              R"J({"ports":[{"name":"sim","label":"Simulated board (no hardware needed)","likely":false}],)J"
              R"J("bootloader":["/media/pilot/RPI-RP2","E:\\","sim:"],)J"
              R"J("connected":{"port":"sim","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,)J"
              R"J("patch":0},"protocol":2},"serial":"51A0B0A2D00C0FFE"},"note":null,)J"
              R"J("calibration":{"set":false,"bias":[0,0,0]}}})J");
}

TEST(PortsReply, BootDrivePathsAsText) {
    // The second path holds a byte that is not valid UTF-8; bootloader_paths replaces it with the
    // encoded replacement character instead of failing, so the text stays valid.
    const std::vector<BootDrive> drives = {{"/media/pilot/RPI-RP2", true}, {"/media/b\xe9" "ad", true}, {"sim:", false}};
    EXPECT_EQ(bootloader_paths(drives),
              (std::vector<std::string>{"/media/pilot/RPI-RP2", "/media/b\xEF\xBF\xBD" "ad", "sim:"}));
}

TEST(PortsCommand, CopiesTheOpenConnectionsSummary) {
    auto svc = make_service("/nonexistent", std::nullopt);
    const Reply none = ports_body(*svc);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->ends_with(R"(,"connected":null})")) << *none;

    auto state = std::make_shared<test::ScriptState>();
    auto connection = std::make_unique<BoardConnection>();
    connection->port = "/dev/ttyACM0";
    // Protocol 3 is above what this program understands, so the summary gains a note naming
    // firmware 0.3.0; calibration is null because this connection never read one.
    connection->ident = Ident{Firmware{"B", {0, 3, 0}, 3}, "S"};
    connection->link = std::make_unique<test::ScriptedLink>(state);
    svc->connection.connection = std::move(connection);
    const Reply some = ports_body(*svc);
    ASSERT_TRUE(some.ok());
    EXPECT_TRUE(some->ends_with(
        R"(,"connected":{"port":"/dev/ttyACM0","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,)"
        R"("minor":3,"patch":0},"protocol":3},"serial":"S"},"note":"This board's firmware (0.3.0) is newer than )"
        R"(this copy of Skyvane understands. Update Skyvane.","calibration":null}})"))
        << *some;
    // ports builds its summary from the stored connection fields, so the scripted link sees no
    // writes and no reads.
    EXPECT_TRUE(state->sent.empty()) << "ports never talks to the board";
    EXPECT_EQ(state->reads, 0);
}

}  // namespace
}  // namespace skyvane
