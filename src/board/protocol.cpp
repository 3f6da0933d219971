/*
 * Speaks the board's line protocol: replies are split into key=value words and parsed into typed
 * records (firmware identity, status, stored calibration, log records), which can also be turned
 * back into text or JSON. Every command goes through exchange, which drains stale lines, sends one
 * line and waits in await_reply. The wait ends when a judge accepts a line, an ERR line arrives,
 * the link stays silent for a whole timeout, or too many skipped lines pass. Failure texts are
 * sentences for the page, and other code matches on how they open, so their wording carries
 * meaning.
 */
#include "board/protocol.hpp"

#include <array>
#include <limits>

#include "core/text.hpp"

namespace skyvane {

// ---- key=value tokens ----

void for_each_key_value(std::string_view text,
                        const std::function<void(std::string_view key, std::string_view value)>& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // whitespace_at gives the width of the white space at pos, zero for none, so a run of any
        // length is skipped in one step.
        if (const std::size_t ws = whitespace_at(text, pos)) {
            pos += ws;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && whitespace_at(text, pos) == 0) ++pos;
        const std::string_view token = text.substr(start, pos - start);
        const std::size_t equals = token.find('=');
        // Words without "=" are passed over, and only the first "=" splits a word: "a=b=c" visits
        // key "a" with value "b=c".
        if (equals != std::string_view::npos) visit(token.substr(0, equals), token.substr(equals + 1));
    }
}

KeyValues split_key_values(std::string_view text) {
    KeyValues result;
    for_each_key_value(text, [&result](std::string_view key, std::string_view value) {
        result.pairs_.emplace_back(key, value);
    });
    return result;
}

std::optional<std::string_view> KeyValues::find(std::string_view key) const {
    // Searches from the back, so a repeated key gives its last value: "x=1 x=2" finds "2".
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it)
        if (it->first == key) return it->second;
    return std::nullopt;
}

// ---- records ----

std::string version_text(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::string firmware_text(const Firmware& f) {
    return "ZEP-FW rev=" + f.hardware_rev + " fw=" + version_text(f.version) + " proto=" + std::to_string(f.protocol);
}

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::size_t end = last ? text.size() : dot;
        const auto value = parse_unsigned_decimal32(text.substr(start, end - start));
        if (!value) return std::nullopt;
        parts[i] = *value;
        start = end + 1;
    }
    return Version{parts[0], parts[1], parts[2]};
}

std::optional<Firmware> parse_ident_line(std::string_view text) {
    constexpr std::string_view marker = "ZEP-FW";
    // The marker must open the line. The key=value words after it may come in any order, and keys
    // other than rev, fw and proto are ignored.
    if (!text.starts_with(marker)) return std::nullopt;
    const KeyValues tokens = split_key_values(text.substr(marker.size()));
    const auto rev = tokens.find("rev");
    const auto fw = tokens.find("fw");
    const auto proto = tokens.find("proto");
    if (!rev || !fw || !proto) return std::nullopt;
    const auto version = parse_version(*fw);
    const auto protocol = parse_unsigned_decimal32(*proto);
    if (!version || !protocol) return std::nullopt;
    return Firmware{std::string(*rev), *version, *protocol};
}

namespace {

// A key that is absent gives none, and so does a value that does not read as a signed 64-bit
// decimal.
std::optional<std::int64_t> signed_key(const KeyValues& tokens, std::string_view key) {
    const auto value = tokens.find(key);
    if (!value) return std::nullopt;
    return parse_signed_decimal64(*value);
}

// The low 32 bits of a wire value, as the board's 32-bit fields hold it.
std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

}  // namespace

// Five keys are required: state, bat, cap, cont and arm, each non-negative. Every other key fills
// its field only when it is present and readable; otherwise that field keeps its BoardStatus
// default.
Result<BoardStatus> parse_status_reply(std::string_view line) {
    const KeyValues tokens = split_key_values(line);
    auto refuse = [&] {
        return fail("The board's reply to STATUS was not understood: " + std::string(trim_whitespace(line)));
    };
    BoardStatus status;

    const auto state = signed_key(tokens, "state");
    if (!state || *state < 0) return refuse();
    // Only the low byte of state is judged, so state=258 reads as code 2, and masked codes above 5
    // are refused.
    const auto parsed_state = board_state_from_code(static_cast<std::uint64_t>(*state) & 0xFFu);
    if (!parsed_state) return refuse();
    status.state = *parsed_state;

    const auto mx = signed_key(tokens, "mx"), my = signed_key(tokens, "my"), mz = signed_key(tokens, "mz");
    const auto mag = signed_key(tokens, "mag");
    // The field is set only when all three axes read and mag is exactly 1; otherwise status.field
    // keeps its default.
    if (mx && my && mz && mag && *mag == 1)
        status.field = std::array<std::int32_t, 3>{static_cast<std::int32_t>(low32(*mx)),
                                                   static_cast<std::int32_t>(low32(*my)),
                                                   static_cast<std::int32_t>(low32(*mz))};

    if (const auto log = tokens.find("log")) {
        const std::size_t slash = log->find('/');
        if (slash != std::string_view::npos) {
            const auto used = parse_unsigned_decimal32(log->substr(0, slash));
            const auto capacity = parse_unsigned_decimal32(log->substr(slash + 1));
            // Both halves of "used/capacity" must read, so "log=12/" leaves both counts at their
            // defaults.
            if (used && capacity) {
                status.log_used = *used;
                status.log_capacity = *capacity;
            }
        }
    }

    const auto bat = signed_key(tokens, "bat"), cap = signed_key(tokens, "cap");
    const auto cont = signed_key(tokens, "cont"), arm = signed_key(tokens, "arm");
    if (!bat || *bat < 0 || !cap || *cap < 0 || !cont || *cont < 0 || !arm || *arm < 0) return refuse();
    // Values wider than 32 bits keep only their low 32 bits, through low32.
    status.battery_mv = low32(*bat);
    status.bank_mv = low32(*cap);
    status.match_mv = low32(*cont);
    // Any non-zero low word of arm marks the jumper as fitted.
    status.jumper = low32(*arm) != 0;

    // fault=0 or a missing key leaves status.fault at its default; codes of 8 and above become
    // FaultKind::unknown.
    if (const auto fault = signed_key(tokens, "fault"); fault && *fault > 0)
        status.fault = fault_kind_from_code(low32(*fault));
    if (const auto t = signed_key(tokens, "t"); t && *t > 0) status.uptime_ms = static_cast<std::uint64_t>(*t);
    // Only an explicit logok=0 changes log_ok; any other value leaves the default.
    if (const auto logok = signed_key(tokens, "logok"); logok && *logok == 0) status.log_ok = false;
    if (const auto cal = signed_key(tokens, "cal")) status.calibrated = *cal != 0;
    return status;
}

Result<StoredCalibration> parse_cal_reply(std::string_view line) {
    const std::string_view trimmed = trim_whitespace(line);
    auto refuse = [&] { return fail("The board's reply to CAL was not understood: " + std::string(trimmed)); };
    // After trimming, the reply must start with "CAL ". All four keys are required, and each must
    // read as a signed 32-bit decimal, or the whole reply is refused.
    if (trimmed.size() <= 3 || !trimmed.starts_with("CAL ")) return refuse();
    const KeyValues tokens = split_key_values(trimmed.substr(4));
    std::array<std::optional<std::int32_t>, 4> values;
    const std::array<std::string_view, 4> keys{"set", "x", "y", "z"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto text = tokens.find(keys[i]);
        if (text) values[i] = parse_signed_decimal32(*text);
        if (!values[i]) return refuse();
    }
    // set is true for any non-zero value, and the biases keep the order x, y, z.
    return StoredCalibration{*values[0] != 0, {*values[1], *values[2], *values[3]}};
}

// Writes the four keys parse_cal_reply requires, with set as 0 or 1 and the biases in decimal.
std::string format_cal_line(const StoredCalibration& c) {
    return "CAL set=" + std::string(c.set ? "1" : "0") + " x=" + std::to_string(c.bias[0]) +
           " y=" + std::to_string(c.bias[1]) + " z=" + std::to_string(c.bias[2]);
}

std::optional<RawRecord> parse_hex_record(std::string_view text) {
    // A record is exactly 32 hex digits, two per byte, with no separators.
    if (text.size() != 32) return std::nullopt;
    RawRecord record;
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit of each pair is the high nibble: "A5" gives the byte 0xA5.
        record.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return record;
}

std::optional<RawRecord> parse_dump_line(std::string_view line) {
    const std::string_view trimmed = trim_whitespace(line);
    // White space around the line is trimmed first; after "R " the rest must then be exactly the
    // 32 digits.
    if (trimmed.size() < 2 || !trimmed.starts_with("R ")) return std::nullopt;
    return parse_hex_record(trimmed.substr(2));
}

namespace {

// Both tables are indexed by the state's code, so their order must match the codes 0 to 5 that
// board_state_from_code accepts.
constexpr std::array<std::string_view, 6> state_names{"safe", "qualify", "armed", "firing", "lockout", "fault"};
constexpr std::array<std::string_view, 6> state_labels{"Safe", "Qualifying", "Armed", "Firing", "Locked out", "Fault"};
// Indexed by the fault's code; codes past the end fall back to "unknown" in fault_kind_name.
constexpr std::array<std::string_view, 9> fault_names{"none",        "magnetometer",   "battery_low",
                                                      "battery_high", "bank_high",      "calibration",
                                                      "not_calibrated", "pad",          "unknown"};

}  // namespace

std::optional<BoardState> board_state_from_code(std::uint64_t code) {
    // Codes 0 to 5 are the six named states; any other code is refused rather than cast.
    if (code > 5) return std::nullopt;
    return static_cast<BoardState>(code);
}

std::string_view board_state_name(BoardState state) {
    const auto code = static_cast<std::size_t>(state);
    // Out-of-range values fall back to the fault name instead of reading past the table.
    return code < state_names.size() ? state_names[code] : "fault";
}

std::string_view board_state_label(BoardState state) {
    const auto code = static_cast<std::size_t>(state);
    return code < state_labels.size() ? state_labels[code] : "Fault";
}

FaultKind fault_kind_from_code(std::uint32_t code) {
    // Codes of 8 and above become FaultKind::unknown before any cast.
    return code >= 8 ? FaultKind::unknown : static_cast<FaultKind>(code);
}

std::string_view fault_kind_name(FaultKind fault) {
    const auto code = static_cast<std::size_t>(fault);
    return code < fault_names.size() ? fault_names[code] : "unknown";
}

// ---- JSON writers ----

void serialize_version(JsonWriter& out, const Version& v) {
    out.begin_object().member("major", v.major).member("minor", v.minor).member("patch", v.patch).end_object();
}

void serialize_firmware(JsonWriter& out, const Firmware& f) {
    // The nested object is written by emitting its key and letting serialize_version write the
    // value.
    out.begin_object().member("hardware_rev", f.hardware_rev).key("version");
    serialize_version(out, f.version);
    out.member("protocol", f.protocol).end_object();
}

void serialize_ident(JsonWriter& out, const Ident& ident) {
    out.begin_object().key("firmware");
    serialize_firmware(out, ident.firmware);
    out.member("serial", ident.serial).end_object();
}

void serialize_stored_calibration(JsonWriter& out, const StoredCalibration& c) {
    out.begin_object().member("set", c.set).member("bias", c.bias).end_object();
}

void serialize_board_state(JsonWriter& out, BoardState state) { out.value(board_state_name(state)); }

void serialize_fault_kind(JsonWriter& out, FaultKind fault) { out.value(fault_kind_name(fault)); }

// ---- error replies ----

bool is_error_reply(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "ERR"; }

// stops_retries in the log dump matches the openings of the first two texts, so rewording them
// changes which failures are retried.
std::string map_error_reply(std::string_view line) {
    const std::string_view trimmed = trim_whitespace(line);
    if (trimmed.starts_with("ERR armed"))
        return "Take the ARM jumper out first. The board refuses this while the jumper is fitted.";
    if (trimmed.starts_with("ERR unknown"))
        return "The board's firmware does not know this command. Install newer firmware on the board.";
    if (trimmed.starts_with("ERR value")) return "The board refused the calibration: a value was out of its range.";
    if (trimmed.starts_with("ERR flash"))
        return "The board could not store the calibration: its flash did not keep it. Try again.";
    // Any other ERR line is shown as the board sent it, trimmed.
    return "The board answered: " + std::string(trimmed);
}

// ---- the exchange ----

std::string no_answer_text(std::string_view context) {
    return "The board did not answer " + std::string(context) + ". Check the cable, then disconnect and connect again.";
}

std::string not_understood_text(std::string_view context) {
    return "The board did not answer " + std::string(context) + " in a way this program understands.";
}

// Both no_answer_text and not_understood_text begin with this phrase, so either failure counts as
// ending the connection.
bool ends_connection(std::string_view error_text) { return error_text.starts_with("The board did not answer"); }

Outcome drain_lines(LineLink& link) {
    for (;;) {
        // A zero timeout reads only the lines already waiting. The loop stops at the first empty
        // read, and a link error is passed on.
        LineRead read = link.read_line(std::chrono::milliseconds(0));
        if (!read) return fail(std::move(read).take_error());
        if (!read->has_value()) return {};
    }
}

Result<std::string> await_reply(LineLink& link, std::chrono::milliseconds per_line, std::string_view context,
                                const LineJudge& judge) {
    int skipped = 0;
    for (;;) {
        // The timeout applies to each line, so a reply that comes after other lines can take
        // longer than per_line in all.
        LineRead read = link.read_line(per_line);
        if (!read) return fail(std::move(read).take_error());
        if (!read->has_value()) return fail(no_answer_text(context));
        std::string line = std::move(**read);
        // ERR lines are checked before the judge, so no judge can accept one.
        if (is_error_reply(line)) return fail(map_error_reply(line));
        switch (judge(line)) {
            case LineTurn::accept:
                return line;
            // restart resets the count, which lets a judge keep the wait going through a long run
            // of expected lines.
            case LineTurn::restart:
                skipped = 0;
                break;
            case LineTurn::skip:
                if (++skipped >= skipped_line_limit) return fail(not_understood_text(context));
                break;
        }
    }
}

LineJudge reply_starting_with(std::string_view prefix) {
    // The prefix is copied into the closure, so the judge stays usable after the caller's string
    // is gone; the static judges in the log dump rely on this.
    return [prefix = std::string(prefix)](std::string_view line) {
        return line.starts_with(prefix) ? LineTurn::accept : LineTurn::skip;
    };
}

LineJudge reply_exactly(std::string_view text) {
    return [text = std::string(text)](std::string_view line) {
        return line == text ? LineTurn::accept : LineTurn::skip;
    };
}

Result<std::string> exchange(LineLink& link, std::string_view command, std::chrono::milliseconds per_line,
                             std::string_view context, const LineJudge& judge) {
    // Draining first drops lines left over from earlier exchanges, which could otherwise be taken
    // as this command's reply.
    if (Outcome drained = drain_lines(link); !drained) return fail(std::move(drained).take_error());
    if (Outcome sent = link.send_line(command); !sent) return fail(std::move(sent).take_error());
    return await_reply(link, per_line, context, judge);
}

Result<BoardStatus> ask_status(LineLink& link) {
    // The judge waits for a line that starts with "state=" and passes over any other lines.
    auto reply = exchange(link, "STATUS", reply_timeout, asked_status, reply_starting_with("state="));
    if (!reply) return fail(std::move(reply).take_error());
    return parse_status_reply(*reply);
}

Result<StoredCalibration> ask_calibration(LineLink& link) {
    auto reply = exchange(link, "CAL", reply_timeout, asked_calibration, reply_starting_with("CAL "));
    if (!reply) return fail(std::move(reply).take_error());
    return parse_cal_reply(*reply);
}

}  // namespace skyvane
