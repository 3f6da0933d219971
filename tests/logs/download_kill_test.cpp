// A download killed at any moment leaves either no log or a whole one in the library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "support/probe_session.hpp"
#include "app/commands.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every entry of the library that counts as a log must read and decode whole. A file seen whole
// before and unchanged since (same inode, size and time of change) is not read again.
class Library {
public:
    Library(fs::path logs, std::uint64_t records) : logs_(std::move(logs)), records_(records) {}

    // The number of whole logs; a failure for any other log.
    std::size_t expect_only_whole_logs() {
        std::size_t whole = 0;
        if (!fs::exists(logs_)) return 0;
        for (const auto& entry : fs::directory_iterator(logs_)) {
            const std::string name = entry.path().filename();
            if (!has_log_extension(name)) continue;  // a temporary file may remain
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) != 0) {
                ADD_FAILURE() << name << " went away";
                continue;
            }
            const Seen seen{info.st_ino, info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
            if (const auto it = whole_.find(name); it != whole_.end() && it->second == seen) {
                ++whole;
                continue;
            }
            const auto log = read_log_file(entry.path());
            EXPECT_TRUE(log.ok()) << name << ": " << log.error();
            if (!log.ok()) continue;
            const auto decoded = decode_record_text(log->records);
            EXPECT_TRUE(decoded.ok()) << name << ": " << decoded.error();
            if (!decoded.ok()) continue;
            EXPECT_EQ(decoded->size(), records_) << name;
            if (decoded->size() != records_) continue;
            whole_[name] = seen;
            ++whole;
        }
        return whole;
    }

private:
    struct Seen {
        ino_t inode;
        off_t size;
        time_t changed_s;
        long changed_ns;
        bool operator==(const Seen&) const = default;
    };
    fs::path logs_;
    std::uint64_t records_;
    std::map<std::string, Seen> whole_;
};

// Whether `line` is the probe's last progress report of the download: every record is in, the
// file is built and saved next.
bool transfer_ended(const std::string& line) {
    if (line.rfind("event progress ", 0) != 0) return false;
    const auto report = nlohmann::json::parse(line.substr(15), nullptr, false);
    return report.is_object() && report.value("done", -1) == report.value("total", -2);
}

// A library that three whole downloads have filled, and kills of the same download from the
// probe, each followed by a look at the library.
class DownloadKilled : public ::testing::Test {
protected:
    void SetUp() override {
        if (!find_command("connect")) GTEST_SKIP() << "connect is not in the command table yet";
        // Whole runs: how long one takes from the start of the probe, how long the file takes
        // to be built and saved after the transfer, and how many records the simulated board
        // holds. The quickest of three counts (the first start of a program, and the first save
        // into a new folder, are often slower than the rest).
        std::uint64_t records = 0;
        for (int run = 0; run < 3; ++run) {
            const auto start = Clock::now();
            Clock::duration transfer_end{};
            test::ProbeSession probe(dir.path(), {"--manual-clock"});
            probe.write(script);
            for (;;) {
                const std::string line = probe.read_line();
                if (transfer_ended(line)) transfer_end = Clock::now() - start;
                if (line.rfind("ok 2 ", 0) == 0 || line.rfind("err 2 ", 0) == 0) {
                    ASSERT_EQ(line.rfind("ok 2 ", 0), 0u) << line;
                    records = nlohmann::json::parse(line.substr(5))["records"];
                    break;
                }
            }
            const auto answered = Clock::now() - start;
            ASSERT_EQ(probe.finish(), 0);
            whole_run = std::min(whole_run, answered);
            saving = std::min(saving, answered - transfer_end);
        }
        library.emplace(logs, records);
        EXPECT_EQ(library->expect_only_whole_logs(), 3u);
    }

    // Starts a download and kills the probe `when` after its start, or after its report that
    // the transfer has ended (so the kill lands in the save however fast the machine runs the
    // probe); then every log in the library must be whole.
    void kill_at(Clock::duration when, bool after_transfer) {
        test::ProbeSession probe(dir.path(), {"--manual-clock"});
        probe.write(script);
        if (after_transfer)
            while (!transfer_ended(probe.read_line())) {
            }
        std::this_thread::sleep_for(when);
        probe.kill_now();
        library->expect_only_whole_logs();
    }

    static constexpr int kills = 50;
    static constexpr const char* script = "connect {\"port\":\"sim\"}\ndownload {}\n";
    test::TempDir dir;
    const fs::path logs = logs_folder(dir.path());
    Clock::duration whole_run = Clock::duration::max(), saving = Clock::duration::max();
    std::optional<Library> library;
    // Each moment shaken a little.
    std::mt19937 random{20240501};
    std::uniform_real_distribution<double> shake{-0.5, 0.5};
};

TEST_F(DownloadKilled, AtAnyMomentOfTheRunLeavesNoPartialLog) {
    for (int i = 0; i < kills && !HasFailure(); ++i)
        kill_at(std::chrono::duration_cast<Clock::duration>(whole_run * ((i + 0.5 + shake(random)) / kills * 1.1)),
                false);
    EXPECT_GE(library->expect_only_whole_logs(), 3u);
}

TEST_F(DownloadKilled, WhileTheLogIsSavedLeavesNoPartialLog) {
    const auto window = saving + std::chrono::milliseconds(2);
    for (int i = 0; i < kills && !HasFailure(); ++i)
        kill_at(std::chrono::duration_cast<Clock::duration>(window * ((i + 0.5 + shake(random)) / kills)), true);
    EXPECT_GE(library->expect_only_whole_logs(), 3u);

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
