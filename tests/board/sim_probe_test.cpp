// The simulated board end to end through the probe: connect to "sim", poll `live`, let the
// manual clock walk the pad demonstration until the jumper is in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <sstream>
#include <vector>

#include "app/commands.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

// The reply of each "ok N REPLY" line by N; a rejection fails the test.
std::map<int, nlohmann::json> ok_replies(const std::string& output) {
    std::map<int, nlohmann::json> replies;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("err ", 0) == 0) ADD_FAILURE() << line;
        if (line.rfind("ok ", 0) != 0) continue;
        const auto space = line.find(' ', 3);
        replies[std::stoi(line.substr(3, space - 3))] = nlohmann::json::parse(line.substr(space + 1));
    }
    return replies;
}

TEST(SimProbe, ConnectThenLiveWalksThePadDemonstration) {
    if (!find_command("connect") || !find_command("live"))
        GTEST_SKIP() << "connect and live are not in the command table yet";
    test::TempDir documents;
    const std::string output =
        test::run_probe(documents.path(), "connect {\"port\":\"sim\"}\nlive\nsleep 22000\nlive\n", "--manual-clock");
    auto replies = ok_replies(output);
    ASSERT_EQ(replies.size(), 3u) << output;

    EXPECT_EQ(replies[1]["port"], "sim");
    EXPECT_EQ(replies[1]["ident"]["serial"], "51A0B0A2D00C0FFE");

    const auto& before = replies[2]["status"];
    EXPECT_EQ(before["state"], "safe");
    EXPECT_EQ(before["jumper"], false);
    EXPECT_EQ(before["log_capacity"], 262144);
    EXPECT_EQ(before["calibrated"], true);

    const auto& after = replies[4]["status"];
    EXPECT_EQ(after["jumper"], true);
    EXPECT_TRUE(after["state"] == "qualify" || after["state"] == "armed") << after;
    EXPECT_GT(after["uptime_ms"].get<std::uint64_t>(), before["uptime_ms"].get<std::uint64_t>() + 21000);
}

}  // namespace
}  // namespace skyvane
