#include "firmware/installer.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "board/protocol.hpp"
#include "board/sim_link.hpp"
#include "firmware/uf2.hpp"

namespace skyvane {
namespace {

void report(const ProgressCallback& progress, const char* step, std::uint32_t done) {
    if (progress) progress(ProgressReport{step, done, 100});
}

// The board runs the image when all five parts of its identity match.
bool runs_image(const Firmware& board, const Firmware& image) {
    return board.protocol == image.protocol && board.hardware_rev == image.hardware_rev &&
           board.version == image.version;
}

// Ports worth asking after the restart: ZEP boards and the old port, the old port first.
std::vector<std::string> verify_candidates(const std::vector<PortEntry>& ports,
                                           const std::optional<std::string>& old_port) {
    std::vector<std::string> names;
    for (const PortEntry& port : ports)
        if (port.likely || (old_port && port.name == *old_port)) names.push_back(port.name);
    if (old_port) {
        const auto old = std::find(names.begin(), names.end(), *old_port);
        if (old != names.end()) std::rotate(names.begin(), old, old + 1);
    }
    return names;
}

// Puts the connection back into the slot the caller holds locked, and hands on `text`.
Error put_back(BoardSlots& board, std::unique_ptr<BoardConnection> connection, std::string text) {
    board.connection.connection = std::move(connection);
    return fail(std::move(text));
}

}  // namespace

std::string other_revision_text(std::string_view image_rev, std::string_view board_rev) {
    return "This firmware is for ZEP rev " + std::string(image_rev) + ", not the rev " + std::string(board_rev) +
           " board that is connected. It is not installed.";
}

std::string other_firmware_text(std::string_view port, const Version& board, const Version& image) {
    return "A board answered on " + std::string(port) + ", but it runs firmware " + version_text(board) + ", not the " +
           version_text(image) + " just installed.";
}

std::string not_checked_text(std::string_view last_error) {
    return "The firmware was copied, but the board could not be checked afterwards. " + std::string(last_error) +
           " Unplug the board, plug it in again and connect to it.";
}

InstallerSeams real_installer_seams(std::shared_ptr<Clock> clock, BootDriveSources drives) {
    InstallerSeams seams;
    seams.pause = [clock = std::move(clock)](std::chrono::milliseconds duration) { clock->pause(duration); };
    seams.list_ports = [] { return list_serial_ports(); };
    seams.open_link = [](BoardSlots& board, const std::string& port) { return open_connection(board, port); };
    seams.list_drives = [drives = std::move(drives)](const std::shared_ptr<SimulatorSlot>& simulator) {
        return list_uf2_drives(simulator, drives);
    };
    seams.copy = [](const std::string& root, std::string_view image, const ProgressCallback& progress) {
        return copy_to_drive(root, image, progress);
    };
    return seams;
}

Result<ConnectionSummary> install_firmware_image(BoardSlots& board, std::string_view image, const ProgressCallback& progress,
                                                 const InstallerSeams& seams) {
    // Check the image before anything else; a refused file touches nothing.
    auto checked = read_uf2(image);
    if (!checked) return fail(std::move(checked).take_error());
    const Firmware expected = checked->firmware;
    report(progress, "check", 100);

    // The connection lock, held to the end on every path.
    std::lock_guard lock(board.connection.mutex);

    // Firmware for another revision is never put on the connected board.
    if (const auto& open = board.connection.connection;
        open && open->ident.firmware.hardware_rev != expected.hardware_rev)
        return fail(other_revision_text(expected.hardware_rev, open->ident.firmware.hardware_rev));

    // The drives waiting now; the connection leaves the slot.
    const std::vector<BootDrive> waiting = seams.list_drives(board.simulator);
    std::unique_ptr<BoardConnection> connection = std::move(board.connection.connection);
    std::optional<std::string> old_port;

    if (!connection) {
        // Nothing to restart: a board must already wait.
        if (waiting.empty()) return fail(no_board_for_install_text);
        report(progress, "restart", 100);
    } else {
        // An open calibration run ends here.
        if (connection->calibration_run) {
            connection->calibration_run.reset();
            sim_hand_turning_on_port(board.simulator, connection->port, false);
        }
        // A board already waiting could receive the image meant for this one. One waiting drive
        // is let through while the simulated board is connected; the drive step then finds two.
        if (waiting.size() > 1 || (waiting.size() == 1 && !is_sim_port(connection->port)))
            return put_back(board, std::move(connection), another_board_waiting_text);

        // Restart into the boot loader; on any failure the board stays connected as it was.
        report(progress, "restart", 0);
        auto agreed = exchange(*connection->link, "BOOTSEL", reply_timeout, asked_restart, reply_exactly("OK"));
        if (!agreed) return put_back(board, std::move(connection), std::move(agreed).take_error());
        old_port = connection->port;
        drop_connection(std::move(connection));
        report(progress, "restart", 100);
    }

    // Drive: look at once, then every 300 ms until 20 s of pauses have passed.
    report(progress, "drive", 0);
    std::vector<BootDrive> drives;
    for (std::chrono::milliseconds paused{0};;) {
        drives = seams.list_drives(board.simulator);
        if (!drives.empty()) break;
        if (paused >= drive_wait_limit) return fail(no_drive_text);
        seams.pause(drive_look_pause);
        paused += drive_look_pause;
    }
    if (drives.size() > 1) return fail(several_drives_text);
    const BootDrive target = drives.front();
    report(progress, "drive", 100);

    // Copy: onto the drive, or the identity straight to the simulated board.
    if (target.path == sim_drive_path) {
        auto again = read_uf2(image);
        if (!again) return fail(std::move(again).take_error());
        for (std::uint32_t done = 25; done <= 100; done += 25) {
            seams.pause(sim_copy_pause);
            report(progress, "copy", done);
        }
        // The simulated board is kept for the application's life; were it missing, nothing
        // would be installed and the verify step would tell.
        if (board.simulator) sim_install_firmware(*board.simulator, again->firmware);
    } else if (auto copied = seams.copy(target.path, image, progress); !copied) {
        return fail(std::move(copied).take_error());
    }
    report(progress, "copy", 100);

    // Verify: every 300 ms for 25 s of pauses, ask the ZEP boards and the old port what they run.
    report(progress, "verify", 0);
    std::string last_error = not_back_text;
    for (std::chrono::milliseconds paused{0}; paused < verify_wait_limit;) {
        seams.pause(verify_pause);
        paused += verify_pause;
        for (const std::string& port : verify_candidates(seams.list_ports(), old_port)) {
            auto opened = seams.open_link(board, port);
            if (!opened) {
                last_error = std::move(opened).take_error();
                continue;
            }
            const Firmware& runs = (*opened)->ident.firmware;
            if (!runs_image(runs, expected)) {
                last_error = other_firmware_text(port, runs.version, expected.version);
                drop_connection(std::move(opened).value());
                continue;
            }
            ConnectionSummary summary = connection_summary(**opened);
            board.connection.connection = std::move(opened).value();
            report(progress, "verify", 100);
            return summary;
        }
    }
    return fail(not_checked_text(last_error));
}

}  // namespace skyvane
