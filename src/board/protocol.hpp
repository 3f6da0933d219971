#pragma once
// The board's text protocol: the exchange every command follows, the board's error replies,
// the reply parsers with their number forms, and the records' text and JSON forms.
//
// An exchange: drain stale lines, send one command line, then await each reply line within a
// per-line time-out among at most 63 other lines. Every error text that begins
// "The board did not answer" means the link is no longer usable and the caller closes the
// connection (see `ends_connection`).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_records.hpp"
#include "board/line_link.hpp"
#include "board/raw_record.hpp"
#include "core/json_writer.hpp"
#include "core/number_reading.hpp"
#include "core/result.hpp"

namespace skyvane {

// ---- key=value tokens ----

// The tokens of a reply split at runs of white space; each token with "=" is one pair (key
// before the first "=", value after it). Keys and values are slices of the text given.
class KeyValues {
public:
    // The value of `key`; the last one when the key occurs more than once.
    std::optional<std::string_view> find(std::string_view key) const;
    const std::vector<std::pair<std::string_view, std::string_view>>& pairs() const { return pairs_; }

private:
    friend KeyValues split_key_values(std::string_view text);

// The same tokens, one call of visit(key, value) each in order, with nothing kept.
void for_each_key_value(std::string_view text,
                        const std::function<void(std::string_view key, std::string_view value)>& visit);
    std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

KeyValues split_key_values(std::string_view text);

// The same tokens, one call of visit(key, value) each in order, with nothing kept.
void for_each_key_value(std::string_view text,
                        const std::function<void(std::string_view key, std::string_view value)>& visit);

// ---- records: text forms, names, parsers ----

// "0.3.0"
std::string version_text(const Version& version);
// "ZEP-FW rev=B fw=0.3.0 proto=2"
std::string firmware_text(const Firmware& firmware);

// Exactly three "."-separated unsigned 32-bit decimals.
std::optional<Version> parse_version(std::string_view text);
// A text beginning "ZEP-FW" with rev, fw and proto among its tokens (others ignored).
std::optional<Firmware> parse_ident_line(std::string_view text);
// The whole STATUS reply line; refused with "The board's reply to STATUS was not understood: {}".
Result<BoardStatus> parse_status_reply(std::string_view line);
// "CAL set={} x={} y={} z={}"; refused with "The board's reply to CAL was not understood: {}".
Result<StoredCalibration> parse_cal_reply(std::string_view line);
// "CAL set=1 x=2035 y=9922 z=-118"
std::string format_cal_line(const StoredCalibration& calibration);
// Exactly 32 hexadecimal digits (either case), byte 0 first.
std::optional<RawRecord> parse_hex_record(std::string_view text);
// "R " and 32 hexadecimal digits, white space around the line allowed.
std::optional<RawRecord> parse_dump_line(std::string_view line);

// The board state from its code (0 to 5), or none.
std::optional<BoardState> board_state_from_code(std::uint64_t code);
// "safe", "qualify", ... as written in JSON.
std::string_view board_state_name(BoardState state);
// "Safe", "Qualifying", "Armed", "Firing", "Locked out", "Fault".
std::string_view board_state_label(BoardState state);
// Codes of 8 and above read as unknown.
FaultKind fault_kind_from_code(std::uint32_t code);
// "none", "magnetometer", ... as written in JSON.
std::string_view fault_kind_name(FaultKind fault);

// ---- JSON writers (members in declaration order) ----

void serialize_version(JsonWriter& out, const Version& version);
void serialize_firmware(JsonWriter& out, const Firmware& firmware);
void serialize_ident(JsonWriter& out, const Ident& ident);
void serialize_stored_calibration(JsonWriter& out, const StoredCalibration& calibration);
void serialize_board_state(JsonWriter& out, BoardState state);
void serialize_fault_kind(JsonWriter& out, FaultKind fault);

// ---- the board's error replies ----

// True for a line whose first three characters are "ERR" (ERRATIC too).
bool is_error_reply(std::string_view line);
// The user's sentence for an "ERR" line.
std::string map_error_reply(std::string_view line);

// ---- the exchange ----

// Per-line reply time-outs.
inline constexpr std::chrono::milliseconds reply_timeout{1500};
inline constexpr std::chrono::milliseconds erase_reply_timeout{6000};
// A wait ends unanswered when this many other lines have been skipped.
inline constexpr int skipped_line_limit = 64;

// What the board was asked, as the "did not answer" texts name it.
inline constexpr std::string_view asked_identity = "when asked what it is";
inline constexpr std::string_view asked_status = "when asked for its status";
inline constexpr std::string_view asked_calibration = "when asked for its calibration";
inline constexpr std::string_view given_calibration = "when given its calibration";
inline constexpr std::string_view while_erasing = "while erasing its log";
inline constexpr std::string_view asked_log = "when asked for its log";
inline constexpr std::string_view while_sending_log = "while sending its log";
inline constexpr std::string_view at_log_end = "at the end of its log";
inline constexpr std::string_view asked_restart = "when asked to restart for new firmware";

// "The board did not answer {}. Check the cable, then disconnect and connect again."
std::string no_answer_text(std::string_view context);
// "The board did not answer {} in a way this program understands."
std::string not_understood_text(std::string_view context);
// True for a text that begins "The board did not answer": the connection must be closed.
bool ends_connection(std::string_view error_text);

// How a wait treats a line that is neither a link error nor an "ERR" line.
enum class LineTurn {
    skip,     // another line: counted towards the limit
    restart,  // a progress line: the count starts again from 0
    accept,   // the awaited reply: the wait ends with it
};
using LineJudge = std::function<LineTurn(std::string_view line)>;

// Reads and drops every line that already waits (zero time-out reads until none).
Outcome drain_lines(LineLink& link);
// Awaits one reply line: each read within `per_line`; an "ERR" line ends the wait with the
// text of map_error_reply; at most skipped_line_limit - 1 other lines are passed over.
Result<std::string> await_reply(LineLink& link, std::chrono::milliseconds per_line, std::string_view context,
                                const LineJudge& judge);
// Judges that accept a line beginning with `prefix`, or a line equal to `text`.
LineJudge reply_starting_with(std::string_view prefix);
LineJudge reply_exactly(std::string_view text);
// Drain, send `command`, and await its first reply line.
Result<std::string> exchange(LineLink& link, std::string_view command, std::chrono::milliseconds per_line,
                             std::string_view context, const LineJudge& judge);

// STATUS, parsed.
Result<BoardStatus> ask_status(LineLink& link);
// CAL without values, parsed.
Result<StoredCalibration> ask_calibration(LineLink& link);

}  // namespace skyvane
