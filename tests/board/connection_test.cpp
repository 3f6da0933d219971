/*
 * Tests identify_board, the handshake that opens a board connection. Each test drives it through a
 * ScriptedLink whose shared ScriptState maps each command to its scripted reply lines and records
 * what was sent, whether the link was released, and any forced send or read failure. Each case
 * checks the resulting summary JSON or error text, the exact commands sent, and that the link is
 * released only when the attempt fails. Separate tests cover link failures and lines left waiting
 * from before the handshake.
 */
#include "board/connection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/pty_board.hpp"
#include "support/scripted_link.hpp"
#include "board/ports.hpp"
#include "board/serial_link.hpp"
#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;
using test::ScriptedLink;
using test::ScriptState;

// Identity line that several cases reuse; ident_json_p2 is the ident object its summary is
// expected to contain.
const std::string sim_ident = "ID ZEP-FW rev=B fw=0.3.0 proto=2 serial=51A0B0A2D00C0FFE";
const std::string ident_json_p2 =
    R"({"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},"protocol":2},)"
    R"("serial":"51A0B0A2D00C0FFE"})";

// Numbered lines that are not an identity reply, used to push the real reply past the number of
// lines the handshake will read.
std::vector<std::string> strays(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back("boot message " + std::to_string(i));
    return lines;
}

// Returns the lines with one more appended, so a case can put its reply after a run of strays.
std::vector<std::string> then(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

// ---------- the identity handshake ----------

TEST(IdentityHandshake, OutcomesByReply) {
    // One handshake per case: the scripted replies to ID and CAL, the expected outcome, and the
    // commands expected on the link in order.
    struct Case {
        const char* name;
        std::vector<std::string> id_answer;
        std::vector<std::string> cal_answer;
        std::string outcome;  // the summary's JSON, or the error text
        std::vector<std::string> sent;
    };
    const std::vector<std::string> id_cal{"ID", "CAL"};
    const std::vector<std::string> id_only{"ID"};
    const std::string silent =
        "The board did not answer when asked what it is. Check the cable, then disconnect and connect again.";
    // CAL is sent only after an identity with protocol 2 or above. A missing, unreadable or
    // refused CAL reply still succeeds, with a null calibration. A newer protocol succeeds with a
    // note. The reply may follow up to 63 other lines; after 64 the attempt fails and CAL is never
    // sent. Lines under three characters, such as an echoed ID, are skipped. An empty ID answer
    // gives the silent text, which differs from the text for 64 unreadable lines.
    const Case cases[] = {
        {"simulated board",
         {sim_ident},
         {"CAL set=1 x=2035 y=9922 z=-118"},
         R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":{"set":true,"bias":[2035,9922,-118]}})",
         id_cal},
        {"no serial",
         {"ID ZEP-FW rev=B fw=0.3.0 proto=2"},
         {"CAL set=0 x=0 y=0 z=0"},
         R"({"port":"p","ident":{"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":0},)"
         R"("protocol":2},"serial":""},"note":null,"calibration":{"set":false,"bias":[0,0,0]}})",
         id_cal},
        {"protocol 1 is not asked CAL",
         {"ID ZEP-FW rev=A fw=0.1.4 proto=1 serial=7"},
         {"CAL set=1 x=1 y=1 z=1"},
         R"({"port":"p","ident":{"firmware":{"hardware_rev":"A","version":{"major":0,"minor":1,"patch":4},)"
         R"("protocol":1},"serial":"7"},"note":null,"calibration":null})",
         id_only},
        {"unreadable CAL", {sim_ident}, {"CAL set=1 x=1"}, R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"CAL refused", {sim_ident}, {"ERR unknown"}, R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"CAL silent", {sim_ident}, {}, R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"protocol 3",
         {"ID ZEP-FW rev=C fw=1.4.2 proto=3 serial=X"},
         {"CAL set=1 x=-1 y=-2 z=-3"},
         R"({"port":"p","ident":{"firmware":{"hardware_rev":"C","version":{"major":1,"minor":4,"patch":2},)"
         R"("protocol":3},"serial":"X"},"note":"This board's firmware (1.4.2) is newer than this copy of Skyvane )"
         R"(understands. Update Skyvane.","calibration":{"set":true,"bias":[-1,-2,-3]}})",
         id_cal},
        {"reply after 63 other lines", then(strays(63), sim_ident), {"CAL set=0 x=0 y=0 z=0"},
         R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":{"set":false,"bias":[0,0,0]}})", id_cal},
        {"reply after 64 other lines", then(strays(64), sim_ident), {},
         "The board did not answer when asked what it is in a way this program understands.", id_only},
        {"lines shorter than three characters are others", {"ID", "I", "", sim_ident}, {},
         R"({"port":"p","ident":)" + ident_json_p2 + R"(,"note":null,"calibration":null})", id_cal},
        {"silent", {}, {}, silent, id_only},
        {"error reply", {"ERR armed"}, {}, "Take the ARM jumper out first. The board refuses this while the jumper is fitted.", id_only},
        {"error word", {"ERRor 5"}, {}, "The board answered: ERRor 5", id_only},
        {"not a ZEP board", {"ID OTHER-FW 1.0"}, {}, "That is not a ZEP board: it answered \"ID OTHER-FW 1.0\".", id_only},
        {"identity without protocol", {"ID ZEP-FW rev=B fw=0.3.0 serial=1"}, {},
         "That is not a ZEP board: it answered \"ID ZEP-FW rev=B fw=0.3.0 serial=1\".", id_only},
    };
    // A fresh ScriptState per case, so sent commands and the released flag never carry over
    // between cases.
    for (const auto& c : cases) {
        auto state = std::make_shared<ScriptState>();
        state->answers["ID"] = c.id_answer;
        state->answers["CAL"] = c.cal_answer;
        auto opened = identify_board("p", std::make_unique<ScriptedLink>(state));
        // Success and failure are compared through one string: the summary JSON when the board
        // opened, otherwise the error text.
        EXPECT_EQ(opened.ok() ? connection_summary_json(connection_summary(**opened)) : opened.error(), c.outcome)
            << c.name;
        EXPECT_EQ(state->sent, c.sent) << c.name;
        EXPECT_EQ(state->released, !opened.ok()) << c.name << ": the link is released exactly on failure";
        if (opened.ok()) {
            EXPECT_EQ((*opened)->port, "p");
            EXPECT_FALSE((*opened)->calibration_run.has_value());
        }
    }
}

TEST(IdentityHandshake, LinkFailuresEndTheAttempt) {
    const std::string gone = "The board did not answer: /dev/ttyACM0 stopped working (x). It may have been unplugged.";
    // Runs once with sending failing and once with reading failing; either way the link's error
    // text comes back unchanged and the link is released.
    for (bool on_send : {true, false}) {
        auto state = std::make_shared<ScriptState>();
        state->answers["ID"] = {sim_ident};
        (on_send ? state->send_failure : state->read_failure) = gone;
        auto opened = identify_board("/dev/ttyACM0", std::make_unique<ScriptedLink>(state));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), gone);
        EXPECT_TRUE(state->released);
    }
}

TEST(IdentityHandshake, StaleLinesAreDrainedFirst) {
    auto state = std::make_shared<ScriptState>();
    // These lines are already waiting before ID is sent. The expected serial shows the handshake
    // discards them, since otherwise the stale identity would be taken as the answer.
    state->queue_lines({"ID ZEP-FW rev=Z fw=9.9.9 proto=1 serial=stale", "noise"});
    state->answers["ID"] = {sim_ident};
    state->answers["CAL"] = {"CAL set=0 x=0 y=0 z=0"};
    auto opened = identify_board("p", std::make_unique<ScriptedLink>(state));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ((*opened)->ident.serial, "51A0B0A2D00C0FFE");
}

}  // namespace
}  // namespace skyvane
