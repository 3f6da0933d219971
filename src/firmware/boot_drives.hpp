#pragma once
// Boot drives: the drives of boards that wait in their UF2 boot loader, found among the
// removable volumes mounted now, and the simulated board's pseudo drive "sim:".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_slots.hpp"

namespace skyvane {

struct BootDrive {
    std::string path;  // the volume's mount point, or "sim:"
    bool real = true;  // false for "sim:"
};

// Where the search looks; tests point these at fixture trees.
struct BootDriveSources {
    std::filesystem::path mount_table = "/proc/self/mountinfo";
    std::filesystem::path block_devices = "/sys/dev/block";  // entries named MAJOR:MINOR
};

// One line of the mount table, as far as the search needs it.
struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;         // the mounted folder of the file system ("/" for all of it)
    std::string mount_point;  // with the table's octal escapes decoded
};

// Decodes the table's escapes (\040 for a space, \011, \012, \134): a backslash and three octal digits.
std::string decode_mount_escapes(std::string_view text);
// The lines of /proc/self/mountinfo that can be read; others are passed over.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The mounted removable volumes whose INFO_UF2.TXT (at most 4 KiB, UTF-8) contains "RPI-RP2",
// one per device, ordered by mount point.
std::vector<BootDrive> find_real_boot_drives(const BootDriveSources& sources);

// The real boot drives, then "sim:" while the simulated board waits in its boot loader.
// Never fails.
std::vector<BootDrive> list_uf2_drives(const std::shared_ptr<SimulatorSlot>& simulator,
                                       const BootDriveSources& sources = {});

}  // namespace skyvane
