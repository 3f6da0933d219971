// Guards the simulated board against silent change: a new board's replies under a manual
// clock must match the stored transcript byte for byte. Regenerate the transcript only for a
// deliberate change of the model (SKYVANE_UPDATE_GOLDEN=1), and say why in the commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

const std::filesystem::path golden_path =
    std::filesystem::path(SKYVANE_SOURCE_DIR) / "tests/board/golden/sim_new_board.txt";

// ID, CAL and the whole log of a new board, STATUS every 2 s through one pad demonstration,
// then the records the demonstration added.
std::string transcript_of_a_new_board() {
    auto clock = std::make_shared<ManualClock>();
    auto slot = std::make_shared<SimulatorSlot>(clock);
    auto link = open_sim_link(slot);
    std::string transcript;
    const auto ask = [&](const std::string& command) {
        transcript += "> " + command + "\n";
        EXPECT_TRUE(link->send_line(command).ok());
        for (;;) {
            auto line = link->read_line(std::chrono::milliseconds(0));
            if (!line.ok() || !line->has_value()) break;
            transcript += **line + "\n";
        }
    };
    ask("ID");
    ask("CAL");
    ask("DUMP");
    const std::size_t flown = slot->board->records.size();
    for (int second = 0; second <= 90; second += 2) {
        ask("STATUS");
        clock->advance_ms(2000);
    }
    ask("DUMP " + std::to_string(flown));
    return transcript;
}

TEST(SimGolden, NewBoardTranscriptIsUnchanged) {
    const std::string actual = transcript_of_a_new_board();
    if (const char* update = std::getenv("SKYVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        test::write_file(golden_path, actual);
        GTEST_SKIP() << "wrote " << golden_path;
    }
    ASSERT_TRUE(std::filesystem::exists(golden_path)) << golden_path;
    const std::string expected = test::read_file(golden_path);
    if (actual == expected) return;
    // Name the first line that differs instead of printing the whole transcript.
    std::istringstream a(actual), e(expected);
    std::string line_a, line_e;
    for (int number = 1;; ++number) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_e = static_cast<bool>(std::getline(e, line_e));
        if (!more_a && !more_e) break;
        if (line_a != line_e || more_a != more_e)
            FAIL() << "line " << number << " differs\n  expected: " << (more_e ? line_e : "<end>")
                   << "\n  actual:   " << (more_a ? line_a : "<end>");
    }
    FAIL() << "the transcripts differ";
}

TEST(SimGolden, TranscriptIsTheSameOnEveryRun) { EXPECT_EQ(transcript_of_a_new_board(), transcript_of_a_new_board()); }

}  // namespace
}  // namespace skyvane
