// A download killed at any moment leaves either no log or a whole one in the library.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "support/probe_session.hpp"
#include "app/commands.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every entry of the library that counts as a log must read and decode whole.
void expect_only_whole_logs(const fs::path& logs, std::uint64_t records, std::size_t& whole) {
    whole = 0;
    if (!fs::exists(logs)) return;
    for (const auto& entry : fs::directory_iterator(logs)) {
        const std::string name = entry.path().filename();
        if (!has_log_extension(name)) continue;  // a temporary file may remain
        const auto log = read_log_file(entry.path());
        ASSERT_TRUE(log.ok()) << name << ": " << log.error();
        const auto decoded = decode_record_text(log->records);
        ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error();
        EXPECT_EQ(decoded->size(), records) << name;
        ++whole;
    }
}

TEST(DownloadKilled, NeverLeavesAPartialLogInTheLibrary) {
    if (!find_command("connect")) GTEST_SKIP() << "connect is not in the command table yet";
    test::TempDir dir;
    const fs::path logs = logs_folder(dir.path());
    const std::string script = "connect {\"port\":\"sim\"}\ndownload {}\n";

    // One whole run: how long it takes, when the transfer ends and the file is made, and how
    // many records the simulated board holds.
    const auto start = Clock::now();
    Clock::duration transfer_end{}, answered{};
    std::uint64_t records = 0;
    {
        test::ProbeSession probe(dir.path(), {"--manual-clock"});
        probe.write(script);
        for (;;) {
            const std::string line = probe.read_line();
            if (line.rfind("event progress", 0) == 0) transfer_end = Clock::now() - start;
            if (line.rfind("ok 2 ", 0) == 0 || line.rfind("err 2 ", 0) == 0) {
                answered = Clock::now() - start;
                ASSERT_EQ(line.rfind("ok 2 ", 0), 0u) << line;
                records = nlohmann::json::parse(line.substr(5))["records"];
                break;
            }
        }
        ASSERT_EQ(probe.finish(), 0);
    }
    const auto whole_run = Clock::now() - start;

    // Kills spread over the whole run, then packed into the stretch where the file is built and
    // saved; each moment shaken a little.
    std::mt19937 random(20240501);
    std::uniform_real_distribution<double> shake(-0.5, 0.5);
    auto kill_at = [&](Clock::duration when) {
        test::ProbeSession probe(dir.path(), {"--manual-clock"});
        probe.write(script);
        std::this_thread::sleep_for(when);
        probe.kill_now();
        std::size_t whole = 0;
        expect_only_whole_logs(logs, records, whole);
    };
    constexpr int kills = 50;
    for (int i = 0; i < kills && !HasFailure(); ++i)
        kill_at(std::chrono::duration_cast<Clock::duration>(whole_run * ((i + 0.5 + shake(random)) / kills * 1.1)));
    const auto window = answered - transfer_end + std::chrono::milliseconds(2);
    for (int i = 0; i < kills && !HasFailure(); ++i)
        kill_at(transfer_end +
                std::chrono::duration_cast<Clock::duration>(window * ((i + 0.5 + shake(random)) / kills)));

    std::size_t whole = 0;
    expect_only_whole_logs(logs, records, whole);
    EXPECT_GE(whole, 1u);

    // A temporary file a killed save left behind, as if the kill came between write and rename;
    // the next download's save clears it and every other one the kills left.
    test::write_file(logs / ("2024-05-01 123045 51A0B0A2.zeplog." + std::to_string(test::ended_process_id()) + ".tmp"),
                     "half a log");
    {
        test::ProbeSession probe(dir.path(), {"--manual-clock"});
        probe.write(script);
        for (std::string line; (line = probe.read_line()).rfind("ok 2 ", 0) != 0;)
            ASSERT_NE(line.rfind("err ", 0), 0u) << line;
        ASSERT_EQ(probe.finish(), 0);
    }
    for (const auto& entry : fs::directory_iterator(logs))
        EXPECT_TRUE(has_log_extension(entry.path().filename().native())) << entry.path().filename();
}

}  // namespace
}  // namespace skyvane
