// The simulated board's protocol front: every command's reply through a SimLink, the boot
// loader, firmware install, the calibration motion and an empty slot.
#include "board/sim_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "board/crc32.hpp"
#include "board/sim_board.hpp"

namespace skyvane {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// Each test gets a fresh ManualClock, a SimulatorSlot built on it and a link opened on that slot.
// Board time moves only when a test advances the clock and the board is then reached through the
// link or a sim_ helper, as the clock_ms checks below show.
class SimLinkTest : public ::testing::Test {
protected:
    // The slot is built from this same clock, so advance_ms here is what moves the simulated
    // board's time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Shared, so a second link opened on it later still finds the same board and its queued
    // replies.
    std::shared_ptr<SimulatorSlot> slot = std::make_shared<SimulatorSlot>(clock);
    std::unique_ptr<LineLink> link = open_sim_link(slot);

    // Dereferences slot->board without a check, so it must not be called after a test empties the
    // slot, as EmptySlot does.
    SimBoard& board() { return *slot->board; }

    // Every line queued now, oldest first.
    Lines drain() {
        Lines lines;
        for (;;) {
            auto line = link->read_line(milliseconds(0));
            EXPECT_TRUE(line.ok());
            // read_line gives a result holding an optional line: not ok is a link error, while ok
            // with no value means nothing is queued.
            if (!line.ok() || !line->has_value()) return lines;
            lines.push_back(**line);
        }
    }

    // Drains first so that lines left from earlier steps are not counted as this command's reply.
    // The drain right after sending relies on the reply already being queued when send_line
    // returns.
    Lines ask(std::string_view command) {
        drain();
        const Outcome sent = link->send_line(command);
        EXPECT_TRUE(sent.ok()) << sent.error();
        return drain();
    }

    // Expects exactly one reply line. With none it returns an empty string, so the caller's
    // comparison fails instead of reading from an empty vector.
    std::string ask_one(std::string_view command) {
        const Lines lines = ask(command);
        EXPECT_EQ(lines.size(), 1u) << command;
        return lines.empty() ? std::string() : lines.front();
    }

    // Walks the pad demonstration until the jumper is fitted.
    void fit_jumper() {
        // 21000 ms lands past the jumper point: CalibrationMotionOnAndOff sees no jumper at second
        // 19 of the demonstration and arm=1 at second 21. The STATUS is what makes the board catch
        // up with the clock.
        clock->advance_ms(21000);
        ask("STATUS");
        // An ASSERT in a void helper only leaves the helper; the calling test carries on after a
        // failure here.
        ASSERT_TRUE(board().jumper);
    }

    // Replaces the log with `n` records whose bytes are easy to tell apart.
    std::vector<RawRecord> use_log_of(std::size_t n) {
        std::vector<RawRecord> records;
        // Record i gets 1000+i and i as its first two fields and fixed values elsewhere, so any
        // two records differ. Callers reset anchor_time first so that no step changes the log
        // before DUMP reads it.
        for (std::size_t i = 0; i < n; ++i)
            records.push_back(make_raw_record(static_cast<std::uint32_t>(1000 + i), static_cast<std::uint16_t>(i), 2, 3,
                                              4, 5, 6, 0x10));
        board().records = records;
        return records;
    }
};

// Writes two lowercase hex digits per byte, high nibble first, the same form as the "R " lines: a
// byte 0x1A gives "1a".
std::string hex_of(const RawRecord& r) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : r.bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Builds the END line the board should send for records [first, first+count): a CRC-32 over 16
// bytes of each record, printed as eight lowercase hex digits. A count of 0 prints 00000000,
// matching the reply after ERASE. first+count must not pass records.size().
std::string end_line(const std::vector<RawRecord>& records, std::size_t first, std::size_t count) {
    Crc32 crc;
    for (std::size_t i = first; i < first + count; ++i) crc.add(records[i].bytes.data(), 16);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", count == 0 ? 0u : crc.value());
    return "END count=" + std::to_string(count) + " crc=" + text;
}

TEST_F(SimLinkTest, IdentityOfANewBoard) {
    EXPECT_EQ(ask_one("ID"), "ID ZEP-FW rev=B fw=0.3.0 proto=2 serial=51A0B0A2D00C0FFE");
}

// Only the fixed parts are checked. The my and mz values follow the simulated reading, so the text
// between mx= and mag=1 is skipped; t and log are taken from the model itself.
TEST_F(SimLinkTest, StatusOfANewBoard) {
    const std::string status = ask_one("STATUS");
    const std::string records = std::to_string(board().records.size());
    // rfind at position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(status.rfind("state=0 bat=7645 cap=0 cont=0 arm=0 mx=", 0), 0u) << status;
    EXPECT_NE(status.find(" mag=1 fault=0 t=" + std::to_string(board().clock_ms) + " log=" + records + "/262144 logok=1 cal=1"),
              std::string::npos)
        << status;
    // Checks that cal=1 is the last field, not merely present.
    EXPECT_EQ(status.substr(status.size() - 6), " cal=1");
}

// anchor_time is reset so that the STATUS command takes no step and reports exactly the values set
// here.
TEST_F(SimLinkTest, StatusValuesFromTheModel) {
    board().bank_mv = 11580.5;
    board().match_intact = true;
    board().fault = FaultKind::unknown;
    board().reading = std::array<std::int32_t, 3>{-7, 8, -9};
    board().calibration.set = false;
    board().anchor_time.reset();  // keep the model where it is
    // 11580.5 is shown as 11581 in both cap and cont. FaultKind::unknown reports 99, the three
    // reading values go out in order as mx, my and mz, and an unset calibration gives cal=0.
    EXPECT_EQ(ask_one("STATUS"), "state=0 bat=7645 cap=11581 cont=11581 arm=0 mx=-7 my=8 mz=-9 mag=1 fault=99 t=" +
                                     std::to_string(board().clock_ms) + " log=" +
                                     std::to_string(board().records.size()) + "/262144 logok=1 cal=0");
    // With output_on set, cont reads 0 while cap still reads 11581. No reading gives zeros and
    // mag=0, and FaultKind::pad reports 7.
    board().output_on = true;
    board().reading.reset();
    board().fault = FaultKind::pad;
    EXPECT_EQ(ask_one("STATUS").rfind("state=0 bat=7645 cap=11581 cont=0 arm=0 mx=0 my=0 mz=0 mag=0 fault=7 t=", 0), 0u);
}

// CAL with no words reports the stored calibration. CAL with exactly three decimal integers that
// fit a signed 32-bit value stores them and answers like a plain CAL. Wrong word counts,
// non-digits, a lone sign, decimals and 2147483648 all give ERR value, while a plus sign, leading
// zeros and -2147483648 are accepted.
TEST_F(SimLinkTest, CalibrationAskAndSet) {
    EXPECT_EQ(ask_one("CAL"), "CAL set=1 x=2035 y=9922 z=-118");
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"CAL 1 2", "ERR value"},
        {"CAL 1 2 x", "ERR value"},
        {"CAL 1 2 3 4", "ERR value"},
        {"CAL 2147483648 0 0", "ERR value"},
        {"CAL - 0 0", "ERR value"},
        {"CAL 1.5 0 0", "ERR value"},
        {"CAL -2147483648 +5 007", "CAL set=1 x=-2147483648 y=5 z=7"},
        {"CAL 10 20 30", "CAL set=1 x=10 y=20 z=30"},
        {"CAL", "CAL set=1 x=10 y=20 z=30"},
    };
    // Order matters here: the plain CAL at the end reports the 10 20 30 stored by the case before
    // it, and failed sets leave the stored values alone.
    for (const Case& c : cases) EXPECT_EQ(ask_one(c.command), c.reply) << c.command;

    const std::uint64_t before = board().clock_ms;
    ask("CAL 1 1 1");
    // 14 ms is one step of board time, the same step the calibration motion takes below.
    EXPECT_EQ(board().clock_ms, before + 14) << "setting the calibration runs one step";

    // The default StoredCalibration reads back as set=0 with zeros; anchor_time is reset so that
    // no step runs in between.
    board().calibration = StoredCalibration{};
    board().anchor_time.reset();
    EXPECT_EQ(ask_one("CAL"), "CAL set=0 x=0 y=0 z=0");
    EXPECT_TRUE(ask_one("STATUS").ends_with(" cal=0"));
}

// While the jumper is fitted, every command that would change the calibration, erase or read out
// the log, or enter the boot loader answers ERR armed. "CAL 1 2" gets ERR armed rather than ERR
// value, so the jumper is checked before the words are parsed.
TEST_F(SimLinkTest, RefusedWhileTheJumperIsFitted) {
    fit_jumper();
    for (const char* command : {"CAL 10 20 30", "CAL 1 2", "ERASE", "DUMP", "DUMP 0 5", "BOOTSEL"})
        EXPECT_EQ(ask(command), Lines{"ERR armed"}) << command;
    EXPECT_EQ(ask_one("CAL"), "CAL set=1 x=2035 y=9922 z=-118") << "asking is allowed";
    EXPECT_FALSE(board().in_bootloader);
    EXPECT_FALSE(board().records.empty());
}

// ERASE answers 1/64 through 64/64 and then OK, all queued within one send. It empties the log,
// marks the next step to take a sample and drops the last sample.
TEST_F(SimLinkTest, EraseSendsSixtyFourProgressLinesThenOk) {
    const Lines lines = ask("ERASE");
    ASSERT_EQ(lines.size(), 65u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], "ERASE " + std::to_string(i + 1) + "/64");
    EXPECT_EQ(lines.back(), "OK");
    EXPECT_TRUE(board().records.empty());
    EXPECT_TRUE(board().force_sample);
    EXPECT_FALSE(board().last_sample);
    // An empty log dumps as a header with count 0, then an END line with count 0 and crc 00000000,
    // as end_line builds it.
    EXPECT_EQ(ask("DUMP 0 2048"), (Lines{"DUMP first=0 count=0", "END count=0 crc=00000000"}));
    EXPECT_NE(ask_one("STATUS").find(" log=0/262144 "), std::string::npos);
}

// Checks how DUMP bounds its two optional numbers against a log of 10 records. first is clamped to
// the log size, and count to what remains after first. A word that is not an integer in range
// falls back to 0 for first, or to all remaining records for count. For example, "DUMP 9 100"
// keeps first 9 with one record left, so count is 1, and "DUMP 20 3" becomes first 10 with count
// 0.
TEST_F(SimLinkTest, DumpRanges) {
    board().anchor_time.reset();  // no steps: the log stays exactly as set
    const auto records = use_log_of(10);
    struct Case {
        const char* command;
        std::size_t first, count;
    };
    const Case cases[] = {
        {"DUMP 5", 5, 5},      {"DUMP x 3", 0, 3},       {"DUMP 20 3", 10, 0},
        {"DUMP", 0, 10},       {"DUMP 2 3", 2, 3},       {"DUMP 0 0", 0, 0},
        {"DUMP +4 y", 4, 6},   {"DUMP 9 100", 9, 1},     {"DUMP 3 -1", 3, 7},
        {"DUMP 18446744073709551616 2", 0, 2},           {"DUMP 1 18446744073709551615", 1, 9},
    };
    for (const Case& c : cases) {
        // Labels each failure with its command, since one EXPECT checks the whole reply.
        SCOPED_TRACE(c.command);
        Lines expected{"DUMP first=" + std::to_string(c.first) + " count=" + std::to_string(c.count)};
        for (std::size_t i = c.first; i < c.first + c.count; ++i) expected.push_back("R " + hex_of(records[i]));
        expected.push_back(end_line(records, c.first, c.count));
        EXPECT_EQ(ask(c.command), expected);
    }
}

// The R line is checked against fixed text, and END against crc32 over the same sixteen bytes
// written out. This gives a second route to the checksum besides the Crc32 accumulator that
// end_line uses.
TEST_F(SimLinkTest, DumpCarriesTheStandardCrc32) {
    board().anchor_time.reset();
    board().records = {make_raw_record(1000, 100, static_cast<std::uint16_t>(-200), 300, 9000, 79, 78, 0x1A)};
    const Lines lines = ask("DUMP 0 1");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "R e8030000640038ff2c0128234f4e1aa1");
    const std::uint8_t bytes[16] = {0xe8, 0x03, 0x00, 0x00, 0x64, 0x00, 0x38, 0xff,
                                    0x2c, 0x01, 0x28, 0x23, 0x4f, 0x4e, 0x1a, 0xa1};
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32(bytes, 16));
    EXPECT_EQ(lines[2], std::string("END count=1 crc=") + crc);
}

// Command words match whole and case-sensitively. Lowercase names, trailing punctuation and DUMP
// run together with a number are all unknown, and an empty or blank line still gets a reply.
TEST_F(SimLinkTest, UnknownCommands) {
    for (const char* command : {"status", "STATUS!", "", "   ", "HELLO", "id", "DUMP0"})
        EXPECT_EQ(ask(command), Lines{"ERR unknown"}) << '"' << command << '"';
}

// Words are split at Unicode white space, including tab, no-break and other wide or narrow spaces,
// and words after STATUS are ignored. U+200B does not split, so STATUS followed by it is one
// unknown word.
TEST_F(SimLinkTest, WordsSplitAtUnicodeWhiteSpace) {
    EXPECT_TRUE(ask_one("  STATUS\t").starts_with("state="));
    EXPECT_TRUE(ask_one("STATUS\u00a0extra").starts_with("state="));
    EXPECT_TRUE(ask_one("\u3000ID\u2003").starts_with("ID ZEP-FW"));
    EXPECT_EQ(ask_one("CAL\u20091\u200a2\u205f3"), "CAL set=1 x=1 y=2 z=3");
    EXPECT_EQ(ask_one("STATUS\u200b"), "ERR unknown") << "a zero-width space is no white space";
}

// Installing protocol 1 firmware works here without BOOTSEL and turns off calibration. The ID
// shows proto=1, STATUS ends at logok with no cal field, and CAL with or without values is
// unknown.
TEST_F(SimLinkTest, ProtocolOneHasNoCalibration) {
    sim_install_firmware(*slot, Firmware{"B", {0, 2, 1}, 1});
    EXPECT_EQ(ask_one("ID"), "ID ZEP-FW rev=B fw=0.2.1 proto=1 serial=51A0B0A2D00C0FFE");
    const std::string status = ask_one("STATUS");
    EXPECT_TRUE(status.ends_with(" logok=1")) << status;
    EXPECT_EQ(status.find("cal="), std::string::npos);
    EXPECT_EQ(ask_one("CAL"), "ERR unknown");
    EXPECT_EQ(ask_one("CAL 1 2 3"), "ERR unknown");
}

// After BOOTSEL's OK the board answers nothing at all, not even ERR unknown, until
// sim_install_firmware. Installing clears any reply still queued but keeps the log and the
// calibration.
TEST_F(SimLinkTest, BootselThenSilenceUntilFirmwareIsInstalled) {
    EXPECT_FALSE(sim_waits_in_bootloader(*slot));
    EXPECT_EQ(ask("BOOTSEL"), Lines{"OK"});
    EXPECT_TRUE(sim_waits_in_bootloader(*slot));
    for (const char* command : {"STATUS", "ID", "CAL", "nonsense"}) EXPECT_TRUE(ask(command).empty()) << command;

    // The board still lives on its clock while it waits.
    const std::uint64_t before = board().clock_ms;
    clock->advance_ms(1400);
    ask("STATUS");
    EXPECT_EQ(board().clock_ms, before + 1400);

    const std::size_t log_size = board().records.size();
    // Plants a reply straight in the board's queue, so the test can show that installing discards
    // it.
    board().replies.push_back("stale");
    sim_install_firmware(*slot, Firmware{"C", {1, 0, 7}, 2});
    EXPECT_FALSE(sim_waits_in_bootloader(*slot));
    EXPECT_TRUE(board().replies.empty());
    EXPECT_EQ(ask_one("ID"), "ID ZEP-FW rev=C fw=1.0.7 proto=2 serial=51A0B0A2D00C0FFE");
    EXPECT_EQ(board().records.size(), log_size) << "the log stays";
    EXPECT_EQ(ask_one("CAL"), "CAL set=1 x=2035 y=9922 z=-118") << "the calibration stays";
}

// The jumper is fitted at 21 s, and 4 s more brings the board to armed and charging. Installing
// returns it to safe with no fault, with charging and output off, logging and sampling state
// cleared and a sample forced, while the simulated motion keeps running.
TEST_F(SimLinkTest, InstallResetsTheFirmwareState) {
    fit_jumper();
    clock->advance_ms(4000);
    ask("STATUS");
    ASSERT_EQ(board().state, BoardState::armed);
    ASSERT_TRUE(board().charging);
    sim_install_firmware(*slot, Firmware{"B", {0, 3, 1}, 2});
    EXPECT_EQ(board().state, BoardState::safe);
    EXPECT_EQ(board().fault, FaultKind::none);
    EXPECT_FALSE(board().charging);
    EXPECT_FALSE(board().output_on);
    EXPECT_FALSE(board().was_logging);
    EXPECT_FALSE(board().last_sample);
    EXPECT_TRUE(board().force_sample);
    EXPECT_EQ(board().mode, SimMode::pad_demo) << "the motion stays";
}

// Replies are queued on the board in the slot, not on the link: the reply to an ID sent on one
// link is read on a second link opened after the first is destroyed.
TEST_F(SimLinkTest, RepliesOutliveTheLinkAndTheBoardIsShared) {
    ASSERT_TRUE(link->send_line("ID").ok());
    SimBoard* const first = slot->board.get();
    link.reset();
    auto second = open_sim_link(slot);
    EXPECT_EQ(slot->board.get(), first) << "one board for every link";
    const auto line = second->read_line(milliseconds(0));
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line->has_value());
    EXPECT_TRUE((*line)->starts_with("ID ZEP-FW"));
}

// A read on an empty queue returns no line after at least 2 ms and well before its time-out. A
// caller polling read_line therefore pauses briefly on each turn rather than blocking for the
// whole time-out.
TEST_F(SimLinkTest, EmptyReadsPauseBriefly) {
    drain();
    const auto start = std::chrono::steady_clock::now();
    // A long time-out: waiting it out would take a minute, however fast the machine.
    const auto line = link->read_line(std::chrono::minutes(1));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(line.ok());
    EXPECT_FALSE(line->has_value());
    EXPECT_GE(waited, milliseconds(2));
    EXPECT_LT(waited, std::chrono::minutes(1)) << "never the whole time-out";
}

// With the slot's board removed, sending fails with a message and reading returns no line and no
// error. The sim_ helpers then do nothing and leave the slot empty.
TEST_F(SimLinkTest, EmptySlot) {
    {
        std::lock_guard lock(slot->mutex);
        slot->board.reset();
    }
    const Outcome sent = link->send_line("STATUS");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "The simulated board is gone.");
    const auto line = link->read_line(milliseconds(10));
    ASSERT_TRUE(line.ok());
    EXPECT_FALSE(line->has_value());
    EXPECT_FALSE(sim_waits_in_bootloader(*slot));
    sim_calibration_motion(*slot, true);
    sim_install_firmware(*slot, Firmware{"B", {0, 3, 0}, 2});
    EXPECT_FALSE(slot->board);
}

// 25000 ms puts the pad demonstration past its jumper. Turning the motion on records the current
// board time as the hand turn's start, takes one 14 ms step and removes the jumper. Turning it off
// restarts the pad demonstration at the current board time and clears any firing. Asking for the
// state the motion already has takes no step.
TEST_F(SimLinkTest, CalibrationMotionOnAndOff) {
    clock->advance_ms(25000);
    ask("STATUS");
    ASSERT_TRUE(board().jumper);
    const std::uint64_t at_on = board().clock_ms;
    sim_calibration_motion(*slot, true);
    EXPECT_TRUE(board().hand_turn);
    EXPECT_EQ(board().hand_turn_start_ms, at_on);
    EXPECT_EQ(board().clock_ms, at_on + 14) << "one step";
    EXPECT_FALSE(board().jumper) << "no jumper while turned by hand";
    sim_calibration_motion(*slot, true);
    EXPECT_EQ(board().clock_ms, at_on + 14) << "no change, no step";

    clock->advance_ms(10000);
    ask("STATUS");
    EXPECT_FALSE(board().jumper);

    const std::uint64_t at_off = board().clock_ms;
    // A firing one second back, there only to show that turning the motion off clears it.
    board().fired_at_ms = SimFiring{at_off - 1000, 0, 0, 0};
    sim_calibration_motion(*slot, false);
    EXPECT_FALSE(board().hand_turn);
    EXPECT_EQ(board().mode_start_ms, at_off) << "the pad demonstration starts again";
    EXPECT_FALSE(board().fired_at_ms);
    EXPECT_EQ(board().clock_ms, at_off + 14);
    sim_calibration_motion(*slot, false);
    EXPECT_EQ(board().clock_ms, at_off + 14);

    // The demonstration restarted at at_off, so 19000 ms (plus the 14 ms step) is before the
    // jumper goes in and 2000 ms more is past it.
    clock->advance_ms(19000);
    ask("STATUS");
    EXPECT_FALSE(board().jumper) << "second 19 of the restarted demonstration";
    clock->advance_ms(2000);
    EXPECT_TRUE(ask_one("STATUS").find(" arm=1 ") != std::string::npos);
}

// A long absence is not replayed in full: 3600000 ms on the clock moves the board by 28000 ms, and
// the t field of STATUS shows the same value.
TEST_F(SimLinkTest, AnHourAwayAdvancesTheBoardBy28Seconds) {
    const std::uint64_t before = board().clock_ms;
    clock->advance_ms(3600000);
    const std::string status = ask_one("STATUS");
    EXPECT_EQ(board().clock_ms, before + 28000);
    EXPECT_NE(status.find(" t=" + std::to_string(before + 28000) + " "), std::string::npos);
}

// Two fresh slots on fresh clocks get the same script with 3777 ms before each command, and they
// must give the same transcript, so replies depend only on the commands and the clock steps. By
// the last command 8 × 3777 = 30216 ms have passed, and the expected ERR armed shows the jumper
// fitted by then.
TEST_F(SimLinkTest, SameCommandsSameReplies) {
    const char* const script[] = {"ID", "STATUS", "CAL", "DUMP 0 40", "STATUS", "CAL 5 6 7", "STATUS", "DUMP 9700"};
    // Takes the clock as a parameter so each run gets its own clock and the two runs share
    // nothing.
    const auto run = [&](std::shared_ptr<ManualClock> c) {
        auto s = std::make_shared<SimulatorSlot>(c);
        auto l = open_sim_link(s);
        std::string transcript;
        for (const char* command : script) {
            c->advance_ms(3777);
            EXPECT_TRUE(l->send_line(command).ok());
            for (;;) {
                auto line = l->read_line(milliseconds(0));
                // Unlike drain, a failed read here just ends the transcript; the comparison of the
                // two transcripts catches any difference.
                if (!line.ok() || !line->has_value()) break;
                transcript += **line + "\n";
            }
        }
        return transcript;
    };
    const std::string first = run(std::make_shared<ManualClock>());
    const std::string second = run(std::make_shared<ManualClock>());
    EXPECT_EQ(first, second);
    // The 40-record DUMP must have found 40 records, so the log starts with at least that many.
    EXPECT_NE(first.find("END count=40 crc="), std::string::npos);
    EXPECT_NE(first.find("ERR armed"), std::string::npos) << "the last DUMP meets the fitted jumper";
}

}  // namespace
}  // namespace skyvane
