#pragma once
// The saved log file: one compact JSON object on one line, then a line feed.
//
//   {"format":"tarnwick.skyvane.log","version":1,"generator":"Skyvane 0.3.0",
//    "downloaded":"2024-05-01T12:30:45Z","board":{...Ident...},"records":"e8030000..."}
//
// `records` holds every record of the board's log in board order, 32 hexadecimal digits each.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_records.hpp"
#include "board/raw_record.hpp"
#include "core/result.hpp"

namespace skyvane {

inline constexpr std::string_view log_format_tag = "tarnwick.skyvane.log";
// The newest file version this application reads and the one it writes.
inline constexpr std::uint32_t log_file_version = 1;
// No real log comes near this (a full board log is about 8.5 MB); bigger files are refused unread.
inline constexpr std::uint64_t max_log_file_bytes = 64ull << 20;

struct LogFile {
    std::string format;
    std::uint32_t version = 0;
    std::string generator;
    std::string downloaded;  // UTC, 2024-05-01T12:30:45Z
    Ident board;
    std::string records;     // 32 hexadecimal digits per record, not yet decoded
};

// The file's text: the compact JSON object, members in the order above, then a line feed.
std::string serialize_log_file(const LogFile& log);

// Reads and checks one log file. Only a regular file is read; a link, a folder, a FIFO or a
// file above max_log_file_bytes gives "Could not read {}: {}".
Result<LogFile> read_log_file(const std::filesystem::path& path);

// A log file read for its records, without copying them out of the file's bytes: a caller that
// decodes the records once (a summary, a flight) reads into one of these. Its buffers keep their
// room from one read to the next, so reading log after log asks the system for memory only for
// a log larger than all before it.
struct LogReading {
    std::string text;          // the file's bytes
    LogFile log;               // every member but `records`, which is left empty
    std::string_view records;  // the records text: in `text`, or in `unescaped` when the file
                               // escapes a character in it
    std::string unescaped;
};
// read_log_file into `reading`, with the same checks and texts; on failure `reading` holds
// nothing in particular.
Outcome read_log_file(const std::filesystem::path& path, LogReading& reading);

// The checks of read_log_file on bytes already read: the JSON shape ("This is not a ZEP log
// file: {}"), the format tag, then the version.
Result<LogFile> parse_log_file(std::string_view bytes);

// The records text as records, in text order: "The log file's records are cut short." when its
// length is not a multiple of 32 or it holds a byte that is not ASCII, "The log file's records
// are damaged." when a 32-character piece is not 16 pairs of hexadecimal digits (either case).
Result<std::vector<RawRecord>> decode_record_text(std::string_view records);
// The same into `out`, which keeps the room it had; on failure `out` holds no particular records.
Outcome decode_record_text(std::string_view records, std::vector<RawRecord>& out);

}  // namespace skyvane
