/*
 * Tests erase_log against a scripted board link, checking the Outcome, the progress events in
 * order, the lines sent, the read timeouts used and whether a connection is still held afterwards.
 * Each Fixture wires a ScriptState whose respond callback answers the ERASE command with a
 * scripted run of items (lines, silence or failures). It builds a service around that link and
 * records progress on a RecordingHost. Link and host are shared_ptrs, so a test can still inspect
 * them after the service has taken the link.
 */
#include "logs/erase.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "logs/log_fixtures.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::ScriptItem;
using test::ScriptItems;

// Error text expected when the reply to ERASE cannot be read as an answer, such as too many
// unrecognised lines in a row.
constexpr const char* not_understood =
    "The board did not answer while erasing its log in a way this program understands.";

// Holds everything one erase test needs: a temporary directory for the service, the scripted
// link's state, the recording host and the service built on them.
struct Fixture {
    test::TempDir dir;
    std::shared_ptr<test::ScriptState> link = std::make_shared<test::ScriptState>();
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<Service> svc;

    explicit Fixture(ScriptItems answer) {
        // The answer is captured by value, so each ERASE gets the whole script; any other line
        // sent gets "ERR unknown", and the int argument is ignored.
        link->respond = [answer](const std::string& sent, int) {
            return sent == "ERASE" ? answer : test::lines({"ERR unknown"});
        };
        svc = test::service_with_board(dir.path(), std::make_unique<test::ScriptedLink>(link));
    }
    // Runs one erase on this fixture's service with progress going to the recording host.
    Outcome erase() { return erase_log(*svc, ProgressSink(host)); }
    // Reads the connection under the service's connection mutex; tests use this to see whether a
    // failure dropped the link or kept it.
    bool connected() {
        std::lock_guard lock(svc->connection.mutex);
        return svc->connection.connection != nullptr;
    }
};

// Exact event text the host records for one erase step, e.g. progress(3, 64) gives progress
// {"step":"erase","done":3,"total":64}.
std::string progress(std::uint32_t done, std::uint32_t total) {
    return "progress {\"step\":\"erase\",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) +
           "}";
}

// n filler lines "debug 0" to "debug n-1" that are neither progress nor a final answer.
ScriptItems noise(int n) {
    ScriptItems items;
    for (int i = 0; i < n; ++i) items.push_back(ScriptItem::line("debug " + std::to_string(i)));
    return items;
}

// Joins two scripts; a is taken by value, so the result is a new script and neither argument
// changes.
ScriptItems operator+(ScriptItems a, const ScriptItems& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 64 progress lines then OK: one event per line, in order, exactly one line sent, every read
// timeout either 0 ms or 6000 ms, and the connection kept.
TEST(EraseLog, ReportsEveryProgressLineThenAnswersNull) {
    ScriptItems answer;
    for (int i = 1; i <= 64; ++i) answer.push_back(ScriptItem::line("ERASE " + std::to_string(i) + "/64"));
    answer.push_back(ScriptItem::line("OK"));
    Fixture f(answer);
    ASSERT_TRUE(f.erase().ok());
    std::vector<std::string> expected;
    for (std::uint32_t i = 1; i <= 64; ++i) expected.push_back(progress(i, 64));
    EXPECT_EQ(f.host->events(), expected);
    EXPECT_EQ(f.link->sent_lines(), (std::vector<std::string>{"ERASE"}));
    for (const auto t : f.link->timeouts()) EXPECT_TRUE(t == 0ms || t == 6000ms) << t.count();
    EXPECT_TRUE(f.connected());
}

TEST(EraseLog, ProgressLinesAsTheyCome) {
    struct Case {
        const char* name;
        ScriptItems answer;
        std::vector<std::string> events;
    };
    // Counting starts at 0/64, so this script yields 65 events, one per line.
    ScriptItems zero_to_64;
    std::vector<std::string> zero_to_64_events;
    for (std::uint32_t i = 0; i <= 64; ++i) {
        zero_to_64.push_back(ScriptItem::line("ERASE " + std::to_string(i) + "/64"));
        zero_to_64_events.push_back(progress(i, 64));
    }
    // Malformed progress lines give no event and do not fail the erase; done above total (9 of 4)
    // is still reported as given. Lines such as "ok", "OK done" or "ERASING" neither end the
    // exchange nor report progress.
    const Case cases[] = {
        {"ok at once", test::lines({"OK"}), {}},
        {"65 lines from 0", zero_to_64 + test::lines({"OK"}), zero_to_64_events},
        {"unreadable numbers report nothing",
         test::lines({"ERASE 3-64", "ERASE -1/64", "ERASE 3/64/2", "ERASE /64", "ERASE +3 / 64", "ERASE 9/4", "OK"}),
         {progress(3, 64), progress(9, 4)}},
        {"other lines before OK", test::lines({"ok", "OK done", "ERASING", "OK"}), {}},
    };
    for (const auto& c : cases) {
        Fixture f(c.answer);
        EXPECT_TRUE(f.erase().ok()) << c.name;
        EXPECT_EQ(f.host->events(), c.events) << c.name;
    }
}

// Up to 63 filler lines between progress lines are accepted. "ERASE x" must also restart the
// count, since otherwise 127 fillers would pile up after "ERASE 1/64". 64 fillers after a progress
// line fail the erase and drop the connection.
TEST(EraseLog, ProgressLinesRestartTheCountOfOtherLines) {
    Fixture ok(noise(63) + test::lines({"ERASE 1/64"}) + noise(63) + test::lines({"ERASE x"}) + noise(63) +
               test::lines({"OK"}));
    EXPECT_TRUE(ok.erase().ok());
    EXPECT_EQ(ok.host->events(), (std::vector<std::string>{progress(1, 64)}));

    Fixture chatty(test::lines({"ERASE 1/64"}) + noise(64) + test::lines({"OK"}));
    const Outcome erased = chatty.erase();
    ASSERT_FALSE(erased.ok());
    EXPECT_EQ(erased.error(), not_understood);
    EXPECT_FALSE(chatty.connected());
}

// Silence drops the connection, whether the script simply ends or an explicit silence item comes
// before OK. ERR replies keep it, even after progress has been reported. Link failure texts are
// passed through unchanged, and the two failures shown differ in whether the connection survives.
TEST(EraseLog, FailuresAndWhatBecomesOfTheConnection) {
    struct Case {
        const char* name;
        ScriptItems answer;
        const char* text;
        bool stays_connected;
    };
    const Case cases[] = {
        {"silence", test::lines({"ERASE 1/64"}),
         "The board did not answer while erasing its log. Check the cable, then disconnect and connect again.", false},
        {"silence item", test::lines({"ERASE 1/64"}) + ScriptItems{ScriptItem::silence()} + test::lines({"OK"}),
         "The board did not answer while erasing its log. Check the cable, then disconnect and connect again.", false},
        {"ERR armed", test::lines({"ERR armed"}),
         "Take the ARM jumper out first. The board refuses this while the jumper is fitted.", true},
        {"ERR after progress", test::lines({"ERASE 5/64", "ERR flash"}),
         "The board could not store the calibration: its flash did not keep it. Try again.", true},
        {"simulated board gone", ScriptItems{ScriptItem::failure("The simulated board is gone.")},
         "The simulated board is gone.", true},
        {"port stopped working",
         ScriptItems{ScriptItem::failure("The board did not answer: COM7 stopped working (Input/output error (os error "
                                         "5)). It may have been unplugged.")},
         "The board did not answer: COM7 stopped working (Input/output error (os error 5)). It may have been "
         "unplugged.",
         false},
    };
    for (const auto& c : cases) {
        Fixture f(c.answer);
        const Outcome erased = f.erase();
        ASSERT_FALSE(erased.ok()) << c.name;
        EXPECT_EQ(erased.error(), c.text) << c.name;
        EXPECT_EQ(f.connected(), c.stays_connected) << c.name;
    }
}

// Lines already waiting before the command are drained, so the stale ERR armed and OK never count
// as the answer and only the scripted reply to ERASE is read.
TEST(EraseLog, StaleLinesAreDrainedBeforeTheCommand) {
    Fixture f(test::lines({"ERASE 64/64", "OK"}));
    f.link->queue.push_back(ScriptItem::line("ERR armed"));  // left over from an earlier exchange
    f.link->queue.push_back(ScriptItem::line("OK"));
    ASSERT_TRUE(f.erase().ok());
    EXPECT_EQ(f.host->events(), (std::vector<std::string>{progress(64, 64)}));
}

// A failure while sending returns its text unchanged and leaves the service connected.
TEST(EraseLog, SendFailureEndsTheExchange) {
    Fixture f(test::lines({"OK"}));
    f.link->send_failure = "The simulated board is gone.";
    const Outcome erased = f.erase();
    ASSERT_FALSE(erased.ok());
    EXPECT_EQ(erased.error(), "The simulated board is gone.");
    EXPECT_TRUE(f.connected());
}

// With no board the call fails at once, with no line sent and no progress reported.
TEST(EraseLog, NoBoardSendsNothing) {
    test::TempDir dir;
    auto svc = make_service(dir.path(), std::nullopt);
    auto host = std::make_shared<test::RecordingHost>();
    const Outcome erased = erase_log(*svc, ProgressSink(host));
    ASSERT_FALSE(erased.ok());
    EXPECT_EQ(erased.error(), "No board is connected.");
    EXPECT_TRUE(host->events().empty());
}

}  // namespace
}  // namespace skyvane
