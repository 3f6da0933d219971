/*
 * Answers the board's text protocol for the simulated board. Each incoming line first brings the
 * board clock up to the wall clock, then the command's whole reply is queued on the board's reply
 * deque, and reads drain that deque one line at a time. ERASE, DUMP, BOOTSEL and CAL with values
 * refuse with "ERR armed" while the jumper is fitted. The link methods and the slot-level
 * functions take the slot's mutex and act only when the slot holds a board; the board-level
 * functions expect the caller to hold that lock already.
 */
#include "board/sim_link.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "board/crc32.hpp"
#include "core/number_reading.hpp"
#include "board/sim_board.hpp"
#include "core/text.hpp"

namespace skyvane {
namespace {

// Caps the sleep of an empty read: with a 500 ms timeout and nothing queued, read_line returns no
// line after 2 ms.
constexpr std::chrono::milliseconds empty_read_pause{2};
// ERASE queues "ERASE 1/64" through "ERASE 64/64" before its "OK".
constexpr int erase_progress_lines = 64;

// For version 1.2.3 and protocol 2 this ends "fw=1.2.3 proto=2".
std::string firmware_text(const Firmware& fw) {
    return "ZEP-FW rev=" + fw.hardware_rev + " fw=" + std::to_string(fw.version.major) + "." +
           std::to_string(fw.version.minor) + "." + std::to_string(fw.version.patch) +
           " proto=" + std::to_string(fw.protocol);
}

std::string cal_line(const StoredCalibration& cal) {
    return "CAL set=" + std::string(cal.set ? "1" : "0") + " x=" + std::to_string(cal.bias[0]) +
           " y=" + std::to_string(cal.bias[1]) + " z=" + std::to_string(cal.bias[2]);
}

std::string record_line(const RawRecord& record) {
    std::string line;
    line.reserve(2 + 32);
    line = "R ";
    append_record_hex(line, record);
    return line;
}

// Fills from the last digit backwards, shifting four bits per digit, so 0x1A2B gives "00001a2b".
std::string hex8(std::uint32_t value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = hex[value & 0x0F];
    return text;
}

// A bare CAL reports the stored bias, or all zeros when none is set. The jumper is checked before
// the argument count, so an armed board answers "ERR armed" even to malformed values.
void answer_cal(SimBoard& board, const std::vector<std::string_view>& words) {
    if (words.size() == 1) {
        board.replies.push_back(board.calibration.set ? cal_line(board.calibration) : "CAL set=0 x=0 y=0 z=0");
        return;
    }
    if (board.jumper) {
        board.replies.emplace_back("ERR armed");
        return;
    }
    if (words.size() != 4) {
        board.replies.emplace_back("ERR value");
        return;
    }
    std::array<std::int32_t, 3> bias{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = parse_signed_decimal32(words[i + 1]);
        // The first value that is not a signed 32-bit decimal rejects the whole command and leaves
        // the stored calibration unchanged.
        if (!value) {
            board.replies.emplace_back("ERR value");
            return;
        }
        bias[i] = *value;
    }
    board.calibration = StoredCalibration{true, bias};
    // Advances the board one 14 ms step with the new bias already in place, before the
    // confirmation is queued.
    sim_step(board);
    board.replies.push_back(cal_line(board.calibration));
}

void answer_erase(SimBoard& board) {
    if (board.jumper) {
        board.replies.emplace_back("ERR armed");
        return;
    }
    for (int i = 1; i <= erase_progress_lines; ++i)
        board.replies.push_back("ERASE " + std::to_string(i) + "/" + std::to_string(erase_progress_lines));
    // Dropping the remembered sample and forcing one means the next step's sample is written
    // without comparing against a record that no longer exists.
    board.records.clear();
    board.last_sample.reset();
    board.force_sample = true;
    board.replies.emplace_back("OK");
}

void answer_dump(SimBoard& board, const std::vector<std::string_view>& words) {
    if (board.jumper) {
        board.replies.emplace_back("ERR armed");
        return;
    }
    const std::uint64_t n = board.records.size();
    std::uint64_t first = 0;
    // An unparsable start counts as 0 and an unparsable count as all records; the start is clamped
    // to n, so n - first cannot underflow. With 10 records, "DUMP 8 5" sends records 8 and 9 and
    // "DUMP 20" sends none.
    if (words.size() > 1) first = std::min(parse_unsigned_decimal64(words[1]).value_or(0), n);
    std::uint64_t wanted = n;
    if (words.size() > 2) wanted = parse_unsigned_decimal64(words[2]).value_or(n);
    const std::uint64_t count = std::min(n - first, wanted);

    board.replies.push_back("DUMP first=" + std::to_string(first) + " count=" + std::to_string(count));
    Crc32 crc;
    for (std::uint64_t i = first; i < first + count; ++i) {
        const RawRecord& record = board.records[static_cast<std::size_t>(i)];
        board.replies.push_back(record_line(record));
        crc.add(record.bytes.data(), record.bytes.size());
    }
    // An empty dump reports crc=00000000 rather than the checksum of no bytes.
    board.replies.push_back("END count=" + std::to_string(count) + " crc=" + hex8(count == 0 ? 0 : crc.value()));
}

void answer_bootsel(SimBoard& board) {
    if (board.jumper) {
        board.replies.emplace_back("ERR armed");
        return;
    }
    board.replies.emplace_back("OK");
    // The "OK" is queued before the flag is set, and read_line does not check the flag, so that
    // reply can still be read; later commands get no answer.
    board.in_bootloader = true;
}

}  // namespace

std::string sim_ident_line(const SimBoard& board) {
    return "ID " + firmware_text(board.ident.firmware) + " serial=" + board.ident.serial;
}

std::string sim_status_line(const SimBoard& board) {
    const std::uint32_t bank = sim_bank_whole_mv(board);
    // Continuity shows the bank voltage only while the match is intact and the output is off;
    // otherwise it reads 0.
    const std::uint32_t cont = board.match_intact && !board.output_on ? bank : 0;
    const std::array<std::int32_t, 3> field = board.reading.value_or(std::array<std::int32_t, 3>{});
    // The unknown fault is reported as 99; every other fault as its enumerator's value.
    const auto fault_code = board.fault == FaultKind::unknown ? 99u : static_cast<unsigned>(board.fault);
    std::string line = "state=" + std::to_string(static_cast<unsigned>(board.state)) +
                       " bat=" + std::to_string(board.battery_mv) + " cap=" + std::to_string(bank) +
                       " cont=" + std::to_string(cont) + " arm=" + (board.jumper ? "1" : "0") +
                       " mx=" + std::to_string(field[0]) + " my=" + std::to_string(field[1]) +
                       " mz=" + std::to_string(field[2]) + " mag=" + (board.reading ? "1" : "0") +
                       " fault=" + std::to_string(fault_code) + " t=" + std::to_string(board.clock_ms) +
                       " log=" + std::to_string(board.records.size()) + "/" + std::to_string(sim_log_capacity) +
                       " logok=1";
    // The cal field appears only from protocol 2, the same gate that enables the CAL command.
    if (board.ident.firmware.protocol >= 2) line += board.calibration.set ? " cal=1" : " cal=0";
    return line;
}

void sim_answer_command(SimBoard& board, std::string_view line) {
    const auto words = split_whitespace(line);
    // An empty line gives an empty command, which falls through to "ERR unknown".
    const std::string_view command = words.empty() ? std::string_view() : words.front();
    const bool has_cal = board.ident.firmware.protocol >= 2;
    if (command == "ID")
        board.replies.push_back(sim_ident_line(board));
    else if (command == "STATUS")
        board.replies.push_back(sim_status_line(board));
    else if (command == "CAL" && has_cal)
        answer_cal(board, words);
    else if (command == "ERASE")
        answer_erase(board);
    else if (command == "DUMP")
        answer_dump(board, words);
    else if (command == "BOOTSEL")
        answer_bootsel(board);
    else
        board.replies.emplace_back("ERR unknown");
}

void sim_handle_command(SimBoard& board, const Clock& wall_clock, std::string_view line) {
    // The clock is caught up even when the board is in its boot loader.
    sim_catch_up(board, wall_clock);
    if (board.in_bootloader) return;  // gone from the serial port: nothing answers
    sim_answer_command(board, line);
}

void sim_set_calibration_motion(SimBoard& board, bool on) {
    // Asking for the motion already in effect does nothing, not even a step.
    if (board.hand_turn == on) return;
    if (on) {
        board.hand_turn = true;
        board.hand_turn_start_ms = board.clock_ms;
    } else {
        board.hand_turn = false;
        // Restarting the mode's start time and clearing the last firing makes the current scenario
        // begin again from now.
        board.mode_start_ms = board.clock_ms;
        board.fired_at_ms.reset();
    }
    sim_step(board);
}

void sim_install_firmware_on(SimBoard& board, const Firmware& firmware) {
    board.ident.firmware = firmware;
    board.in_bootloader = false;
    // Replies queued before the install are discarded, as the board has restarted.
    board.replies.clear();
    board.state = BoardState::safe;
    board.fault = FaultKind::none;
    board.charging = false;
    board.output_on = false;
    board.was_logging = false;
    board.last_sample.reset();
    board.force_sample = true;
}

SimulatorSlot::SimulatorSlot(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
SimulatorSlot::~SimulatorSlot() = default;

SimLink::SimLink(std::shared_ptr<SimulatorSlot> slot) : slot_(std::move(slot)) {}

Outcome SimLink::send_line(std::string_view text) {
    std::lock_guard lock(slot_->mutex);
    // A link whose slot has lost its board fails the send instead of queuing anything.
    if (!slot_->board) return fail(sim_gone_text);
    sim_handle_command(*slot_->board, *slot_->clock, text);
    return {};
}

LineRead SimLink::read_line(std::chrono::milliseconds timeout) {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->board) return std::optional<std::string>();
    auto& replies = slot_->board->replies;
    if (!replies.empty()) {
        std::string line = std::move(replies.front());
        replies.pop_front();
        return std::optional<std::string>(std::move(line));
    }
    // A zero or negative timeout returns at once without sleeping.
    if (timeout > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(std::min(timeout, empty_read_pause));
    return std::optional<std::string>();
}

std::unique_ptr<LineLink> open_sim_link(const std::shared_ptr<SimulatorSlot>& slot) {
    {
        std::lock_guard lock(slot->mutex);
        // Creating the board under the lock means two opens at once still share one board, pinned
        // to the slot clock's current time.
        if (!slot->board) slot->board = make_sim_board(slot->clock->now_ms());
    }
    return std::make_unique<SimLink>(slot);
}

bool sim_waits_in_bootloader(SimulatorSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.board && slot.board->in_bootloader;
}

void sim_calibration_motion(SimulatorSlot& slot, bool on) {
    std::lock_guard lock(slot.mutex);
    if (slot.board) sim_set_calibration_motion(*slot.board, on);
}

void sim_hand_turning_on_port(const std::shared_ptr<SimulatorSlot>& simulator, std::string_view port, bool on) {
    // The slot pointer may be empty; nothing is switched then.
    if (is_sim_port(port) && simulator) sim_calibration_motion(*simulator, on);
}

void sim_install_firmware(SimulatorSlot& slot, const Firmware& firmware) {
    std::lock_guard lock(slot.mutex);
    if (slot.board) sim_install_firmware_on(*slot.board, firmware);
}

}  // namespace skyvane
