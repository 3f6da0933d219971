// Firmware installs end to end: skyvane-probe with a manual clock and a scripted file dialog,
// against the simulated board. Every wait of the installer moves the manual clock, so a whole
// installation (and one that waits out its full verify time) takes milliseconds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "board/board_records.hpp"
#include "firmware/boot_drive_fixture.hpp"
#include "firmware/uf2_builder.hpp"
#include "support/probe_session.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

// Two builds for the same hardware revision that differ in version and in the third field, which
// the tests below read back as the protocol. Only the protocol 2 build lets calibration start.
const Firmware protocol1{"B", Version{0, 2, 9}, 1};
const Firmware protocol2{"B", Version{0, 3, 0}, 2};

// One command's outcome as read from the probe's output lines: the progress events that came
// before it and whether the command ended in ok or err.
struct Answer {
    std::vector<nlohmann::json> progress;  // the "progress" payloads before the answer
    bool ok = false;
    nlohmann::json value;
};

// Sends one command line and sorts its output. Lines starting with "event progress " (15
// characters) carry a JSON payload after that prefix, and the last ok or err line sets the answer.
// Lines of any other kind are skipped.
Answer call(test::ProbeSession& probe, const std::string& line) {
    Answer answer;
    for (const std::string& out : probe.call(line)) {
        if (out.rfind("event progress ", 0) == 0) {
            answer.progress.push_back(nlohmann::json::parse(out.substr(15)));
        } else if (out.rfind("ok ", 0) == 0 || out.rfind("err ", 0) == 0) {
            // The first letter is enough to tell ok from err, because one of the two prefixes was
            // matched just above.
            answer.ok = out[0] == 'o';
            // The JSON starts after the second space. Whatever word stands between the first and
            // second space is skipped unread, so only the rest of the line is parsed.
            answer.value = nlohmann::json::parse(out.substr(out.find(' ', out.find(' ') + 1) + 1));
        }
    }
    return answer;
}

// Flattens the progress payloads into "step done" strings while checking that every payload
// reports on a scale of 100. For example, {"step":"copy","done":25,"total":100} becomes "copy 25".
std::vector<std::string> steps(const Answer& answer) {
    std::vector<std::string> out;
    for (const auto& p : answer.progress) {
        EXPECT_EQ(p["total"], 100);
        out.push_back(p["step"].get<std::string>() + " " + std::to_string(p["done"].get<int>()));
    }
    return out;
}

// The path is built as JSON, so dump() escapes any quotes or backslashes that the temporary
// directory's path may hold.
std::string install_line(const fs::path& file) {
    return "install_firmware " + nlohmann::json{{"path", file.string()}}.dump();
}

// The full report sequence of a successful install on the simulated board. The copy goes in
// quarters and reports 100 twice, and verify reaches 100 only when the board answers again.
const std::vector<std::string> sim_install_steps = {"check 100", "restart 0", "restart 100", "drive 0",
                                                    "drive 100", "copy 25",   "copy 50",     "copy 75",
                                                    "copy 100",  "copy 100",  "verify 0",    "verify 100"};

// Each test gets a fresh temporary directory holding an older and a newer firmware file. The
// constructor writes both files before any probe session starts.
class InstallProbe : public ::testing::Test {
protected:
    InstallProbe() {
        // The 20,000 image bytes fill 79 blocks, which fits 256 payload bytes per 512-byte block
        // (78.1 rounded up). That is why the checked file_size is 40,448 = 79 × 512.
        test::write_file(old_file, test::zep_uf2(protocol1, 20'000));
        test::write_file(new_file, test::zep_uf2(protocol2, 30'000));
    }
    test::TempDir dir;
    const fs::path old_file = dir.path() / "zep-0.2.9.uf2";
    const fs::path new_file = dir.path() / "zep-0.3.0.uf2";
};

TEST_F(InstallProbe, PicksAFileInstallsItAndInstallsTheNewerOneBack) {
    // With --dialog, the scripted file dialog answers with old_file, so pick_firmware returns that
    // path without any user input.
    test::ProbeSession probe(dir.path() / "Documents", {"--manual-clock", "--dialog", old_file.string()});
    ASSERT_TRUE(call(probe, R"(connect {"port":"sim"})").ok);

    const Answer picked = call(probe, "pick_firmware");
    ASSERT_TRUE(picked.ok) << picked.value;
    EXPECT_EQ(picked.value["path"], old_file.string());
    EXPECT_EQ(picked.value["name"], "zep-0.2.9.uf2");
    EXPECT_EQ(picked.value["image"],
              nlohmann::json::parse(R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":2,"patch":9},)"
                                    R"("protocol":1},"size":20000,"blocks":79,"file_size":40448})"));

    // Installs exactly the path the dialog returned, so picking and installing are covered as one
    // chain.
    const Answer installed = call(probe, install_line(picked.value["path"].get<std::string>()));
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(steps(installed), sim_install_steps);
    EXPECT_EQ(installed.value["port"], "sim");
    EXPECT_EQ(installed.value["ident"]["firmware"]["version"],
              nlohmann::json::parse(R"({"major":0,"minor":2,"patch":9})"));
    EXPECT_EQ(installed.value["ident"]["firmware"]["protocol"], 1);
    EXPECT_EQ(installed.value["ident"]["serial"], "51A0B0A2D00C0FFE");
    // A protocol 1 board reports no calibration at all, shown as JSON null rather than an empty
    // object.
    EXPECT_TRUE(installed.value["calibration"].is_null());

    const Answer refused = call(probe, "calibrate_start");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "This board's firmware (0.2.9) keeps no calibration. Install firmware 0.3.0 or later on "
              "the Firmware page first.");

    // Installing the newer file over the running older one gives the same twelve reports.
    // Afterwards, calibration is both present and accepted.
    const Answer back = call(probe, install_line(new_file));
    ASSERT_TRUE(back.ok) << back.value;
    EXPECT_EQ(steps(back), sim_install_steps);
    EXPECT_EQ(back.value["ident"]["firmware"]["protocol"], 2);
    EXPECT_EQ(back.value["calibration"]["set"], true);
    EXPECT_TRUE(call(probe, "calibrate_start").ok);
}

// Three refusals in one session. The picked file is checked for UF2 form, a missing path fails on
// reading before any progress is sent, and a command without its path fails on argument parsing.
TEST_F(InstallProbe, APickedFileThatIsNotFirmwareIsRefused) {
    // 512 zero bytes are exactly one block long but carry no UF2 content, so a valid length alone
    // does not pass the check.
    test::write_file(dir.path() / "notes.uf2", std::string(512, '\0'));
    test::ProbeSession probe(dir.path() / "Documents",
                             {"--manual-clock", "--dialog", (dir.path() / "notes.uf2").string()});
    const Answer picked = call(probe, "pick_firmware");
    EXPECT_FALSE(picked.ok);
    EXPECT_EQ(picked.value, "This is not a firmware file (UF2).");

    const Answer gone = call(probe, install_line(dir.path() / "gone.uf2"));
    EXPECT_FALSE(gone.ok);
    // The message ends with the operating system's own error text for a missing file.
    EXPECT_EQ(gone.value,
              "Could not read " + (dir.path() / "gone.uf2").string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(gone.progress.empty());

    const Answer no_path = call(probe, "install_firmware {}");
    EXPECT_FALSE(no_path.ok);
    // Only the start of the message is fixed; the rest comes from the argument parser and is not
    // pinned.
    EXPECT_EQ(no_path.value.get<std::string>().rfind("invalid args `path` for command `install_firmware`: ", 0), 0u)
        << no_path.value;
}

TEST_F(InstallProbe, ACancelledDialogAnswersNull) {
    // Without --dialog, the scripted dialog acts as cancelled. The answer is ok with a null value,
    // not an error.
    test::ProbeSession probe(dir.path() / "Documents", {"--manual-clock"});
    const Answer picked = call(probe, "pick_firmware");
    EXPECT_TRUE(picked.ok);
    EXPECT_TRUE(picked.value.is_null());
}

TEST_F(InstallProbe, AnArmedBoardStaysConnected) {
    test::ProbeSession probe(dir.path() / "Documents", {"--manual-clock"});
    ASSERT_TRUE(call(probe, R"(connect {"port":"sim"})").ok);
    probe.sleep(22000);  // the pad demonstration has the jumper in by now
    // The install must stop at the restart step. The reports end at "restart 0", and the simulated
    // board stays the connected one, with nothing waiting in a boot loader.
    const Answer refused = call(probe, install_line(new_file));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Take the ARM jumper out first. The board refuses this while the jumper is fitted.");
    EXPECT_EQ(steps(refused), (std::vector<std::string>{"check 100", "restart 0"}));
    const Answer ports = call(probe, "ports");
    EXPECT_EQ(ports.value["connected"]["port"], "sim");
    EXPECT_TRUE(ports.value["bootloader"].empty());
}

TEST_F(InstallProbe, ABoardThatNeverComesBackFailsAfterTheVerifyTime) {
    // A real board waits beside the simulated one: the installation restarts the simulated
    // board and then finds two drives, leaving it in its boot loader, unconnected.
    test::BootDriveFixture drives;
    // add_board puts a drive into the folder that --boot-drives points the probe at, as a board in
    // its boot loader would.
    const std::string real = drives.add_board();
    test::ProbeSession probe(dir.path() / "Documents", {"--manual-clock", "--boot-drives", drives.folder().string()});
    ASSERT_TRUE(call(probe, R"(connect {"port":"sim"})").ok);
    const Answer two = call(probe, install_line(new_file));
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(two.value, "More than one board is waiting in its bootloader. Leave only one plugged in.");
    // After the failed install, the simulated board is left in its boot loader, listed under the
    // port name "sim:".
    EXPECT_EQ(call(probe, "ports").value["bootloader"], nlohmann::json::parse(R"(["sim:"])"));

    // Installed from its boot loader with no connection, the simulated board takes the image,
    // but no port is worth asking: after the whole verify time the last error is that none came back.
    drives.remove_board(real);
    // Real time is measured around the second install. The manual clock absorbs every pause, so
    // the elapsed time stays well below the total of the pauses.
    const auto started = std::chrono::steady_clock::now();
    const Answer lost = call(probe, install_line(new_file));
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.value,
              "The firmware was copied, but the board could not be checked afterwards. The board did not "
              "come back on a serial port. Unplug the board, plug it in again and connect to it.");
    // There is no "restart 0" here because the board already waits in its boot loader. Verify
    // never reaches 100.
    EXPECT_EQ(steps(lost), (std::vector<std::string>{"check 100", "restart 100", "drive 0", "drive 100", "copy 25",
                                                     "copy 50", "copy 75", "copy 100", "copy 100", "verify 0"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));  // 25 s of pauses not waited

    // It runs the new firmware and answers again when connected.
    const Answer connected = call(probe, R"(connect {"port":"sim"})");
    ASSERT_TRUE(connected.ok) << connected.value;
    // The new firmware took effect: connecting now identifies minor version 3, which the failed
    // verify could not confirm.
    EXPECT_EQ(connected.value["ident"]["firmware"]["version"]["minor"], 3);
}

TEST_F(InstallProbe, CopiesOntoAWaitingBoardsDriveInChunks) {
    test::BootDriveFixture drives;
    const std::string root = drives.add_board();
    test::ProbeSession probe(dir.path() / "Documents", {"--manual-clock", "--boot-drives", drives.folder().string()});

    // 30,000 image bytes are a 60,416-byte file: two chunks. No ZEP board shows up afterwards
    // on this machine, so the check fails, after the copy has landed whole.
    const Answer copied = call(probe, install_line(new_file));
    EXPECT_FALSE(copied.ok);
    // The copy percentages fit 32,768-byte chunks: 32,768 of 60,416 bytes is 54%, and the
    // remainder brings the copy to 100, which is reported twice.
    EXPECT_EQ(steps(copied), (std::vector<std::string>{"check 100", "restart 100", "drive 0", "drive 100", "copy 54",
                                                       "copy 100", "copy 100", "verify 0"}));
    // The copy on the waiting board's drive must equal the source file byte for byte.
    EXPECT_EQ(test::read_file(fs::path(root) / "ZEP.UF2"), test::read_file(new_file));
}

}  // namespace
}  // namespace skyvane
