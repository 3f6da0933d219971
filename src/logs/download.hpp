#pragma once
// Moving the board's whole flight log into the library: STATUS for the count, the log in
// verified chunks (board/log_dump.hpp), then a new log file that never replaces an earlier one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/line_link.hpp"
#include "board/log_dump.hpp"
#include "board/raw_record.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"

namespace skyvane {

struct BoardSlots;
struct LogSummary;

// Memory reserved up front for the records at most; a larger log grows the list as it arrives.
inline constexpr std::uint32_t reserve_records_limit = 262'144;

inline constexpr const char* empty_log_text =
    "The board's log is empty: nothing has been recorded since it was last erased. "
    "The board records while the ARM jumper is fitted.";

// STATUS for the number of records, then every chunk, with a progress report before the
// first chunk and after each.
Result<std::vector<RawRecord>> receive_log(LineLink& link, const ProgressSink& sink);

// The whole download: takes the connection lock, transfers, lets the board go (closing the
// connection after a text that begins "The board did not answer"), then builds, names and
// saves the log file in the Logs folder of `documents_dir` with no lock held, `generator`
// naming this program in it, and answers with its summary.
Result<LogSummary> download_log(BoardSlots& board, const std::filesystem::path& documents_dir,
                                const std::string& generator, const ProgressSink& sink);

}  // namespace skyvane
