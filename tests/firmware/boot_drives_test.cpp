/*
 * Tests the search for boards waiting in their UF2 boot loaders, built on a temporary fixture
 * machine with a mount table and a sys/dev/block tree of links. Mount lines are parsed first, then
 * each mounted device's sysfs entry and the volume's INFO_UF2.TXT decide whether it is listed. The
 * fixture's mount() only adds to an in-memory table, and found() writes it to disk before
 * searching, so each test mounts everything first and calls found() last. A simulated board, when
 * one is in its boot loader, is appended as "sim:" after the real drives.
 */
#include "firmware/boot_drives.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Only a backslash followed by exactly three octal digits is decoded, so "\04" at the end and
// "\089" stay as written, while "\377" yields a raw byte even though it is not valid UTF-8.
TEST(MountTable, DecodesEscapesAndReadsTheFieldsItNeeds) {
    const std::pair<const char*, const char*> escapes[] = {
        {"/media/pilot/RPI\\040RP2", "/media/pilot/RPI RP2"},
        {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
        {"/caf\\303\\251", "/caf\xc3\xa9"},
        {"/bad\\377", "/bad\xff"},
        {"/short\\04", "/short\\04"},
        {"/not\\089", "/not\\089"},
        {"/plain", "/plain"},
    };
    for (const auto& [raw, decoded] : escapes) EXPECT_EQ(decode_mount_escapes(raw), decoded) << raw;

    // Three lines are dropped: one with too few fields, one whose MAJ:MIN has a non-numeric major,
    // and one cut off before its mount point.
    const auto entries = parse_mount_table(
        "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "1400 29 8:17 / /media/pilot/RPI\\040RP2 rw,nosuid shared:722 - vfat /dev/sdb1 rw\n"
        "broken line\n"
        "7 1 x:1 / /x rw - ext4 /dev/x rw\n"
        "8 1 8:1 /");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mount_point, "/mnt/parent");
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_EQ(entries[1].root, "/");
    EXPECT_EQ(entries[1].mount_point, "/media/pilot/RPI RP2");
}

// A fixture machine: block devices under sys/, volumes under media/, and a mount table.
class BootDriveSearch : public ::testing::Test {
protected:
    // A disk (and optionally one partition of it) with its removable flag; returns MAJ:MIN
    // of what gets mounted.
    std::string add_device(const std::string& disk, int major, int minor, bool removable, bool partition) {
        const fs::path disk_dir = dir_.path() / "sys/devices/usb1" / disk;
        fs::create_directories(disk_dir);
        test::write_file(disk_dir / "removable", removable ? "1\n" : "0\n");
        // A whole-disk volume links its MAJ:MIN straight to the disk folder; a partitioned one
        // links to the partition folder, which also carries a partition file.
        fs::path mounted = disk_dir;
        if (partition) {
            mounted = disk_dir / (disk + "1");
            fs::create_directories(mounted);
            test::write_file(mounted / "partition", "1\n");
        }
        const std::string number = std::to_string(major) + ":" + std::to_string(minor);
        fs::create_directories(dir_.path() / "sys/dev/block");
        fs::create_symlink(mounted, dir_.path() / "sys/dev/block" / number);
        return number;
    }

    // A volume folder holding `info` as INFO_UF2.TXT (none when empty).
    std::string add_volume(const std::string& name, const std::string& info) {
        const fs::path volume = dir_.path() / "media" / name;
        fs::create_directories(volume);
        if (!info.empty()) test::write_file(volume / "INFO_UF2.TXT", info);
        return volume.string();
    }

    void mount(const std::string& number, const std::string& mount_point, const std::string& root = "/") {
        std::string escaped;
        // Spaces in a mount point are written as \040, as in a real mount table, so the search has
        // to decode them.
        for (const char c : mount_point) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        table_ += std::to_string(++mount_id_) + " 1 " + number + " " + root + " " + escaped +
                  " rw,nosuid shared:1 - vfat /dev/x rw\n";
    }

    std::vector<std::string> found() {
        test::write_file(dir_.path() / "mountinfo", table_);
        BootDriveSources sources{dir_.path() / "mountinfo", dir_.path() / "sys/dev/block"};
        std::vector<std::string> paths;
        // Passing nullptr leaves out the simulator, so every listed drive has to be real.
        for (const auto& drive : list_uf2_drives(nullptr, sources)) {
            EXPECT_TRUE(drive.real);
            paths.push_back(drive.path);
        }
        return paths;
    }

    const std::string info = "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";
    TempDir dir_;
    std::string table_;
    int mount_id_ = 0;
};

TEST_F(BootDriveSearch, ListsRemovableVolumesThatNameTheBootLoader) {
    const std::string boot_partition = add_volume("RPI-RP2", info);
    mount(add_device("sdb", 8, 17, true, true), boot_partition);
    const std::string whole_disk = add_volume("RPI RP2 (2)", "Board-ID: RPI-RP2");
    mount(add_device("sdc", 8, 32, true, false), whole_disk);
    // The whole disk sdc is listed even though it has no partition, and an INFO_UF2.TXT holding
    // only the Board-ID line is enough.
    EXPECT_EQ(found(), (std::vector<std::string>{whole_disk, boot_partition}));  // by mount point: " " < "-"
}

TEST_F(BootDriveSearch, PassesOverEveryOtherVolume) {
    mount(add_device("sda", 8, 1, false, true), add_volume("fixed", info));
    mount(add_device("sdb", 8, 17, true, true), add_volume("no-info", ""));
    mount(add_device("sdc", 8, 33, true, true), add_volume("other-board", "Board-ID: SAMD21\n"));
    mount(add_device("sdd", 8, 49, true, true), add_volume("not-utf8", "Board-ID: RPI-RP2 \xff\xfe\n"));
    mount(add_device("sde", 8, 65, true, true), add_volume("too-big", info + std::string(5000, '#')));
    mount(add_device("sdf", 8, 81, true, true), add_volume("lower-case", "board-id: rpi-rp2\n"));
    // These two device numbers have no link under sys/dev/block, so the search has no sysfs entry
    // to read for them.
    mount("259:3", add_volume("no-sysfs-entry", info));
    mount("0:45", add_volume("virtual", info));

    // Not regular files: a pipe must not make the search wait, a link is not followed.
    const std::string pipe_volume = add_volume("pipe", "");
    // A FIFO in place of INFO_UF2.TXT: opening it for reading would block with no writer, so the
    // search must skip files that are not regular.
    ASSERT_EQ(::mkfifo((pipe_volume + "/INFO_UF2.TXT").c_str(), 0600), 0);
    mount(add_device("sdg", 8, 97, true, true), pipe_volume);
    const std::string link_volume = add_volume("link", "");
    test::write_file(dir_.path() / "elsewhere.txt", info);
    fs::create_symlink(dir_.path() / "elsewhere.txt", link_volume + "/INFO_UF2.TXT");
    mount(add_device("sdh", 8, 113, true, true), link_volume);

    // The time check only fails if the search blocks on the pipe.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(found(), std::vector<std::string>{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));  // reading the pipe waits for ever
}

TEST_F(BootDriveSearch, EachDeviceOnceFromAMountOfItsWholeFileSystem) {
    const std::string number = add_device("sdb", 8, 17, true, true);
    const std::string sub = add_volume("bound-subfolder", info);
    const std::string first = add_volume("b-first", info);
    const std::string second = add_volume("a-second", info);
    // The same device is mounted three times: as a bind of a subfolder, whose root is not "/", and
    // twice whole. Only the first whole mount in table order is listed, even though "a-second"
    // would sort first.
    mount(number, sub, "/some/folder");
    mount(number, first);
    mount(number, second);
    EXPECT_EQ(found(), std::vector<std::string>{first});
}

TEST_F(BootDriveSearch, OrderedByMountPointAndAtMostFourKilobytesRead) {
    // 4089 spaces plus the 7 bytes of the name make exactly 4096 bytes, so this file still fits
    // the read limit. The too-big volume above is passed over even though its name comes early.
    const std::string later = add_volume("zz", std::string(4096 - 7, ' ') + "RPI-RP2");
    const std::string earlier = add_volume("aa", "RPI-RP2");
    mount(add_device("sdb", 8, 17, true, true), later);
    mount(add_device("sdc", 8, 33, true, true), earlier);
    EXPECT_EQ(found(), (std::vector<std::string>{earlier, later}));
}

TEST_F(BootDriveSearch, TheSimulatedBoardsDriveComesLast) {
    const std::string b = add_volume("b", info), a = add_volume("a", info);
    mount(add_device("sdb", 8, 17, true, true), b);
    mount(add_device("sdc", 8, 33, true, true), a);
    test::write_file(dir_.path() / "mountinfo", table_);
    const BootDriveSources sources{dir_.path() / "mountinfo", dir_.path() / "sys/dev/block"};
    auto simulator = std::make_shared<SimulatorSlot>(std::make_shared<ManualClock>());
    auto paths = [&] {
        std::string text;
        for (const auto& drive : list_uf2_drives(simulator, sources))
            text += drive.path + (drive.real ? "" : " (simulated)") + "\n";
        return text;
    };
    EXPECT_EQ(paths(), a + "\n" + b + "\n");  // no simulated board yet
    // Opening a link gives the slot a board, but it is not in its boot loader yet, so the list
    // stays as before.
    auto link = open_sim_link(simulator);
    EXPECT_EQ(paths(), a + "\n" + b + "\n");  // one that is not in its boot loader
    {
        // The board's flag is set under the slot's mutex, the same lock the search takes before
        // reading it.
        std::lock_guard lock(simulator->mutex);
        simulator->board->in_bootloader = true;
    }
    EXPECT_EQ(paths(), a + "\n" + b + "\nsim: (simulated)\n");
}

TEST_F(BootDriveSearch, NoMountTableMeansNoDrives) {
    // Neither path exists, so the search has no table to read and reports no real drives.
    BootDriveSources sources{dir_.path() / "missing", dir_.path() / "missing-too"};
    EXPECT_TRUE(list_uf2_drives(nullptr, sources).empty());
    auto simulator = std::make_shared<SimulatorSlot>(make_steady_clock());
    // A fresh slot has no board yet, so no "sim:" entry may appear.
    for (const auto& drive : list_uf2_drives(simulator, sources)) EXPECT_NE(drive.path, "sim:");
}

TEST(BootDrives, TheMachinesOwnMountTableCanBeSearched) {
    auto simulator = std::make_shared<SimulatorSlot>(make_steady_clock());
    // The defaults read this machine's own mount table, which may list no drives at all. Anything
    // that is found must be real and hold INFO_UF2.TXT.
    for (const auto& drive : list_uf2_drives(simulator)) {
        EXPECT_TRUE(drive.real);
        EXPECT_TRUE(fs::exists(fs::path(drive.path) / "INFO_UF2.TXT"));
    }
}

}  // namespace
}  // namespace skyvane
