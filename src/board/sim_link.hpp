#pragma once
// The board's text protocol in front of the simulated board: the link of a connection to
// "sim", and the operations that reach the simulated board from outside a connection.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "board/board_records.hpp"
#include "board/board_slots.hpp"
#include "board/line_link.hpp"
#include "core/clock.hpp"

namespace skyvane {

class SimBoard;

inline constexpr const char* sim_gone_text = "The simulated board is gone.";

// The simulated board's port name, and the path of its pseudo boot drive.
inline constexpr std::string_view sim_port_name = "sim";
inline constexpr std::string_view sim_drive_path = "sim:";

// True for the simulated board's port name.
inline bool is_sim_port(std::string_view port) { return port == sim_port_name; }

// Sending a line lets the simulated board catch up with the wall clock and queue its whole
// reply at once; reading takes the oldest queued line. Each call holds the slot's lock.
class SimLink final : public LineLink {
public:
    explicit SimLink(std::shared_ptr<SimulatorSlot> slot);
    Outcome send_line(std::string_view text) override;
    // Never fails. With nothing queued it pauses min(timeout, 2 ms) and returns none.
    LineRead read_line(std::chrono::milliseconds timeout) override;

private:
    std::shared_ptr<SimulatorSlot> slot_;
};

// Creates the simulated board when the slot is empty, then a link holding its own handle on
// the slot.
std::unique_ptr<LineLink> open_sim_link(const std::shared_ptr<SimulatorSlot>& slot);

// True when the simulated board exists and waits in its boot loader.
bool sim_waits_in_bootloader(SimulatorSlot& slot);

// Switches the hand-turning motion used while the magnetometer is calibrated. Does nothing
// without a board or when the motion is already as asked; switching it off restarts the
// current scenario from its beginning.
void sim_calibration_motion(SimulatorSlot& slot, bool on);

// Switches the hand-turning motion when `port` is the simulated board's and it exists; other
// ports have no motion to switch.
void sim_hand_turning_on_port(const std::shared_ptr<SimulatorSlot>& simulator, std::string_view port, bool on);

// Installs firmware on the simulated board: it takes the new identity (the serial stays) and
// leaves its boot loader; log, calibration, clock and motion stay as they were.
void sim_install_firmware(SimulatorSlot& slot, const Firmware& firmware);

// The same operations on a board whose slot lock the caller already holds.
void sim_handle_command(SimBoard& board, const Clock& wall_clock, std::string_view line);
void sim_answer_command(SimBoard& board, std::string_view line);
void sim_set_calibration_motion(SimBoard& board, bool on);
void sim_install_firmware_on(SimBoard& board, const Firmware& firmware);

// Reply texts.
std::string sim_ident_line(const SimBoard& board);
std::string sim_status_line(const SimBoard& board);

}  // namespace skyvane
