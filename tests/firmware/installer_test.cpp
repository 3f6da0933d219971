/*
 * Drives install_firmware_image through its seams, against a manual clock, a fixture folder of
 * boot drives, and either the simulated board or a scripted serial link. The fixture's seams()
 * keeps the real seams but routes every pause through a recorder that also advances the clock. It
 * also serves the test's own port list and logs each port the installer tries to open. That way,
 * tests can assert on the exact pauses, the ports asked and the progress reports. Each test first
 * sets up the slots (connect_sim, connect_serial or a waiting drive), then calls install() and
 * inspects the error, the reports and what is left in the connection slot.
 */
#include "firmware/installer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "firmware/boot_drive_fixture.hpp"
#include "firmware/uf2_builder.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Firmware old_fw{"B", Version{0, 2, 9}, 1};
const Firmware new_fw{"B", Version{0, 3, 0}, 2};

// A connection to a board that is only a name and an identity.
std::unique_ptr<BoardConnection> board_on(const std::string& port, const Firmware& firmware) {
    // Only the port and the identity are set, which is what the verify step compares after an
    // install.
    auto connection = std::make_unique<BoardConnection>();
    connection->port = port;
    connection->ident = Ident{firmware, "E66138528B2C4F2A"};
    return connection;
}

// Both slots empty, the simulated board's clock `clock`.
std::shared_ptr<BoardSlots> board_slots_on(std::shared_ptr<Clock> clock) {
    auto slots = std::make_shared<BoardSlots>();
    // The simulator shares the manual clock, so its pad demonstration and its restarts follow the
    // clock advances made by the tests.
    slots->simulator = std::make_shared<SimulatorSlot>(std::move(clock));
    return slots;
}

class Installer : public ::testing::Test {
protected:
    Installer() {
        // By default, ports open as they do in the program. Tests replace opener to script what
        // each port answers.
        opener = [](BoardSlots& s, const std::string& port) { return open_connection(s, port); };
        ports = {PortEntry{"sim", "Simulated board (no hardware needed)", false}};
    }

    InstallerSeams seams() {
        InstallerSeams s = real_installer_seams(clock, drives.sources());
        // Each pause is recorded and then advances the manual clock by the same amount, so waits
        // that poll the clock end without real sleeping.
        s.pause = [this](std::chrono::milliseconds d) {
            pauses.push_back(d);
            clock->pause(d);
        };
        s.list_ports = [this] { return ports; };
        s.open_link = [this](BoardSlots& service, const std::string& port) {
            // Every open attempt is logged before the opener runs, including the ones that fail.
            asked.push_back(port);
            return opener(service, port);
        };
        return s;
    }

    Result<ConnectionSummary> install(const std::string& image) {
        return install_firmware_image(
            *slots, image,
            [this](const ProgressReport& r) {
                // Each report must be on a scale of 100. The "step done" string form keeps the
                // comparisons short.
                EXPECT_EQ(r.total, 100u);
                reports.push_back(r.step + " " + std::to_string(r.done));
            },
            seams());
    }

    // Fills the connection slot directly with the simulated board, as a previous connect would.
    void connect_sim() { slots->connection.connection = open_connection(*slots, "sim").value(); }

    // A serial board on ttyACM0 that answers BOOTSEL with `answer`; an "OK" also puts its boot
    // drive on the fixture machine, as a real board does.
    std::shared_ptr<test::ScriptState> connect_serial(test::ScriptItems answer, bool drive_appears = true) {
        auto state = std::make_shared<test::ScriptState>();
        // The drive is added at the moment BOOTSEL is answered with an OK line, so the installer
        // can find it only after its restart request. With drive_appears false, the board never
        // shows a drive. Any line other than BOOTSEL gets no answer.
        state->respond = [this, answer, drive_appears](const std::string& sent, int) {
            if (sent == "BOOTSEL" && drive_appears) {
                for (const auto& item : answer)
                    if (item.kind == test::ScriptItem::Kind::line && item.text == "OK")
                        serial_drive = drives.add_board();
            }
            return sent == "BOOTSEL" ? answer : test::ScriptItems{};
        };
        // The serial board runs old_fw on ttyACM0, the port the verify test expects to be asked
        // first.
        auto connection = board_on("ttyACM0", old_fw);
        connection->link = std::make_unique<test::ScriptedLink>(state);
        slots->connection.connection = std::move(connection);
        return state;
    }

    bool sim_in_bootloader() { return sim_waits_in_bootloader(*slots->simulator); }
    std::size_t pauses_of(std::chrono::milliseconds d) { return std::count(pauses.begin(), pauses.end(), d); }

    test::TempDir documents;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<BoardSlots> slots = board_slots_on(clock);
    test::BootDriveFixture drives;
    std::string serial_drive;
    std::vector<PortEntry> ports;
    std::function<Result<std::unique_ptr<BoardConnection>>(BoardSlots&, const std::string&)> opener;
    std::vector<std::string> asked;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> reports;
    // image_old uses the builder's default size. image_new's 40,000 bytes make 157 blocks, an
    // 80,384-byte file.
    const std::string image_old = test::zep_uf2(old_fw);
    const std::string image_new = test::zep_uf2(new_fw, 40'000);
};

using Reports = std::vector<std::string>;

TEST_F(Installer, AFileThatIsNotFirmwareSendsNoReportAndTouchesNothing) {
    connect_sim();
    // 1000 bytes is not a multiple of 512, so the file is refused before any report is sent and
    // the connection is left in place.
    const auto result = install(std::string(1000, 'x'));
    EXPECT_EQ(result.error(), "This is not a firmware file: a UF2 file is made of 512-byte blocks.");
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(slots->connection.connection);
}

TEST_F(Installer, RefusesFirmwareForAnotherRevisionOfTheConnectedBoard) {
    connect_sim();
    // Lowercase b is refused as well, so the revision comparison is exact rather than
    // case-insensitive.
    for (const char* rev : {"C", "b"}) {
        reports.clear();
        const auto result = install(test::zep_uf2(Firmware{rev, Version{0, 3, 0}, 2}));
        EXPECT_EQ(result.error(), "This firmware is for ZEP rev " + std::string(rev) +
                                      ", not the rev B board that is connected. It is not installed.");
        EXPECT_EQ(reports, Reports{"check 100"});
        ASSERT_TRUE(slots->connection.connection);
        EXPECT_EQ(slots->connection.connection->port, "sim");
    }
    EXPECT_FALSE(sim_in_bootloader());
}

TEST_F(Installer, NeedsAConnectedOrAWaitingBoard) {
    // With no connection and no waiting drive, only the check step reports.
    EXPECT_EQ(install(image_new).error(), no_board_for_install_text);
    EXPECT_EQ(reports, Reports{"check 100"});
}

TEST_F(Installer, CopiesOntoTheBoardWaitingInItsBootLoaderAndConfirmsIt) {
    const std::string root = drives.add_board();
    ports.insert(ports.begin(), PortEntry{"ttyACM3", "ttyACM3 (ZEP board)", true});
    opener = [&](BoardSlots&, const std::string& port) -> Result<std::unique_ptr<BoardConnection>> {
        // Opens fail while fewer than three pauses are recorded. Since both asked and pauses end
        // at three, verify pauses 300 ms before each try: the tries after pauses one and two fail,
        // and the try after the third pause succeeds.
        if (pauses.size() < 3) return fail("Could not open " + port + ": it is still starting.");
        return board_on(port, new_fw);
    };
    const auto result = install(image_new);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->port, "ttyACM3");
    EXPECT_EQ(result->ident.firmware, new_fw);
    // There is no "restart 0" and no pause before the copy, because a board already in its boot
    // loader skips the restart request. The values 40 and 81 are 32,768 and 65,536 of the 80,384
    // file bytes, rounded down.
    EXPECT_EQ(reports, (Reports{"check 100", "restart 100", "drive 0", "drive 100", "copy 40", "copy 81", "copy 100",
                                "copy 100", "verify 0", "verify 100"}));
    EXPECT_EQ(test::read_file(fs::path(root) / "ZEP.UF2"), image_new);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{300ms, 300ms, 300ms}));
    EXPECT_EQ(asked, (std::vector<std::string>{"ttyACM3", "ttyACM3", "ttyACM3"}));
    ASSERT_TRUE(slots->connection.connection);
    EXPECT_EQ(slots->connection.connection->port, "ttyACM3");
}

TEST_F(Installer, RefusesWhileAnotherBoardWaitsInItsBootLoader) {
    connect_sim();
    slots->connection.connection->calibration_run = CalibrationRun{};
    sim_calibration_motion(*slots->simulator, true);
    const std::string first = drives.add_board();
    drives.add_board();
    // Two waiting drives are refused before the simulated board is asked to restart.
    EXPECT_EQ(install(image_new).error(), another_board_waiting_text);
    EXPECT_EQ(reports, Reports{"check 100"});
    ASSERT_TRUE(slots->connection.connection);
    // The refusal still ends the running calibration and stops the simulated hand turn before it
    // returns.
    EXPECT_FALSE(slots->connection.connection->calibration_run.has_value());
    {
        std::lock_guard lock(slots->simulator->mutex);
        EXPECT_FALSE(slots->simulator->board->hand_turn);
    }

    // With a serial board, one waiting board is one too many; it is not even asked to restart.
    drives.remove_board(first);
    // One drive remains. With a serial board, that single waiting drive already counts as another
    // board, so BOOTSEL is never sent.
    auto link = connect_serial(test::lines({"OK"}));
    EXPECT_EQ(install(image_new).error(), another_board_waiting_text);
    EXPECT_TRUE(link->sent_lines().empty());
    EXPECT_EQ(slots->connection.connection->port, "ttyACM0");
}

TEST_F(Installer, TheSimulatedBoardBesideAWaitingRealOneEndsWithTwoDrives) {
    connect_sim();
    drives.add_board();
    // Unlike a serial board, the simulated board is restarted despite one waiting drive. It then
    // adds its own drive, two drives are found, and the install stops with the slot empty and the
    // simulator left in its boot loader.
    EXPECT_EQ(install(image_new).error(), several_drives_text);
    EXPECT_EQ(reports, (Reports{"check 100", "restart 0", "restart 100", "drive 0"}));
    EXPECT_FALSE(slots->connection.connection);
    EXPECT_TRUE(sim_in_bootloader());
}

TEST_F(Installer, InstallsOnTheSimulatedBoardAndReconnectsToIt) {
    connect_sim();
    const auto result = install(image_old);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(reports, (Reports{"check 100", "restart 0", "restart 100", "drive 0", "drive 100", "copy 25", "copy 50",
                                "copy 75", "copy 100", "copy 100", "verify 0", "verify 100"}));
    // Four 120 ms pauses come before the single 300 ms pause, after which the simulated board
    // answers again.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{120ms, 120ms, 120ms, 120ms, 300ms}));
    EXPECT_EQ(result->port, "sim");
    EXPECT_EQ(result->ident.firmware, old_fw);
    EXPECT_EQ(result->ident.serial, "51A0B0A2D00C0FFE");
    EXPECT_FALSE(result->calibration.has_value());  // protocol 1 keeps none
    ASSERT_TRUE(slots->connection.connection);
    EXPECT_EQ(slots->connection.connection->ident.firmware, old_fw);
    EXPECT_FALSE(sim_in_bootloader());
}

TEST_F(Installer, AnArmedBoardRefusesToRestartAndStaysConnected) {
    connect_sim();
    clock->advance_ms(22'000);  // the pad demonstration has the jumper in by now
    EXPECT_EQ(install(image_new).error(),
              "Take the ARM jumper out first. The board refuses this while the jumper is fitted.");
    EXPECT_EQ(reports, (Reports{"check 100", "restart 0"}));
    ASSERT_TRUE(slots->connection.connection);
    EXPECT_EQ(slots->connection.connection->port, "sim");
    EXPECT_FALSE(sim_in_bootloader());
}

TEST_F(Installer, AFailedRestartExchangePutsTheConnectionBack) {
    const std::string r1 =
        "The board did not answer when asked to restart for new firmware. Check the cable, then disconnect and "
        "connect again.";
    const std::string r2 =
        "The board did not answer when asked to restart for new firmware in a way this program understands.";
    // 64 lines that are not OK use up the answer. The next test shows that an OK as the 64th line
    // is still accepted.
    test::ScriptItems noise(64, test::ScriptItem::line("STATUS state=0"));
    // OKAY must not count as OK, because the answer line is compared whole.
    test::ScriptItems okays(64, test::ScriptItem::line("OKAY"));
    struct Case {
        const char* name;
        test::ScriptItems answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"silent", {}, r1},
        {"64 other lines", noise, r2},
        {"OKAY is another line", okays, r2},
        {"ERR unknown", test::lines({"ERR unknown"}),
         "The board's firmware does not know this command. Install newer firmware on the board."},
        {"link failure",
         {test::ScriptItem::failure("The board did not answer: the port is gone.")},
         "The board did not answer: the port is gone."},
    };
    for (const Case& c : cases) {
        reports.clear();
        auto link = connect_serial(c.answer);
        // A line already waiting before BOOTSEL is not taken as the answer: the silent case still
        // fails as silent.
        link->queue.push_back(test::ScriptItem::line("stale line"));
        EXPECT_EQ(install(image_new).error(), c.error) << c.name;
        EXPECT_EQ(reports, (Reports{"check 100", "restart 0"})) << c.name;
        ASSERT_TRUE(slots->connection.connection) << c.name;
        EXPECT_EQ(slots->connection.connection->port, "ttyACM0") << c.name;
        EXPECT_EQ(link->sent_lines(), std::vector<std::string>{"BOOTSEL"}) << c.name;
        // The last read of the restart exchange waited 1,500 ms.
        EXPECT_EQ(link->timeouts().back(), 1500ms) << c.name;
    }
}

TEST_F(Installer, OkAfter63OtherLinesIsTheAnswer) {
    test::ScriptItems answer(63, test::ScriptItem::line("STATUS state=0"));
    answer.push_back(test::ScriptItem::line("OK"));
    connect_serial(answer);
    // After its restart, the board shows up on ttyACM0 again, now running new_fw, so verify
    // succeeds.
    ports = {PortEntry{"ttyACM0", "ttyACM0 (ZEP board)", true}};
    opener = [](BoardSlots&, const std::string& port) -> Result<std::unique_ptr<BoardConnection>> {
        return board_on(port, new_fw);
    };
    const auto result = install(image_new);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::read_file(fs::path(serial_drive) / "ZEP.UF2"), image_new);
}

TEST_F(Installer, ABoardThatDoesNotComeBackAsADriveGivesUpAfter67Pauses) {
    auto link = connect_serial(test::lines({"OK"}), false);
    // 67 pauses of 300 ms, about 20.1 s of clock time, are spent waiting for a drive. The board
    // was already restarted, so the slot ends empty.
    EXPECT_EQ(install(image_new).error(), no_drive_text);
    EXPECT_EQ(pauses.size(), 67u);
    EXPECT_EQ(pauses_of(300ms), 67u);
    EXPECT_EQ(reports, (Reports{"check 100", "restart 0", "restart 100", "drive 0"}));
    EXPECT_FALSE(slots->connection.connection);
}

TEST_F(Installer, ASimulatedBoardWaitingWithoutAConnectionIsNeverLookedFor) {
    connect_sim();
    {
        std::lock_guard lock(slots->simulator->mutex);
        slots->simulator->board->in_bootloader = true;
    }
    // The slot is emptied while the simulator stays in its boot loader, so the install starts from
    // a waiting drive with no connection.
    drop_connection(std::move(slots->connection.connection));
    const auto result = install(image_old);
    EXPECT_EQ(result.error(), not_checked_text(not_back_text));
    EXPECT_EQ(result.error(),
              "The firmware was copied, but the board could not be checked afterwards. The board did not come back on "
              "a serial port. Unplug the board, plug it in again and connect to it.");
    // Four 120 ms pauses, then 84 × 300 ms = 25.2 s of verify polling without a single open
    // attempt.
    EXPECT_EQ(pauses_of(120ms), 4u);
    EXPECT_EQ(pauses_of(300ms), 84u);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(reports.back(), "verify 0");
    EXPECT_FALSE(sim_in_bootloader());  // it took the image all the same
    EXPECT_FALSE(slots->connection.connection);
}

TEST_F(Installer, VerifyAsksTheOldPortFirstAndKeepsTheLastError) {
    connect_serial(test::lines({"OK"}));
    // Only entries flagged true are asked. Three per round over 84 rounds matches the 252 asks
    // below, so ttyS0 and sim are never tried.
    ports = {PortEntry{"ttyACM5", "ttyACM5 (ZEP board)", true}, PortEntry{"ttyS0", "ttyS0 (serial port)", false},
             PortEntry{"ttyACM0", "ttyACM0 (ZEP board)", true}, PortEntry{"ttyACM9", "ttyACM9 (ZEP board)", true},
             PortEntry{"sim", "Simulated board (no hardware needed)", false}};
    opener = [](BoardSlots&, const std::string& port) -> Result<std::unique_ptr<BoardConnection>> {
        if (port == "ttyACM5")
            return fail(
                "Could not open ttyACM5: Device or resource busy (os error 16). Another "
                "program may have it open.");
        if (port == "ttyACM9") return board_on(port, Firmware{"B", Version{0, 3, 0}, 3});  // same version
        return board_on(port, old_fw);
    };
    const auto result = install(image_new);
    // ttyACM9 runs 0.3.0 with protocol 3 and is still refused, so the check compares more than the
    // version shown in the message.
    EXPECT_EQ(result.error(), not_checked_text("A board answered on ttyACM9, but it runs firmware 0.3.0, not the "
                                               "0.3.0 just installed."));
    ASSERT_EQ(asked.size(), 84u * 3);
    // The old port ttyACM0 is asked first in a round, although it is listed third.
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
              (std::vector<std::string>{"ttyACM0", "ttyACM5", "ttyACM9"}));
    EXPECT_EQ(pauses_of(300ms), 84u);
    EXPECT_FALSE(slots->connection.connection);

    // The last error is the last candidate's, whatever it was.
    asked.clear();
    // The first run's drive is removed so that the next OK leaves exactly one waiting drive. Two
    // drives would stop the install as another waiting board.
    drives.remove_board(serial_drive);
    connect_serial(test::lines({"OK"}));
    // Only ttyACM5 stays listed, and its busy error is the one returned.
    ports = {ports[0]};
    EXPECT_EQ(install(image_new).error(),
              not_checked_text("Could not open ttyACM5: Device or resource busy (os error 16). Another program may "
                               "have it open."));
}

TEST_F(Installer, AFailedCopyLeavesTheBoardDisconnected) {
    connect_serial(test::lines({"OK"}));
    opener = [](BoardSlots&, const std::string& port) -> Result<std::unique_ptr<BoardConnection>> {
        return board_on(port, new_fw);
    };
    InstallerSeams s = seams();
    // The copy seam fails at once, so no copy report follows "drive 100". The board was already
    // restarted, so nothing stays connected.
    s.copy = [](const std::string& root, std::string_view, const ProgressCallback&) -> Outcome {
        return fail("Could not write to the board's drive " + root + ": Read-only file system (os error 30)");
    };
    const auto result = install_firmware_image(
        *slots, image_new, [&](const ProgressReport& r) { reports.push_back(r.step + " " + std::to_string(r.done)); }, s);
    EXPECT_EQ(result.error(),
              "Could not write to the board's drive " + serial_drive + ": Read-only file system (os error 30)");
    EXPECT_EQ(reports.back(), "drive 100");
    EXPECT_FALSE(slots->connection.connection);
}

TEST_F(Installer, HoldsTheConnectionLockToTheEnd) {
    connect_sim();
    std::atomic<bool> other_got_in{false};
    std::thread other;
    InstallerSeams s = seams();
    // Only the first pause acts. It starts a thread that takes the connection mutex and gives it
    // 20 ms to get in, which must fail while the install runs. Later pauses return at once without
    // advancing the clock.
    s.pause = [&](std::chrono::milliseconds) {
        if (other.joinable()) return;
        other = std::thread([&] {
            std::lock_guard lock(slots->connection.mutex);
            other_got_in = true;
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(other_got_in.load());
    };
    // A null progress callback is accepted.
    const auto result = install_firmware_image(*slots, image_old, nullptr, s);
    EXPECT_TRUE(result.ok()) << result.error();
    // Once the install returns, the mutex is free, so the thread gets in and can be joined.
    other.join();
    EXPECT_TRUE(other_got_in.load());
}

}  // namespace
}  // namespace skyvane
