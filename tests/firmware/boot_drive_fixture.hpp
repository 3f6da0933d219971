#pragma once
// A fixture machine with boards waiting in their boot loaders: a mount table and a sysfs tree
// in a temporary folder, each board a removable volume whose INFO_UF2.TXT names "RPI-RP2".
#include <filesystem>
#include <string>

#include "firmware/boot_drives.hpp"
#include "support/test_support.hpp"

namespace skyvane::test {

class BootDriveFixture {
public:
    BootDriveFixture() { write_file(dir_.path() / "mountinfo", ""); }

    // Mounts one more waiting board; returns its mount point (the drive's root).
    std::string add_board(const std::string& label = "RPI-RP2") {
        const int minor = 16 * ++boards_ + 1;
        const std::filesystem::path disk = dir_.path() / "sys/devices/usb1" / ("sd" + std::to_string(boards_));
        const std::filesystem::path partition = disk / "part1";
        std::filesystem::create_directories(partition);
        write_file(disk / "removable", "1\n");
        write_file(partition / "partition", "1\n");
        const std::string number = "8:" + std::to_string(minor);
        std::filesystem::create_directories(dir_.path() / "sys/dev/block");
        std::filesystem::create_symlink(partition, dir_.path() / "sys/dev/block" / number);

        const std::filesystem::path volume = dir_.path() / "media" / (label + "-" + std::to_string(boards_));
        write_file(volume / "INFO_UF2.TXT", "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n");
        table_ += std::to_string(100 + boards_) + " 1 " + number + " / " + volume.string() +
                  " rw,nosuid shared:1 - vfat /dev/sdx1 rw\n";
        write_file(dir_.path() / "mountinfo", table_);
        return volume.string();
    }

    // The board at `root` leaves its boot loader: its volume is unmounted.
    void remove_board(const std::string& root) {
        std::string kept, line;
        for (std::size_t at = 0; at < table_.size();) {
            const std::size_t end = table_.find('\n', at);
            line = table_.substr(at, end - at + 1);
            if (line.find(" " + root + " ") == std::string::npos) kept += line;
            at = end + 1;
        }
        table_ = kept;
        write_file(dir_.path() / "mountinfo", table_);
    }

    BootDriveSources sources() const { return {dir_.path() / "mountinfo", dir_.path() / "sys/dev/block"}; }
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string table_;
    int boards_ = 0;
};

}  // namespace skyvane::test
