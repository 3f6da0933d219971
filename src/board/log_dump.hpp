#pragma once
// One part of the board's flight log over the link: "DUMP first count", its header echo, every
// record line, the END line with the count and CRC-32, each verified, tried up to three times.
#include <chrono>
#include <cstdint>
#include <vector>

#include "board/line_link.hpp"
#include "board/raw_record.hpp"
#include "core/result.hpp"

namespace skyvane {

// Records asked for with one DUMP line at most.
inline constexpr std::uint32_t dump_chunk_records = 2048;
// Tries per chunk.
inline constexpr int dump_tries = 3;
// Before a chunk is tried again, what the failed try left on the line (the board goes on
// sending the rest of its answer) is read and dropped up to its END line, or until the line
// has been quiet this long.
inline constexpr std::chrono::milliseconds abandoned_answer_quiet{250};

// One chunk of the log, up to three tries, each drained, asked and verified (header echo,
// every record line, END count and CRC-32); before a retry the rest of the failed try's
// answer is dropped. On success its records are appended to
// `records`; on failure `records` is as before and the text is the last try's.
Outcome fetch_chunk(LineLink& link, std::uint32_t first, std::uint32_t count, std::vector<RawRecord>& records);

}  // namespace skyvane
