/*
 * Opens, describes and ends the single board connection held in the connection slot.
 * connect_board, under the slot's lock, ends any old connection first. open_connection then picks
 * the simulated link or a serial port, and identify_board runs the ID handshake; only a fully
 * built connection is stored. close_connection empties the slot before tearing the connection
 * down, and connection_summary copies what the page shows.
 */
#include "board/connection.hpp"

#include <mutex>

#include "core/text.hpp"
#include "board/protocol.hpp"
#include "board/serial_link.hpp"
#include "board/sim_link.hpp"

namespace skyvane {

namespace {

std::string too_new_note(const Version& version) {
    return "This board's firmware (" + version_text(version) +
           ") is newer than this copy of Skyvane understands. Update Skyvane.";
}

}  // namespace

ConnectionSlot::ConnectionSlot() = default;
ConnectionSlot::~ConnectionSlot() = default;

Result<std::unique_ptr<BoardConnection>> identify_board(const std::string& port, std::unique_ptr<LineLink> link) {
    // On every failure the link goes with this frame, closing the port.
    auto reply = exchange(*link, "ID", reply_timeout, asked_identity, reply_starting_with("ID "));
    if (!reply) return fail(std::move(reply).take_error());

    // The first three characters, the "ID " the reply was asked to start with, are dropped before
    // parsing.
    const std::string_view identity = std::string_view(*reply).substr(3);
    const auto firmware = parse_ident_line(identity);
    if (!firmware)
        return fail("That is not a ZEP board: it answered \"" + std::string(trim_whitespace(*reply)) + "\".");

    auto connection = std::make_unique<BoardConnection>();
    connection->port = port;
    connection->ident.firmware = *firmware;
    // A reply without a serial key leaves the serial empty.
    if (const auto serial = split_key_values(identity).find("serial")) connection->ident.serial = std::string(*serial);
    if (firmware->protocol >= 2) {
        // A board that cannot report its calibration is still connected, without one.
        if (auto calibration = ask_calibration(*link)) connection->calibration = *calibration;
    }
    connection->link = std::move(link);
    return connection;
}

Result<std::unique_ptr<BoardConnection>> open_connection(BoardSlots& board, const std::string& port) {
    if (is_sim_port(port)) return identify_board(port, open_sim_link(board.simulator));
    auto link = open_board_port(port);
    if (!link) return fail(std::move(link).take_error());
    return identify_board(port, std::move(link).value());
}

ConnectionSummary connection_summary(const BoardConnection& connection) {
    ConnectionSummary summary;
    summary.port = connection.port;
    summary.ident = connection.ident;
    // Protocol 3 and above gets the update note, but the connection still opens.
    if (connection.ident.firmware.protocol >= 3) summary.note = too_new_note(connection.ident.firmware.version);
    summary.calibration = connection.calibration;
    return summary;
}

void serialize_connection_summary(JsonWriter& out, const ConnectionSummary& summary) {
    out.begin_object().member("port", summary.port).key("ident");
    serialize_ident(out, summary.ident);
    out.member("note", summary.note).key("calibration");
    if (summary.calibration)
        serialize_stored_calibration(out, *summary.calibration);
    else
        out.null();
    out.end_object();
}

std::string connection_summary_json(ConnectionSummary summary) {
    JsonWriter out(128);
    serialize_connection_summary(out, summary);
    return out.take();
}

void close_connection(BoardSlots& board) {
    // Moving the connection out first leaves the slot empty during teardown.
    std::unique_ptr<BoardConnection> connection = std::move(board.connection.connection);
    if (!connection) return;
    // An unfinished calibration run is discarded, and sim_hand_turning_on_port is called with
    // false for this port.
    if (connection->calibration_run) {
        connection->calibration_run.reset();
        sim_hand_turning_on_port(board.simulator, connection->port, false);
    }
    drop_connection(std::move(connection));
}

// The members are cleared in place; the connection itself is freed when the parameter goes out of
// scope at the end.
void drop_connection(std::unique_ptr<BoardConnection> connection) {
    if (!connection) return;
    connection->port.clear();
    connection->ident = Ident{};
    connection->link.reset();
    connection->calibration_run.reset();
}

Result<ConnectionSummary> connect_board(BoardSlots& board, const std::string& port) {
    std::lock_guard lock(board.connection.mutex);
    // The old connection is ended before the new port opens, so a failed open leaves no connection
    // at all.
    close_connection(board);
    auto opened = open_connection(board, port);
    if (!opened) return fail(std::move(opened).take_error());
    // The summary is copied out before the connection moves into the slot.
    ConnectionSummary summary = connection_summary(**opened);
    board.connection.connection = std::move(opened).value();
    return summary;
}

void disconnect_board(BoardSlots& board) {
    std::lock_guard lock(board.connection.mutex);
    close_connection(board);
}

}  // namespace skyvane
