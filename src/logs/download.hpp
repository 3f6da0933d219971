#pragma once
// Moving the board's whole flight log into the library: STATUS for the count, DUMP in
// verified chunks, then a new log file that never replaces an earlier one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/line_link.hpp"
#include "board/raw_record.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"

namespace skyvane {

struct BoardSlots;
struct LogSummary;

// Records asked for with one DUMP line at most.
inline constexpr std::uint32_t dump_chunk_records = 2048;
// Tries per chunk.
inline constexpr int dump_tries = 3;
// Before a chunk is tried again, what the failed try left on the line (the board goes on
// sending the rest of its answer) is read and dropped up to its END line, or until the line
// has been quiet this long.
inline constexpr std::chrono::milliseconds abandoned_answer_quiet{250};
// Memory reserved up front for the records at most; a larger log grows the list as it arrives.
inline constexpr std::uint32_t reserve_records_limit = 262'144;

inline constexpr const char* empty_log_text =
    "The board's log is empty: nothing has been recorded since it was last erased. "
    "The board records while the ARM jumper is fitted.";

// One chunk of the log, up to three tries, each drained, asked and verified (header echo,
// every record line, END count and CRC-32); before a retry the rest of the failed try's
// answer is dropped. On success its records are appended to
// `records`; on failure `records` is as before and the text is the last try's.
Outcome fetch_chunk(LineLink& link, std::uint32_t first, std::uint32_t count, std::vector<RawRecord>& records);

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
