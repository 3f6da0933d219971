/*
 * Checks the program's own update path: strict semantic versions and their precedence, reading the
 * update feed JSON with errors that carry line and column, choosing an offer for the running
 * version and platform, the platform key, the JSON form of UpdateInfo and download progress
 * percents. A feed goes from read_update_feed to offer_from_feed, which compares versions by
 * precedence and looks up this platform's package.
 */
#include "firmware/update_feed.hpp"

#include <gtest/gtest.h>

#include "firmware/semantic_version.hpp"
#include "firmware/update_progress.hpp"

namespace skyvane {
namespace {

// Leading zeros are refused in the three numbers and in numeric pre-release identifiers but
// allowed in build metadata; 18446744073709551615, 2^64 - 1, is the largest major taken and one
// more is refused; empty identifiers and non-ASCII are refused.
TEST(SemanticVersion, ReadsOnlyStrictVersions) {
    const char* accepted[] = {"0.3.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                              "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                              "1.0.0-x-y-z.--", "1.0.0+0.build.001", "18446744073709551615.0.0"};
    for (const char* text : accepted) EXPECT_TRUE(parse_semantic_version(text)) << text;
    const char* refused[] = {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", " 1.2.3",
                             "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "+1.2.3",
                             "-1.2.3", "1.2.-3", "1..3", "18446744073709551616.0.0", "1.2.3-ä"};
    for (const char* text : refused) EXPECT_FALSE(parse_semantic_version(text)) << text;
}

// The list shows the rules: numbers compare as numbers (0.4.0 < 0.10.0, -2 < -10), numeric
// identifiers rank below alphanumeric ones, a shorter identifier list ranks below a longer one it
// begins, and a pre-release ranks below its release.
TEST(SemanticVersion, PrecedenceFollowsTheRules) {
    // Each version ranks strictly above the one before it.
    const char* ascending[] = {"0.3.0",         "0.3.1",      "0.4.0",       "0.10.0",          "1.0.0-0",
                               "1.0.0-2",       "1.0.0-10",   "1.0.0-alpha", "1.0.0-alpha.1",   "1.0.0-alpha.beta",
                               "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                               "2.0.0",         "18446744073709551615.0.0"};
    // Both orders are checked so the sign of the result flips with its arguments.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = parse_semantic_version(ascending[i]);
        const auto higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_LT(compare_precedence(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_precedence(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata does not count.
    EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")), 0);
}

// extra is inserted before the closing brace, so it adds members to the top-level object after
// platforms.
std::string feed_text(const std::string& version, const std::string& extra = "") {
    return R"({"format":"tarnwick.skyvane.update","version":")" + version +
           R"(","notes":"Faster charts.","pub_date":"2026-12-01T12:00:00Z","platforms":{)"
           R"("linux-x86_64":{"url":"https://example.test/skyvane-x86_64","signature":"c2ln"},)"
           R"("linux-aarch64":{"url":"https://example.test/skyvane-aarch64","signature":"c2lnMg=="}})" +
           extra + "}";
}

// The unknown "later" member is ignored, platforms keep document order as name and entry pairs,
// and null or missing notes and pub_date read as empty.
TEST(UpdateFeed, ReadsTheFeed) {
    const auto feed = read_update_feed(feed_text("0.4.0", R"(,"later":{"a":[1]})"));
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->version, "0.4.0");
    EXPECT_EQ(feed->notes, "Faster charts.");
    EXPECT_EQ(feed->pub_date, "2026-12-01T12:00:00Z");
    ASSERT_EQ(feed->platforms.size(), 2u);
    EXPECT_EQ(feed->platforms[0].first, "linux-x86_64");
    EXPECT_EQ(feed->platforms[0].second.url, "https://example.test/skyvane-x86_64");
    EXPECT_EQ(feed->platforms[1].second.signature, "c2lnMg==");

    const auto bare = read_update_feed(R"({"format":"tarnwick.skyvane.update","version":"1.0.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->notes, "");
    EXPECT_EQ(bare->pub_date, "");
}

TEST(UpdateFeed, RefusesWhatIsNotAFeed) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Columns are 1-based and point where the fault is found: in the first text the missing format
    // is noticed at the closing brace, character 34. Duplicate keys are refused at the top level
    // and inside platforms; a null message only requires failure.
    const Case cases[] = {
        {R"({"version":"1.0.0","platforms":{}})", "missing field `format` at line 1 column 34"},
        {R"({"format":"tarnwick.skyvane.update","platforms":{}})", "missing field `version` at line 1 column 51"},
        {R"({"format":"tarnwick.zep.firmware","version":"1.0.0","platforms":{}})",
         "invalid value: string \"tarnwick.zep.firmware\", expected \"tarnwick.skyvane.update\" at line 1 column 33"},
        {R"({"format":"tarnwick.skyvane.update","version":"v1.0","platforms":{}})",
         "invalid value: string \"v1.0\", expected a semantic version at line 1 column 52"},
        {R"({"format":"tarnwick.skyvane.update","version":"1.0.0","version":"1.0.1","platforms":{}})",
         "duplicate field `version` at line 1 column 64"},
        {R"({"format":"tarnwick.skyvane.update","version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
         "missing field `signature` at line 1 column 103"},
        {R"({"format":"tarnwick.skyvane.update","version":"1.0.0","platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"u","signature":"s"}}})",
         "duplicate field `a` at line 1 column 103"},
        {R"({"format":"tarnwick.skyvane.update","version":"1.0.0","notes":7,"platforms":{}})",
         "invalid type: integer `7`, expected a string at line 1 column 63"},
        {R"([1])", "invalid type: sequence, expected struct UpdateFeed at line 1 column 0"},
        {feed_text("1.0.0") + "x", nullptr},
        {"<html>Not Found</html>", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const auto feed = read_update_feed(c.text);
        ASSERT_FALSE(feed) << c.text;
        if (c.message) {
            EXPECT_EQ(feed.error(), c.message) << c.text;
        }
    }
}

// With 0.3.0 running, equal, lower, build-metadata-only and its own pre-release versions offer
// nothing, while a pre-release of 0.3.1 is offered; the result is an error, an empty optional or
// an offer.
TEST(UpdateFeed, OffersOnlyAStrictlyNewerVersion) {
    struct Case {
        const char* offered;
        bool offer;
    };
    const Case cases[] = {{"0.3.0", false}, {"0.2.9", false}, {"0.3.0+rebuild", false}, {"0.3.0-rc.1", false},
                          {"0.3.1-rc.1", true}, {"0.3.1", true}, {"1.0.0", true}};
    for (const Case& c : cases) {
        const auto feed = read_update_feed(feed_text(c.offered));
        ASSERT_TRUE(feed) << feed.error();
        const auto offer = offer_from_feed(*feed, "0.3.0", "linux-aarch64", "example.test");
        ASSERT_TRUE(offer) << offer.error();
        ASSERT_EQ(offer->has_value(), c.offer) << c.offered;
        if (!c.offer) continue;
        EXPECT_EQ((*offer)->info.version, c.offered);
        EXPECT_EQ((*offer)->info.current, "0.3.0");
        EXPECT_EQ((*offer)->info.notes, "Faster charts.");
        EXPECT_EQ((*offer)->package.url, "https://example.test/skyvane-aarch64");
        EXPECT_EQ((*offer)->package.signature, "c2lnMg==");
    }
}

// A newer version without this platform's package is an error naming the host and platform, but an
// older one is just nothing new.
TEST(UpdateFeed, ANewerVersionThisComputerCannotTakeIsAProblem) {
    const auto feed = read_update_feed(feed_text("0.4.0"));
    ASSERT_TRUE(feed);
    const auto missing = offer_from_feed(*feed, "0.3.0", "linux-riscv64", "example.test");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "example.test offers Skyvane 0.4.0, but no package for this kind of computer "
                               "(linux-riscv64).");
    // An older feed without our platform is simply nothing new.
    EXPECT_TRUE(offer_from_feed(*feed, "0.5.0", "linux-riscv64", "example.test"));

    // platforms[0] is linux-x86_64; a plain HTTP URL is refused, and the scheme is matched without
    // regard to case.
    auto plain = *feed;
    plain.platforms[0].second.url = "http://example.test/skyvane";
    const auto insecure = offer_from_feed(plain, "0.3.0", "linux-x86_64", "example.test");
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error(), "example.test offers Skyvane 0.4.0 from an address that is not HTTPS. It is not used.");
    plain.platforms[0].second.url = "HTTPS://example.test/skyvane";
    EXPECT_TRUE(offer_from_feed(plain, "0.3.0", "linux-x86_64", "example.test"));
}

// Only the linux- prefix is checked on every build; the full key only on x86_64.
TEST(UpdateFeed, ThisBuildHasAPlatformKey) {
#if defined(__x86_64__)
    EXPECT_EQ(this_platform_key(), "linux-x86_64");
#endif
    EXPECT_EQ(this_platform_key().substr(0, 6), "linux-");
}

// nullopt prints null; strings are escaped as in JSON, newline as \n and quotes as \".
TEST(UpdateInfo, WritesCompactJsonInOrder) {
    EXPECT_EQ(update_info_json(std::nullopt), "null");
    EXPECT_EQ(update_info_json(UpdateInfo{"0.4.0", "0.3.0", "Line one\n\"quoted\""}),
              R"({"version":"0.4.0","current":"0.3.0","notes":"Line one\n\"quoted\""})");
    EXPECT_EQ(update_info_json(UpdateInfo{"1.0.0", "0.3.0", ""}), R"({"version":"1.0.0","current":"0.3.0","notes":""})");
}

// add_piece keeps a running total and returns its whole percent of the declared size, rounded down
// and capped at 100, for every piece even when unchanged, or nothing when the size is unknown or
// zero. Example: declared 3, pieces of 1 give 33, 66 and 100.
TEST(UpdateProgress, WholePercentsRoundedDownAndCapped) {
    struct Case {
        std::optional<std::uint64_t> declared;
        std::vector<std::uint64_t> pieces;
        std::vector<std::optional<unsigned>> sent;
    };
    const std::optional<unsigned> none;
    // With UINT64_MAX declared, half of it times 100 would exceed 64 bits; the expected 49 and 99
    // are the rounded-down percents of about 49.99 and 99.99.
    const Case cases[] = {
        {1000, {400, 400, 200}, {40u, 80u, 100u}},
        {3, {1, 1, 1}, {33u, 66u, 100u}},
        {1000, {999, 1}, {99u, 100u}},
        {1000, {1, 1}, {0u, 0u}},
        {100, {60, 60, 60}, {60u, 100u, 100u}},  // more than announced never exceeds 100
        {std::nullopt, {400, 600}, {none, none}},
        {0, {400, 600}, {none, none}},
        {UINT64_MAX, {UINT64_MAX / 2, UINT64_MAX / 2}, {49u, 99u}},  // no overflow in the product
    };
    for (const Case& c : cases) {
        UpdateProgress progress;
        std::vector<std::optional<unsigned>> sent;
        for (const auto piece : c.pieces) sent.push_back(progress.add_piece(piece, c.declared));
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
}  // namespace skyvane
