/*
 * Tests the firmware commands against a RecordingHost, which returns a preset path (or none) from
 * its file dialog and records each dialog and event. pick_firmware_task asks the host for a .uf2
 * file, reads it, and reports its name, path and image facts, which firmware_pick_json renders for
 * the page. install_firmware_task takes a service with a connection opened on the sim port plus a
 * file path, and it emits one progress event per step. Reader failures come back unchanged as the
 * task's error text.
 */
#include "app/firmware_commands.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "firmware/uf2_builder.hpp"
#include "core/files.hpp"
#include "support/recording_host.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

using DialogHost = test::RecordingHost;

// Shared firmware identity for the test images; its fields reappear in the JSON expected below.
const Firmware rev_b{"B", Version{0, 3, 0}, 2};

TEST(PickFirmware, AsksForAUf2FileAndReportsWhatItHolds) {
    test::TempDir dir;
    // A name that is not valid UTF-8 is shown with U+FFFD.
    const fs::path file = dir.path() / "zep-\xff.uf2";
    test::write_file(file, test::zep_uf2(rev_b, 1000));
    // The host is built with the path its open dialog will return.
    auto host = std::make_shared<DialogHost>(file);
    const auto pick = pick_firmware_task(host);
    ASSERT_TRUE(pick.ok()) << pick.error();
    ASSERT_TRUE(pick->has_value());
    const auto dialogs = host->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_FALSE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].title, "Choose ZEP firmware");
    EXPECT_EQ(dialogs[0].filter.name, "Firmware (UF2)");
    EXPECT_EQ(dialogs[0].filter.extensions, std::vector<std::string>{"uf2"});
    // Both the name and the path carry the replacement character, so the reported path is display
    // text, not the bytes on disk.
    EXPECT_EQ((*pick)->name, "zep-\xef\xbf\xbd.uf2");
    EXPECT_EQ((*pick)->path, dir.path().string() + "/zep-\xef\xbf\xbd.uf2");
    // Four UF2 blocks of 512 bytes each give the 2048-byte file size, while 1000 is the payload
    // size.
    EXPECT_EQ((*pick)->image, (FirmwareImage{rev_b, 1000, 4, 2048}));
    EXPECT_EQ(firmware_pick_json(**pick),
              "{\"path\":\"" + dir.path().string() +
                  "/zep-\xef\xbf\xbd.uf2\",\"name\":\"zep-\xef\xbf\xbd.uf2\","
                  "\"image\":{\"firmware\":{\"hardware_rev\":\"B\",\"version\":{\"major\":0,\"minor\":3,\"patch\":0},"
                  "\"protocol\":2},\"size\":1000,\"blocks\":4,\"file_size\":2048}}");
    // Picking a file sends no events to the host.
    EXPECT_TRUE(host->events().empty());
}

TEST(PickFirmware, ACancelledDialogIsNoChoiceAndNoError) {
    // A host with no path models a cancelled dialog. The result is ok but empty, so callers must
    // check both layers.
    const auto pick = pick_firmware_task(std::make_shared<DialogHost>(std::nullopt));
    ASSERT_TRUE(pick.ok());
    EXPECT_FALSE(pick->has_value());
}

TEST(PickFirmware, PassesOnTheReadersMessages) {
    test::TempDir dir;
    // A well-formed UF2 stream of 600 filler bytes lacks the marker the reader looks for. A
    // missing file gives the read error with the OS text for ENOENT.
    test::write_file(dir.path() / "other.uf2", test::uf2_bytes(test::uf2_blocks_for(std::string(600, 'a'))));
    EXPECT_EQ(pick_firmware_task(std::make_shared<DialogHost>(dir.path() / "other.uf2")).error(), uf2_no_marker_text);
    EXPECT_EQ(pick_firmware_task(std::make_shared<DialogHost>(dir.path() / "gone.uf2")).error(),
              "Could not read " + (dir.path() / "gone.uf2").string() + ": " + os_error_text(ENOENT));
}

TEST(InstallFirmware, AFileGoneSinceItWasPickedSendsNoProgress) {
    test::TempDir dir;
    auto svc = make_service(dir.path(), std::string());
    auto host = std::make_shared<DialogHost>(std::nullopt);
    const fs::path gone = dir.path() / "gone.uf2";
    // The file is read before any progress is sent, so a missing file ends the task with no
    // events.
    EXPECT_EQ(install_firmware_task(host, *svc, gone).error(),
              "Could not read " + gone.string() + ": " + os_error_text(ENOENT));
    EXPECT_TRUE(host->events().empty());
}

TEST(InstallFirmware, ReportsEveryStepAsAProgressEvent) {
    test::TempDir dir;
    auto svc = make_service(dir.path(), std::string(), std::make_shared<ManualClock>());
    svc->connection.connection = open_connection(*svc, "sim").value();
    const fs::path file = dir.path() / "zep.uf2";
    test::write_file(file, test::zep_uf2(Firmware{"B", Version{0, 3, 1}, 2}));
    auto host = std::make_shared<DialogHost>(std::nullopt);
    const auto summary = install_firmware_task(host, *svc, file);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->ident.firmware.version, (Version{0, 3, 1}));
    // Twelve events run from the check step to the verify step. Only the first and the last are
    // pinned, and each shows done equal to total.
    ASSERT_EQ(host->events().size(), 12u);
    EXPECT_EQ(host->events().front(), "progress {\"step\":\"check\",\"done\":100,\"total\":100}");
    EXPECT_EQ(host->events().back(), "progress {\"step\":\"verify\",\"done\":100,\"total\":100}");
}

}  // namespace
}  // namespace skyvane
