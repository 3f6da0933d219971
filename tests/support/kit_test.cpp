// The test kit: every header of tests/support together in one unit, and the scripted link and
// the recording host doing what the tests rely on.
#include <gtest/gtest.h>

#include "support/probe_session.hpp"
#include "support/pty_board.hpp"
#include "support/recording_host.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane::test {
namespace {

using namespace std::chrono_literals;

TEST(TestKit, TheScriptedLinkAnswersFromItsTableOrItsResponder) {
    auto state = std::make_shared<ScriptState>();
    state->answers["ID"] = {"ID ZEP-FW rev=B fw=0.3.0 proto=2"};
    // A line queued before anything is sent is read ahead of the answer to the first send.
    state->queue_lines({"stale"});
    {
        ScriptedLink link(state);
        ASSERT_TRUE(link.send_line("ID"));
        EXPECT_EQ(**link.read_line(10ms), "stale");
        EXPECT_EQ(**link.read_line(10ms), "ID ZEP-FW rev=B fw=0.3.0 proto=2");
        EXPECT_FALSE(*link.read_line(10ms));  // nothing queued: a time-out at once

        // Once a responder is set, it is used instead of the answers table. times is 2 because ID
        // has now been sent twice, this send included.
        state->respond = [](const std::string& sent, int times) {
            return ScriptItems{ScriptItem::line(sent + " " + std::to_string(times)), ScriptItem::failure("gone")};
        };
        ASSERT_TRUE(link.send_line("ID"));
        EXPECT_EQ(**link.read_line(10ms), "ID 2");
        EXPECT_EQ(link.read_line(10ms).error(), "gone");
        EXPECT_FALSE(state->released);
    }
    // Leaving the scope destroys the link, which sets released in the shared state that outlives
    // it.
    EXPECT_TRUE(state->released);
    EXPECT_EQ(state->sent_lines(), (std::vector<std::string>{"ID", "ID"}));
    // The five reads are three before the responder and two after; each is counted even when it
    // times out or fails.
    EXPECT_EQ(state->reads, 5);
}

TEST(TestKit, TheRecordingHostAnswersDialogsFromItsScriptAndRefusesRestarts) {
    TempDir dir;
    RecordingHost host(dir.path() / "chosen.uf2");
    // Open dialogs return the path, while the reset save answer makes save dialogs return nullopt,
    // as if closed without a choice.
    host.save_answer.reset();
    EXPECT_EQ(host.pick_open_file("Open", {"UF2", {"uf2"}}), dir.path() / "chosen.uf2");
    EXPECT_EQ(host.pick_save_file("Save", "x.csv", {"CSV", {"csv"}}), std::nullopt);
    ASSERT_EQ(host.dialogs().size(), 2u);
    EXPECT_TRUE(host.dialogs()[1].save);
    EXPECT_EQ(host.dialogs()[1].proposed_name, "x.csv");

    EXPECT_TRUE(host.emit_event("progress", "{}"));
    EXPECT_EQ(host.events(), std::vector<std::string>{"progress {}"});

    // A file is created so that the folder listing restart_as takes before refusing contains the
    // executable.
    write_file(dir.path() / "skyvane", "");
    EXPECT_EQ(host.restart_as(dir.path() / "skyvane"), "a test host does not restart");
    EXPECT_EQ(host.restarts(), std::vector<std::filesystem::path>{dir.path() / "skyvane"});
}

}  // namespace
}  // namespace skyvane::test
