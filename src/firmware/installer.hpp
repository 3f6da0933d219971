#pragma once
// The firmware installer: puts one UF2 image on a ZEP board (connected, or waiting in its boot
// loader) and confirms that the board came back running it. Five reported steps: "check",
// "restart", "drive", "copy", "verify".
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_slots.hpp"
#include "board/connection.hpp"
#include "board/ports.hpp"
#include "firmware/boot_drives.hpp"
#include "firmware/drive_copy.hpp"
#include "core/result.hpp"

namespace skyvane {

// What the installer asks of the world around the board link. The real parts, or a test's.
struct InstallerSeams {
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<std::vector<PortEntry>()> list_ports;
    std::function<Result<std::unique_ptr<BoardConnection>>(BoardSlots&, const std::string& port)> open_link;
    std::function<std::vector<BootDrive>(const std::shared_ptr<SimulatorSlot>&)> list_drives;
    std::function<Outcome(const std::string& root, std::string_view image, const ProgressCallback&)> copy;
};

// The real parts: pauses on `clock`, the system's serial ports, open_connection, the mounted
// boot drives found through `drives`, copy_to_drive.
InstallerSeams real_installer_seams(std::shared_ptr<Clock> clock, BootDriveSources drives = {});

// Pauses of the two waits and of the simulated copy.
inline constexpr std::chrono::milliseconds drive_look_pause{300};
inline constexpr std::chrono::milliseconds drive_wait_limit{20'000};
inline constexpr std::chrono::milliseconds verify_pause{300};
inline constexpr std::chrono::milliseconds verify_wait_limit{25'000};
inline constexpr std::chrono::milliseconds sim_copy_pause{120};

// Checks the image, takes the connection lock and holds it to the end: restarts the connected
// board into its boot loader (or uses the one boot drive waiting), copies the image onto its
// drive (or hands it to the simulated board), then waits for a board on a serial port that runs
// the image's identity, which becomes the connection. Its summary, or one message.
Result<ConnectionSummary> install_firmware_image(BoardSlots& board, std::string_view image, const ProgressCallback& progress,
                                                 const InstallerSeams& seams);

inline constexpr const char* no_board_for_install_text =
    "No board is connected and none is waiting in its bootloader. Connect to the board first. For a new board, "
    "plug it in: it starts in its bootloader by itself.";
inline constexpr const char* another_board_waiting_text =
    "Another board is waiting in its bootloader. Unplug it, so that the firmware cannot go to the wrong board.";
inline constexpr const char* no_drive_text =
    "The board did not come back as a drive. Unplug it, hold its BOOT button while plugging it in again, and "
    "choose Install once more.";
inline constexpr const char* several_drives_text =
    "More than one board is waiting in its bootloader. Leave only one plugged in.";
inline constexpr const char* not_back_text = "The board did not come back on a serial port.";

// "This firmware is for ZEP rev {}, not the rev {} board that is connected. It is not installed."
std::string other_revision_text(std::string_view image_rev, std::string_view board_rev);
// "A board answered on {}, but it runs firmware {}, not the {} just installed."
std::string other_firmware_text(std::string_view port, const Version& board, const Version& image);
// "The firmware was copied, but the board could not be checked afterwards. {} Unplug the board, plug it in
// again and connect to it."
std::string not_checked_text(std::string_view last_error);

}  // namespace skyvane
