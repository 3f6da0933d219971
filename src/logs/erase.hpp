#pragma once
// Emptying the board's flight log with ERASE, reporting the board's progress lines.

#include "board/line_link.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"

namespace skyvane {

struct BoardSlots;

// The ERASE exchange on the link: drain, send, then up to 6 s per line until "OK"; each
// "ERASE " line restarts the count of other lines and reports its numbers; an "ERR" line
// or the 64th other line in a row ends it.
Outcome erase_over_link(LineLink& link, const ProgressSink& sink);

// Takes the connection lock for the whole exchange and closes the connection after a text
// that begins "The board did not answer".
Outcome erase_log(BoardSlots& board, const ProgressSink& sink);

}  // namespace skyvane
