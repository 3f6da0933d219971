/*
 * Tests the text protocol spoken with the board: key=value tokens, versions, identity lines,
 * STATUS and CAL replies, hex log records, JSON output, ERR replies mapped to sentences, and the
 * exchange that sends a command and waits for its reply. Each parser gets a table of lines with
 * the value or refusal each must give, and refusals carry a fixed sentence quoting the trimmed
 * line. The exchange runs first against ScriptedLink. Its shared ScriptState holds queued stale
 * lines, canned answers per command and injected failures. It then runs over a pseudo-terminal
 * board for real serial timing.
 */
#include "board/protocol.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"
#include "core/text.hpp"
#include "board/serial_link.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedLink;
using test::ScriptState;

// ---------- key=value tokens ----------

TEST(KeyValueTokens, SplitAtWhiteSpaceFirstEqualsSignLaterKeyWins) {
    // Spaces, tabs, CR, LF and the Unicode spaces below all separate tokens. Only the first '='
    // splits, so "x=1=2" keeps "1=2" as the value. A token without '=' is dropped, an empty key or
    // value is kept, and bytes that are not UTF-8 pass through unchanged.
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const Case cases[] = {
        {"a=1 b=2", {{"a", "1"}, {"b", "2"}}},
        {"  a=1\t\tb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"x=1=2", {{"x", "1=2"}}},
        {"k= =v ==", {{"k", ""}, {"", "v"}, {"", "="}}},
        {"word a=1 other", {{"a", "1"}}},
        {"a=1\xe2\x80\x83" "b=2\xc2\xa0" "c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},  // EM SPACE, NBSP
        {"a=\xff b=2", {{"a", "\xff"}, {"b", "2"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        const KeyValues tokens = split_key_values(c.text);
        // pairs() gives every token in input order, so both empty-key pairs of "k= =v ==" appear.
        for (const auto& [k, v] : tokens.pairs()) got.emplace_back(k, v);
        EXPECT_EQ(got, c.pairs) << c.text;
    }
    // find() returns the last value of a repeated key and nothing for an absent one.
    const KeyValues repeated = split_key_values("a=1 b=2 a=3");
    EXPECT_EQ(repeated.find("a"), std::optional<std::string_view>("3"));
    EXPECT_EQ(repeated.find("b"), std::optional<std::string_view>("2"));
    EXPECT_EQ(repeated.find("c"), std::nullopt);
}

// ---------- identity ----------

TEST(Versions, ThreeUnsignedPartsJoinedByPoints) {
    struct Case {
        const char* text;
        std::optional<Version> version;
    };
    // A version is exactly three non-empty parts, each an unsigned number that fits in 32 bits.
    // Leading zeros and '+' are accepted, and 4294967296 is one past the limit and refused.
    // Nothing is trimmed, so a trailing space refuses the text.
    const Case cases[] = {
        {"1.2.3", Version{1, 2, 3}},
        {"01.2.3", Version{1, 2, 3}},
        {"+1.2.3", Version{1, 2, 3}},
        {"0.3.0", Version{0, 3, 0}},
        {"4294967295.0.4294967295", Version{4294967295u, 0, 4294967295u}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.-3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2", std::nullopt},
        {"1.2.4294967296", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
    // Parts are written in decimal with no padding.
    EXPECT_EQ(version_text(Version{0, 3, 10}), "0.3.10");
}

TEST(IdentityText, NeedsRevisionVersionAndProtocol) {
    struct Case {
        const char* text;
        std::optional<Firmware> firmware;
    };
    // The marker must open the line exactly, in upper case and with no leading space. After it,
    // rev, fw and proto may come in any order among unknown keys and bare words. rev may be empty,
    // fw must be a full version and proto a non-negative number within 32 bits.
    const Case cases[] = {
        {"ZEP-FW rev=B fw=0.3.0 proto=2", Firmware{"B", {0, 3, 0}, 2}},
        {"ZEP-FW rev= fw=0.3.0 proto=2 extra", Firmware{"", {0, 3, 0}, 2}},
        {"ZEP-FW proto=1 fw=1.0.0 rev=C serial=99", Firmware{"C", {1, 0, 0}, 1}},
        {"ZEP-FWrev=B fw=0.3.0 proto=2", Firmware{"B", {0, 3, 0}, 2}},  // no space needed after the marker
        {"ZEP-FW rev=B fw=0.3.0", std::nullopt},
        {"ZEP-FW rev=B fw=0.3 proto=2", std::nullopt},
        {"ZEP-FW fw=0.3.0 proto=2", std::nullopt},
        {"ZEP-FW rev=B fw=0.3.0 proto=-2", std::nullopt},
        {"ZEP-FW rev=B fw=0.3.0 proto=4294967296", std::nullopt},
        {"zep-fw rev=B fw=0.3.0 proto=2", std::nullopt},
        {"ZEP-F", std::nullopt},
        {" ZEP-FW rev=B fw=0.3.0 proto=2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ident_line(c.text), c.firmware) << c.text;
    EXPECT_EQ(firmware_text(Firmware{"B", {0, 3, 0}, 2}), "ZEP-FW rev=B fw=0.3.0 proto=2");
    const Firmware newer{"C2", {7, 8, 9}, 3};
    // firmware_text and parse_ident_line round-trip, so an identity written out reads back equal.
    EXPECT_EQ(parse_ident_line(firmware_text(newer)), newer);
}

// ---------- STATUS ----------

struct StatusCase {
    const char* line;
    std::optional<BoardStatus> status;  // none: refused
};

// The status that head below encodes. Each case states only its change from this, and fields not
// set here keep their BoardStatus defaults.
BoardStatus base_status() {
    BoardStatus s;
    s.state = BoardState::qualify;
    s.battery_mv = 7900;
    s.bank_mv = 12;
    s.match_mv = 34;
    s.jumper = false;
    return s;
}

TEST(StatusReply, ParsesEveryKeyAndItsFallback) {
    // The five required keys; one missing or not a number refuses the line. Values keep their low
    // 32 bits, so bat=4294967297 gives 1, arm=4294967296 gives 0, and any other non-zero arm sets
    // the jumper. state keeps its low byte, so 261 = 256 + 5 gives fault, while 6 and -1 refuse
    // the line.
    const char* head = "state=1 bat=7900 cap=12 cont=34 arm=0";
    // Copies the base status and applies one case's change.
    auto with = [](auto change) {
        BoardStatus s = base_status();
        change(s);
        return std::optional<BoardStatus>(s);
    };
    // Appends optional keys to the five required ones.
    auto line = [&](std::string tail) { return std::string(head) + " " + tail; };
    // Optional keys never refuse a line: a bad or incomplete value is skipped and the field keeps
    // the base value. field needs mx, my and mz together with mag exactly 1, each read as 32-bit
    // two's complement, so 4294967295 is -1. log needs two numbers around one slash, and a
    // capacity of 0 sets only the used count. Fault codes above 7 are unknown. t=0 and negative t
    // are skipped. In these cases only a 0 value clears logok, and any non-zero number sets cal.
    const std::vector<std::pair<std::string, std::optional<BoardStatus>>> cases = {
        {"state=3 bat=7900 cap=0 cont=0 arm=1", with([](BoardStatus& s) {
             // state=3 is firing, arm=1 fits the jumper, and zero cap and cont are taken as they
             // are.
             s.state = BoardState::firing;
             s.bank_mv = 0;
             s.match_mv = 0;
             s.jumper = true;
         })},
        {"state=0 bat=8123 cap=7500 cont=7400 arm=0 mx=100 my=-200 mz=300 mag=1 fault=0 t=123456 log=12/262144 "
         "logok=1 cal=1",
         with([](BoardStatus& s) {
             // Every optional key is set here; fault=0 and logok=1 give what the base already
             // holds.
             s.state = BoardState::safe;
             s.battery_mv = 8123;
             s.bank_mv = 7500;
             s.match_mv = 7400;
             s.field = std::array<std::int32_t, 3>{100, -200, 300};
             s.uptime_ms = 123456;
             s.log_used = 12;
             s.log_capacity = 262144;
             s.calibrated = true;
         })},
        // keys in any order, repeated keys take their last value
        {"arm=0 cont=34 cap=12 bat=1 state=1 bat=7900", with([](BoardStatus&) {})},
        {line("state=5"), with([](BoardStatus& s) { s.state = BoardState::fault; })},
        {line("state=261"), with([](BoardStatus& s) { s.state = BoardState::fault; })},  // low byte 5
        {line("state=6"), std::nullopt},
        {line("state=-1"), std::nullopt},
        {"bat=7900 cap=12 cont=34 arm=0", std::nullopt},
        {"state=1 cap=12 cont=34 arm=0", std::nullopt},
        {"state=1 bat=7900 cont=34 arm=0", std::nullopt},
        {"state=1 bat=7900 cap=12 arm=0", std::nullopt},
        {"state=1 bat=7900 cap=12 cont=34", std::nullopt},
        {"state=1 bat=-1 cap=12 cont=34 arm=0", std::nullopt},
        {"state=1 bat=7900 cap=12 cont=34 arm=x", std::nullopt},
        {line("arm=4294967296"), with([](BoardStatus&) {})},  // low 32 bits are 0
        {line("arm=2"), with([](BoardStatus& s) { s.jumper = true; })},
        {"state=1 bat=4294967297 cap=12 cont=34 arm=0", with([](BoardStatus& s) { s.battery_mv = 1; })},
        // field: all four keys, mag exactly 1
        {line("mx=1 mz=3 mag=1"), with([](BoardStatus&) {})},
        {line("mx=1 my=2 mz=3 mag=2"), with([](BoardStatus&) {})},
        {line("mx=1 my=2 mz=3"), with([](BoardStatus&) {})},
        {line("mx=1 my=2 mz=3 mag=1"), with([](BoardStatus& s) { s.field = std::array<std::int32_t, 3>{1, 2, 3}; })},
        {line("mx=4294967295 my=2147483648 mz=-1 mag=1"),
         with([](BoardStatus& s) { s.field = std::array<std::int32_t, 3>{-1, -2147483647 - 1, -1}; })},
        // log
        {line("log=12/0"), with([](BoardStatus& s) { s.log_used = 12; })},
        {line("log=12"), with([](BoardStatus&) {})},
        {line("log=a/5"), with([](BoardStatus&) {})},
        {line("log=1/2/3"), with([](BoardStatus&) {})},
        {line("log=/5"), with([](BoardStatus&) {})},
        // fault
        {line("fault=99"), with([](BoardStatus& s) { s.fault = FaultKind::unknown; })},
        {line("fault=8"), with([](BoardStatus& s) { s.fault = FaultKind::unknown; })},
        {line("fault=7"), with([](BoardStatus& s) { s.fault = FaultKind::pad; })},
        {line("fault=-3"), with([](BoardStatus&) {})},
        {line("fault=x"), with([](BoardStatus&) {})},
        {line("fault=4294967297"), with([](BoardStatus& s) { s.fault = FaultKind::magnetometer; })},
        // uptime
        {line("t=0"), with([](BoardStatus&) {})},
        {line("t=-5"), with([](BoardStatus&) {})},
        {line("t=9223372036854775807"), with([](BoardStatus& s) { s.uptime_ms = 9223372036854775807ull; })},
        // log ok
        {line("logok=0"), with([](BoardStatus& s) { s.log_ok = false; })},
        {line("logok=00"), with([](BoardStatus& s) { s.log_ok = false; })},
        {line("logok=2"), with([](BoardStatus&) {})},
        {line("logok=no"), with([](BoardStatus&) {})},
        // calibrated
        {line("cal=abc"), with([](BoardStatus&) {})},
        {line("cal=0"), with([](BoardStatus& s) { s.calibrated = false; })},
        {line("cal=2"), with([](BoardStatus& s) { s.calibrated = true; })},
    };
    for (const auto& [text, expected] : cases) {
        const auto got = parse_status_reply(text);
        // A refusal must carry the fixed sentence with the line quoted.
        if (!expected) {
            ASSERT_FALSE(got.ok()) << text;
            EXPECT_EQ(got.error(), "The board's reply to STATUS was not understood: " + text);
            continue;
        }
        ASSERT_TRUE(got.ok()) << text << ": " << got.error();
        const BoardStatus& s = *got;
        const BoardStatus& e = *expected;
        EXPECT_EQ(s.state, e.state) << text;
        EXPECT_EQ(s.battery_mv, e.battery_mv) << text;
        EXPECT_EQ(s.bank_mv, e.bank_mv) << text;
        EXPECT_EQ(s.match_mv, e.match_mv) << text;
        EXPECT_EQ(s.jumper, e.jumper) << text;
        EXPECT_EQ(s.field, e.field) << text;
        EXPECT_EQ(s.fault, e.fault) << text;
        EXPECT_EQ(s.uptime_ms, e.uptime_ms) << text;
        EXPECT_EQ(s.log_used, e.log_used) << text;
        EXPECT_EQ(s.log_capacity, e.log_capacity) << text;
        EXPECT_EQ(s.log_ok, e.log_ok) << text;
        EXPECT_EQ(s.calibrated, e.calibrated) << text;
    }
    // The quoted line is trimmed of surrounding white space, CR included.
    EXPECT_EQ(parse_status_reply("  state=9 \r").error(), "The board's reply to STATUS was not understood: state=9");
}

// ---------- CAL ----------

TEST(CalReply, FourSignedCountsAfterCal) {
    struct Case {
        const char* line;
        std::optional<StoredCalibration> calibration;
    };
    // After the CAL marker and a space, the keys may come in any order, and x, y and z are all
    // needed. set is true for any non-zero value, even -1. x, y and z are signed 32-bit counts, so
    // 2147483648 refuses the line.
    const Case cases[] = {
        {"CAL set=1 x=2035 y=9922 z=-118", StoredCalibration{true, {2035, 9922, -118}}},
        {"CAL set=0 x=0 y=0 z=0", StoredCalibration{false, {0, 0, 0}}},
        {"  CAL z=3 y=2 x=1 set=7\r", StoredCalibration{true, {1, 2, 3}}},
        {"CAL set=-1 x=-2147483648 y=2147483647 z=+0", StoredCalibration{true, {-2147483647 - 1, 2147483647, 0}}},
        {"CAL set=1 x=1 y=2", std::nullopt},
        {"CAL set=1 x=1 y=2 z=2147483648", std::nullopt},
        {"CAL set=1 x=1 y=2 z=abc", std::nullopt},
        {"CAL", std::nullopt},
        {"CALset=1 x=1 y=2 z=3", std::nullopt},
        {"cal set=1 x=1 y=2 z=3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_cal_reply(c.line);
        if (c.calibration) {
            ASSERT_TRUE(got.ok()) << c.line;
            EXPECT_EQ(*got, *c.calibration) << c.line;
        } else {
            ASSERT_FALSE(got.ok()) << c.line;
            EXPECT_EQ(got.error(), "The board's reply to CAL was not understood: " +
                                       std::string(trim_whitespace(c.line)));
        }
    }
    const StoredCalibration stored{true, {2035, 9922, -118}};
    // set is written as 0 or 1 and the keys in a fixed order, so the written line parses back to
    // the same value.
    EXPECT_EQ(format_cal_line(stored), "CAL set=1 x=2035 y=9922 z=-118");
    EXPECT_EQ(format_cal_line(StoredCalibration{}), "CAL set=0 x=0 y=0 z=0");
    EXPECT_EQ(*parse_cal_reply(format_cal_line(stored)), stored);
}

// ---------- log records ----------

TEST(RecordText, ThirtyTwoHexDigitsAfterR) {
    const std::string hex = "00112233445566778899aabbccddeeff";
    RawRecord expected;
    // Byte i of the expected record is i * 0x11 (0x00, 0x11, up to 0xff), the bytes the hex text
    // spells out.
    for (int i = 0; i < 16; ++i) expected.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 0x11);
    struct Case {
        std::string line;
        bool parses;
    };
    // After the whole line is trimmed, a dump line is "R", exactly one space and exactly 32 hex
    // digits in either case. A missing or extra digit, a second space, a trailing token or a sign
    // refuses it.
    const Case cases[] = {
        {"R " + hex, true},
        {"R 00112233445566778899AABBCCDDEEFF", true},
        {"  R " + hex + " \r", true},
        {"R " + hex.substr(1), false},
        {"R " + hex + "0", false},
        {"R  " + hex, false},
        {"R " + hex + " x", false},
        {"R" + hex, false},
        {"r " + hex, false},
        {"R 0g112233445566778899aabbccddeeff", false},
        {"R +0112233445566778899aabbccddeeff", false},
        {"R ", false},
        {"R", false},
    };
    for (const auto& c : cases) {
        const auto got = parse_dump_line(c.line);
        EXPECT_EQ(got.has_value(), c.parses) << c.line;
        // The record is compared only when a parse was expected, so a wrong parse is reported
        // once, by the check above.
        if (got && c.parses) {
            EXPECT_EQ(*got, expected) << c.line;
        }
    }
    EXPECT_EQ(parse_hex_record(hex), expected);
    // The right length is not enough: every character must be a hex digit, so a leading space
    // followed by 31 digits is refused.
    EXPECT_EQ(parse_hex_record(" " + hex.substr(1)), std::nullopt);
}

// ---------- states, faults and JSON ----------

TEST(RecordsAsJson, MembersInDeclaredOrder) {
    // Members come out in declaration order, with no white space.
    JsonWriter out;
    serialize_ident(out, Ident{Firmware{"B", {0, 3, 0}, 2}, "51A0B0A2D00C0FFE"});
    EXPECT_EQ(out.text(),
              R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2},)"
              R"("serial":"51A0B0A2D00C0FFE"})");

    JsonWriter quoted;
    // A quote inside a string is escaped, and unsigned 32-bit values are written in full.
    serialize_firmware(quoted, Firmware{"B\"2", {4294967295u, 1, 2}, 4294967295u});
    EXPECT_EQ(quoted.text(),
              R"({"hardware_rev":"B\"2","version":{"major":4294967295,"minor":1,"patch":2},"protocol":4294967295})");

    JsonWriter cal;
    serialize_stored_calibration(cal, StoredCalibration{true, {2035, -9922, -2147483647 - 1}});
    EXPECT_EQ(cal.text(), R"({"set":true,"bias":[2035,-9922,-2147483648]})");

    // Each state has a JSON name and a separate display label.
    const std::pair<BoardState, const char*> states[] = {
        {BoardState::safe, "\"safe\" Safe"},      {BoardState::qualify, "\"qualify\" Qualifying"},
        {BoardState::armed, "\"armed\" Armed"},   {BoardState::firing, "\"firing\" Firing"},
        {BoardState::lockout, "\"lockout\" Locked out"}, {BoardState::fault, "\"fault\" Fault"},
    };
    for (const auto& [state, expected] : states) {
        JsonWriter w;
        serialize_board_state(w, state);
        EXPECT_EQ(w.text() + " " + std::string(board_state_label(state)), expected);
    }
    const char* faults[] = {"none", "magnetometer", "battery_low", "battery_high", "bank_high",
                            "calibration", "not_calibrated", "pad", "unknown"};
    // Codes 0 to 7 have their own kinds and 8 gives unknown. The checks below show that larger
    // codes, up to the 32-bit maximum, also give unknown.
    for (std::uint32_t code = 0; code < 9; ++code) {
        JsonWriter w;
        serialize_fault_kind(w, fault_kind_from_code(code));
        EXPECT_EQ(w.text(), "\"" + std::string(faults[code]) + "\"");
    }
    EXPECT_EQ(fault_kind_from_code(99), FaultKind::unknown);
    EXPECT_EQ(fault_kind_from_code(4294967295u), FaultKind::unknown);
}

// ---------- error replies ----------

TEST(ErrorReplies, MappedToSentences) {
    // After trimming, only ERR, one space and a known lower-case word map to a sentence, and
    // further words are allowed. Anything else starting with ERR, including a bare ERR, a
    // capitalised word or two spaces, is shown as the board's own answer.
    const std::pair<const char*, const char*> cases[] = {
        {"ERR armed", "Take the ARM jumper out first. The board refuses this while the jumper is fitted."},
        {"ERR armed now", "Take the ARM jumper out first. The board refuses this while the jumper is fitted."},
        {"  ERR armed\r", "Take the ARM jumper out first. The board refuses this while the jumper is fitted."},
        {"ERR unknown", "The board's firmware does not know this command. Install newer firmware on the board."},
        {"ERR value", "The board refused the calibration: a value was out of its range."},
        {"ERR flash", "The board could not store the calibration: its flash did not keep it. Try again."},
        {"ERR", "The board answered: ERR"},
        {"ERRATIC", "The board answered: ERRATIC"},
        {"ERR Armed", "The board answered: ERR Armed"},
        {"ERR  armed", "The board answered: ERR  armed"},
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(map_error_reply(line), text) << line;
    // is_error_reply checks only the case-sensitive ERR prefix, so ERRATIC counts.
    EXPECT_TRUE(is_error_reply("ERR"));
    EXPECT_TRUE(is_error_reply("ERRATIC"));
    EXPECT_FALSE(is_error_reply("ER"));
    EXPECT_FALSE(is_error_reply("err armed"));
}

// ---------- the exchange, against a scripted board ----------

struct Script {
    // One scripted command: lines already waiting before it is sent, lines it brings, and failure
    // texts for sending or reading.
    Script(std::vector<std::string> waiting_lines, std::vector<std::string> answer_lines,
           std::optional<std::string> send_failure = std::nullopt,
           std::optional<std::string> read_failure = std::nullopt)
        : waiting(std::move(waiting_lines)),
          answer(std::move(answer_lines)),
          send_error(std::move(send_failure)),
          read_error(std::move(read_failure)) {}
    std::vector<std::string> waiting;  // stale lines before the command
    std::vector<std::string> answer;   // lines the command brings
    std::optional<std::string> send_error;
    std::optional<std::string> read_error;
};

// Makes count lines unrelated to any reply, alternating a numbered debug line and an empty one.
std::vector<std::string> strays(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(i % 2 ? "" : "debug line " + std::to_string(i));
    return lines;
}

// Returns lines with last appended, to build answers that end in the reply.
std::vector<std::string> then(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

// exchange drains lines already waiting, then sends the command and skips lines the judge rejects.
// Sixty-three of them still let the reply through, and the 64th gives the not-understood text.
// Strays followed by silence give the no-answer text instead. An ERR line ends the wait at once
// with its mapped sentence, and send or read failures come back as their own text.
TEST(Exchange, AwaitsTheReplyAmongAtMostSixtyThreeOthers) {
    const std::string status = "state=0 bat=7900 cap=0 cont=0 arm=0";
    const std::string silent = "The board did not answer when asked for its status. Check the cable, then "
                               "disconnect and connect again.";
    const std::string chatty = "The board did not answer when asked for its status in a way this program understands.";
    struct Case {
        const char* name;
        Script script;
        std::string outcome;  // the reply line, or the error text
    };
    const Case cases[] = {
        {"at once", {{}, {status}}, status},
        {"after 10 strays", {{}, then(strays(10), status)}, status},
        {"after 63 strays", {{}, then(strays(63), status)}, status},
        {"after 64 strays", {{}, then(strays(64), status)}, chatty},
        {"stale lines drained", {{"state=5 bat=1 cap=1 cont=1 arm=1", "junk"}, {status}}, status},
        {"silent", {{}, {}}, silent},
        {"strays then silence", {{}, strays(5)}, silent},
        {"error reply", {{}, {"ERR armed", status}},
         "Take the ARM jumper out first. The board refuses this while the jumper is fitted."},
        {"error word", {{}, then(strays(3), "ERRATIC")}, "The board answered: ERRATIC"},
        {"short lines skipped", {{}, {"E", "ER", "st", status}}, status},
        {"send fails", {{}, {status}, "The board did not answer: p stopped working (x). It may have been unplugged."},
         "The board did not answer: p stopped working (x). It may have been unplugged."},
        {"read fails", {{}, {status}, std::nullopt, "The simulated board is gone."}, "The simulated board is gone."},
    };
    for (const auto& c : cases) {
        // Each case gets fresh shared state, so queued lines and answers never carry over.
        auto state = std::make_shared<ScriptState>();
        state->queue_lines(c.script.waiting);
        state->answers["STATUS"] = c.script.answer;
        state->send_failure = c.script.send_error;
        state->read_failure = c.script.read_error;
        ScriptedLink link(state);
        // asked_status chooses the wording of the failure texts; the judge accepts the first line
        // starting with state=, so short lines such as "ER" are strays.
        const auto got = exchange(link, "STATUS", reply_timeout, asked_status, reply_starting_with("state="));
        EXPECT_EQ(got.ok() ? *got : got.error(), c.outcome) << c.name;
    }
}

// ask_status and ask_calibration each send their command once and parse the matching reply with
// the parsers above. A parse failure comes back as the parser's text, and an ERR reply as its
// mapped sentence.
TEST(Exchange, AskStatusAndCalibrationParseTheirReplies) {
    auto state = std::make_shared<ScriptState>();
    state->answers["STATUS"] = {"state=2 bat=8000 cap=7000 cont=6900 arm=1 cal=0"};
    state->answers["CAL"] = {"CAL set=1 x=5 y=-6 z=7"};
    ScriptedLink link(state);
    const auto status = ask_status(link);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->state, BoardState::armed);
    EXPECT_EQ(status->calibrated, std::optional<bool>(false));
    const auto cal = ask_calibration(link);
    ASSERT_TRUE(cal.ok());
    EXPECT_EQ(*cal, (StoredCalibration{true, {5, -6, 7}}));
    // sent records the commands in order, one per call.
    EXPECT_EQ(state->sent, (std::vector<std::string>{"STATUS", "CAL"}));

    // Changing the answers on the same state is enough, because the link reads them at the next
    // command.
    state->answers["STATUS"] = {"state=9 bat=8000 cap=7000 cont=6900 arm=1"};
    state->answers["CAL"] = {"CAL set=1"};
    EXPECT_EQ(ask_status(link).error(),
              "The board's reply to STATUS was not understood: state=9 bat=8000 cap=7000 cont=6900 arm=1");
    EXPECT_EQ(ask_calibration(link).error(), "The board's reply to CAL was not understood: CAL set=1");
    state->answers["CAL"] = {"ERR unknown"};
    EXPECT_EQ(ask_calibration(link).error(),
              "The board's firmware does not know this command. Install newer firmware on the board.");
}

TEST(Exchange, ProgressLinesRestartTheCount) {
    // 64 progress lines, each after 63 other lines: every progress line restarts the count.
    std::vector<std::string> lines;
    for (int i = 1; i <= 64; ++i) {
        for (const auto& line : strays(63)) lines.push_back(line);
        lines.push_back("ERASE " + std::to_string(i) + "/64");
    }
    auto state = std::make_shared<ScriptState>();
    ScriptedLink link(state);
    int progress = 0;
    // restart resets the count of skipped lines, skip adds one to it, and accept ends the exchange
    // with that line.
    auto judge = [&](std::string_view line) {
        if (line.starts_with("ERASE ")) {
            ++progress;
            return LineTurn::restart;
        }
        return line == "OK" ? LineTurn::accept : LineTurn::skip;
    };
    // After the last progress line only one stray comes before OK.
    state->answers["ERASE"] = then(then(lines, "after the last progress line"), "OK");
    auto got = exchange(link, "ERASE", erase_reply_timeout, while_erasing, judge);
    EXPECT_EQ(got.ok() ? *got : got.error(), "OK");
    EXPECT_EQ(progress, 64);

    // 64 other lines after the last progress line are too many.
    std::vector<std::string> tail = lines;
    for (const auto& line : strays(64)) tail.push_back(line);
    state->answers["ERASE"] = then(tail, "OK");
    got = exchange(link, "ERASE", erase_reply_timeout, while_erasing, judge);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "The board did not answer while erasing its log in a way this program understands.");
    // Too many unrelated lines gives a text that ends_connection marks as ending the connection.
    EXPECT_TRUE(ends_connection(got.error()));
}

TEST(Exchange, TextsThatEndTheConnection) {
    // ends_connection picks out the no-answer, not-understood and stopped-working texts. A text
    // from the simulated board or a mapped ERR reply keeps the connection.
    EXPECT_TRUE(ends_connection(no_answer_text(asked_log)));
    EXPECT_TRUE(ends_connection(not_understood_text(at_log_end)));
    EXPECT_TRUE(ends_connection(stopped_working_text("/dev/ttyACM0", "Input/output error (os error 5)")));
    EXPECT_FALSE(ends_connection("The simulated board is gone."));
    EXPECT_FALSE(ends_connection(map_error_reply("ERR armed")));
    EXPECT_EQ(no_answer_text(asked_restart),
              "The board did not answer when asked to restart for new firmware. Check the cable, then disconnect and "
              "connect again.");
}

// ---------- the exchange over a pseudo-terminal ----------

TEST(ExchangeOverSerial, StrayLinesAndAnUnpluggedBoard) {
    struct Case {
        int strays;
        bool answers;
    };
    // One case ends just inside the 63-line limit and one just past it, now with real serial
    // timing and CR LF line ends.
    for (const Case c : {Case{63, true}, Case{64, false}}) {
        test::PtyBoard board;
        auto opened = open_board_port(board.port());
        ASSERT_TRUE(opened.ok());
        // This line is drained before the command, so it is neither the reply nor counted as a
        // stray.
        board.write("left over from before\n");
        board.answer_with([&](const std::string& line) {
            std::string out;
            if (line != "STATUS") return out;
            for (int i = 0; i < c.strays; ++i) out += "noise " + std::to_string(i) + "\r\n";
            return out + "state=4 bat=7000 cap=0 cont=0 arm=0\r\n";
        });
        // Gives the left-over line time to reach the link before ask_status drains it.
        std::this_thread::sleep_for(50ms);
        const auto status = ask_status(**opened);
        if (c.answers) {
            ASSERT_TRUE(status.ok()) << status.error();
            EXPECT_EQ(status->state, BoardState::lockout);
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(),
                      "The board did not answer when asked for its status in a way this program understands.");
        }
        // The board sees STATUS once in both cases: the exchange never resends.
        EXPECT_EQ(board.received(), std::vector<std::string>{"STATUS"});
    }

    test::PtyBoard board;
    auto opened = open_board_port(board.port());
    ASSERT_TRUE(opened.ok());
    // The board disappears on the command, so its answer never arrives and the read fails.
    board.answer_with([&](const std::string& line) {
        if (line == "STATUS") board.unplug();
        return std::string("state=0 bat=1 cap=1 cont=1 arm=0\n");
    });
    const auto started = std::chrono::steady_clock::now();
    const auto status = ask_status(**opened);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "The board did not answer: " + board.port() +
                                  " stopped working (Input/output error (os error 5)). It may have been unplugged.");
    // The failure comes as soon as the port errors, not after reply_timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, reply_timeout) << "the reply time-out was waited out";
}

}  // namespace
}  // namespace skyvane
