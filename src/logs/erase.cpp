/*
 * Empties the board's log with ERASE over a line link and forwards the board's progress lines to
 * the sink. erase_log runs that exchange under the connection lock.
 */
#include "logs/erase.hpp"

#include "board/connection.hpp"
#include "board/protocol.hpp"
#include "board/log_reply_lines.hpp"

namespace skyvane {

Outcome erase_over_link(LineLink& link, const ProgressSink& sink) {
    // "ERASE " lines restart the count of other lines and report their numbers; "OK" ends it.
    const LineJudge judge = [&sink](std::string_view line) {
        if (line == "OK") return LineTurn::accept;
        if (line.starts_with("ERASE ")) {
            // A line that starts with "ERASE " but cannot be read still restarts the count; it
            // only skips the progress report.
            if (const auto progress = read_erase_progress(line))
                sink.report({"erase", progress->done, progress->total});
            return LineTurn::restart;
        }
        return LineTurn::skip;
    };
    auto done = exchange(link, "ERASE", erase_reply_timeout, while_erasing, judge);
    if (!done) return fail(std::move(done).take_error());
    // An empty Outcome means the board answered OK.
    return {};
}

Outcome erase_log(BoardSlots& board, const ProgressSink& sink) {
    return with_connected_board(board,
                                [&](BoardConnection& connection) { return erase_over_link(*connection.link, sink); });
}

}  // namespace skyvane
