#pragma once
// The one open board connection: opening it with the identity handshake, the page's summary
// of it, and ending it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_records.hpp"
#include "board/board_slots.hpp"
#include "board/calibration_run.hpp"
#include "board/line_link.hpp"
#include "board/protocol.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace skyvane {

struct BoardConnection {
    std::string port;  // as the caller gave it; "sim" for the simulated board
    Ident ident;
    std::unique_ptr<LineLink> link;
    // What CAL reported at connect (protocol 2 and above), renewed by calibration.
    std::optional<StoredCalibration> calibration;
    std::optional<CalibrationRun> calibration_run;
};

// The page's copy of a connection.
struct ConnectionSummary {
    std::string port;
    Ident ident;
    std::optional<std::string> note;  // set for boards of protocol 3 and above
    std::optional<StoredCalibration> calibration;
};

// Opens the port ("sim" is the simulated board; every other name a serial port) and
// identifies the board. The caller holds the connection lock; the slot is not touched.
Result<std::unique_ptr<BoardConnection>> open_connection(BoardSlots& board, const std::string& port);
// The identity handshake on a link that is already open; the link is released on failure.
Result<std::unique_ptr<BoardConnection>> identify_board(const std::string& port, std::unique_ptr<LineLink> link);

ConnectionSummary connection_summary(const BoardConnection& connection);
void serialize_connection_summary(JsonWriter& out, const ConnectionSummary& summary);
std::string connection_summary_json(ConnectionSummary summary);

// Ends the connection in the slot, if any. The caller holds the connection lock.
void close_connection(BoardSlots& board);
// Releases a connection that is no longer in the slot.
void drop_connection(std::unique_ptr<BoardConnection> connection);

inline constexpr std::string_view no_board_text = "No board is connected.";

// The shape of a board command: takes the connection lock, fails with
// "No board is connected." when there is none, runs `work` (returning a Result) on the
// connection, and closes the connection when its error text begins "The board did not answer".
template <class Work>
auto with_connected_board(BoardSlots& board, Work&& work) -> decltype(work(std::declval<BoardConnection&>())) {
    std::lock_guard lock(board.connection.mutex);
    if (!board.connection.connection) return fail(std::string(no_board_text));
    auto result = work(*board.connection.connection);
    if (!result.ok() && ends_connection(result.error())) close_connection(board);
    return result;
}

// Ends any connection and opens `port` in its place. The caller holds no lock.
Result<ConnectionSummary> connect_board(BoardSlots& board, const std::string& port);
// Ends the connection, if any. The caller holds no lock.
void disconnect_board(BoardSlots& board);

}  // namespace skyvane
