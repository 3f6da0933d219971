/*
 * Finds the mounted UF2 drives of RP2040 boards in their boot loader. It reads a mount table in
 * the mountinfo format and decodes its octal escapes. It keeps each device's whole-filesystem
 * mount only once, and only on a removable block device. It then checks that the volume's
 * INFO_UF2.TXT contains the "RPI-RP2" marker, and sorts the matches by path. `list_uf2_drives`
 * adds the simulator's drive, flagged false where real drives are true, when the simulated board
 * waits in its boot loader.
 */
#include "firmware/boot_drives.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "core/text.hpp"
#include "board/protocol.hpp"
#include "board/sim_link.hpp"

namespace skyvane {

namespace fs = std::filesystem;

// Each backslash followed by three octal digits becomes one byte: "My\040Drive" gives "My Drive".
// Values above 0xFF, such as "\777", are copied as they stand, as is a backslash with fewer than
// three digits after it.
std::string decode_mount_escapes(std::string_view text) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
            const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        // A last line with no newline is still read as a whole line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));

        // mount id, parent id, major:minor, root, mount point, options, ...
        std::string_view fields[5];
        std::size_t count = 0, pos = 0;
        // Fields are split on single spaces, so two spaces in a row give an empty field. The `<=`
        // lets a trailing empty field count.
        while (count < 5 && pos <= line.size()) {
            const std::size_t space = std::min(line.find(' ', pos), line.size());
            fields[count++] = line.substr(pos, space - pos);
            pos = space + 1;
        }
        // A line is skipped when it has fewer than five fields, when its device numbers do not
        // parse or when its mount point is empty.
        if (count < 5) continue;
        const std::size_t colon = fields[2].find(':');
        if (colon == std::string_view::npos) continue;
        const auto major = parse_unsigned_decimal32(fields[2].substr(0, colon));
        const auto minor = parse_unsigned_decimal32(fields[2].substr(colon + 1));
        if (!major || !minor || fields[4].empty()) continue;
        entries.push_back(MountEntry{*major, *minor, decode_mount_escapes(fields[3]), decode_mount_escapes(fields[4])});
    }
    return entries;
}

namespace {

// A file that is missing or unreadable reads as empty, which yields no mount entries and so no
// drives.
std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The device's removable flag; a partition has it on the disk it belongs to.
bool is_removable(const fs::path& block_devices, const MountEntry& mount) {
    std::error_code ec;
    // The "major:minor" entry under the block-device folder is resolved to the device's own
    // folder. If it cannot be resolved, the device counts as not removable.
    const fs::path entry =
        fs::canonical(block_devices / (std::to_string(mount.major) + ":" + std::to_string(mount.minor)), ec);
    if (ec) return false;
    fs::path flag = entry / "removable";
    // A partition's folder has a "partition" file but no "removable" flag, so the flag is read
    // from its parent disk.
    if (!fs::exists(flag, ec) && fs::exists(entry / "partition", ec)) flag = entry.parent_path() / "removable";
    // Trimmed so that "1\n" matches.
    return trim_whitespace(read_small_file(flag)) == "1";
}

constexpr std::size_t info_file_limit = 4096;

// Whether the volume's INFO_UF2.TXT names the RP2040 boot loader. Only a regular file of at
// most 4 KiB is read; anything else (a pipe, a link, a device) is passed over without waiting.
bool names_rp2040_boot_loader(const std::string& mount_point) {
    const std::string path = mount_point + (mount_point.ends_with('/') ? "" : "/") + "INFO_UF2.TXT";
    // O_NONBLOCK keeps opening a pipe from waiting for a writer, and O_NOFOLLOW refuses a link as
    // the last path part.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    struct stat info {};
    // Reading happens only after the size is checked. Short reads are repeated and EINTR is
    // retried; any other error empties the text, so the check fails.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= static_cast<off_t>(info_file_limit)) {
        text.resize(info_file_limit);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + got, info_file_limit - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                if (got == info_file_limit) break;
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                got = 0;
                break;
            }
        }
        text.resize(got);
    }
    ::close(fd);
    return is_valid_utf8(text) && text.find("RPI-RP2") != std::string::npos;
}

// Whether the simulated board waits in its boot loader (takes the simulator lock briefly).
bool simulated_board_in_boot_loader(const std::shared_ptr<SimulatorSlot>& simulator) {
    return simulator && sim_waits_in_bootloader(*simulator);
}

}  // namespace

std::vector<BootDrive> find_real_boot_drives(const BootDriveSources& sources) {
    std::vector<BootDrive> drives;
    const std::string table = read_small_file(sources.mount_table);
    // When the same device is mounted more than once, only its first whole-filesystem mount in
    // table order is used.
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const MountEntry& mount : parse_mount_table(table)) {
        // Only a mount of the whole file system shows the boot loader's files at its top.
        if (mount.root != "/") continue;
        if (!seen.insert({mount.major, mount.minor}).second) continue;
        if (!is_removable(sources.block_devices, mount)) continue;
        if (names_rp2040_boot_loader(mount.mount_point)) drives.push_back(BootDrive{mount.mount_point, true});
    }
    // Sorted by path so the order does not depend on the mount table.
    std::stable_sort(drives.begin(), drives.end(),
                     [](const BootDrive& a, const BootDrive& b) { return a.path < b.path; });
    return drives;
}

std::vector<BootDrive> list_uf2_drives(const std::shared_ptr<SimulatorSlot>& simulator,
                                       const BootDriveSources& sources) {
    std::vector<BootDrive> drives = find_real_boot_drives(sources);
    // The simulated drive always comes after the sorted real drives.
    if (simulated_board_in_boot_loader(simulator)) drives.push_back(BootDrive{std::string(sim_drive_path), false});
    return drives;
}

}  // namespace skyvane
