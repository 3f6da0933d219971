/*
 * Checks the command layer's argument readers, its name lookup and the line-based probe. Each
 * reader takes the parsed JSON arguments plus a command name and a key name. It returns either the
 * value or an error text that names both, so the tables here pin the exact wording the front end
 * receives. The dispatch tests build a Backend around a service whose documents folder does not
 * exist. They show that app_version answers through the call's callback with a JSON string, while
 * near-miss names find no entry. The probe test feeds several lines and reads back numbered ok and
 * err answers.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "support/test_support.hpp"

namespace skyvane {
namespace {

using nlohmann::json;

TEST(CommandArgs, UnsignedIndexKinds) {
    // Pairs an argument object with the expected result: the number as std::to_string renders it
    // when reading succeeds, or else the full error text, so one string comparison covers both
    // outcomes.
    struct Case {
        const char* args;
        const char* outcome;  // the value, or the rejection text
    };
    // The largest entry is 2^64-1, the top of u64. The values -1 and 1.0 are rejected even though
    // each is integral, so only non-negative JSON integers pass. A top-level array is treated like
    // an object that lacks the key.
    const Case cases[] = {
        {R"({"index":0})", "0"},
        {R"({"index":18446744073709551615})", "18446744073709551615"},
        {R"({"index":-1})", "invalid args `index` for command `flight`: invalid value: integer `-1`, expected u64"},
        {R"({"index":1.5})",
         "invalid args `index` for command `flight`: invalid type: floating point `1.5`, expected u64"},
        {R"({"index":1.0})",
         "invalid args `index` for command `flight`: invalid type: floating point `1.0`, expected u64"},
        {R"({"index":"1"})", "invalid args `index` for command `flight`: invalid type: string \"1\", expected u64"},
        {R"({"index":null})", "invalid args `index` for command `flight`: invalid type: null, expected u64"},
        {R"({})", "invalid args `index` for command `flight`: command flight missing required key index"},
        {R"([])", "invalid args `index` for command `flight`: command flight missing required key index"},
    };
    for (const auto& c : cases) {
        const auto r = read_uint_arg(json::parse(c.args), "flight", "index");
        // Folding success and failure into one string means a result of the wrong kind shows up as
        // a mismatch, with its text in the failure message.
        EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error(), c.outcome) << c.args;
    }
}

TEST(CommandArgs, BearingIsAnyNumberOrNothing) {
    // The reader returns a result holding an optional. A missing key and an explicit null both
    // succeed with no value, and the double dereference below first unwraps the result, then the
    // optional.
    auto bearing = [](const char* args) { return read_optional_number_arg(json::parse(args), "flight", "bearing"); };
    EXPECT_FALSE(bearing(R"({})")->has_value());
    EXPECT_FALSE(bearing(R"({"bearing":null})")->has_value());
    EXPECT_EQ(**bearing(R"({"bearing":90})"), 90.0);
    EXPECT_EQ(**bearing(R"({"bearing":-12.5})"), -12.5);
    EXPECT_EQ(bearing(R"({"bearing":"90"})").error(),
              "invalid args `bearing` for command `flight`: invalid type: string \"90\", expected f64");
}

TEST(CommandArgs, TextAndBoolean) {
    // Extra keys such as x are ignored. Numbers are not turned into text, and 1 is not accepted as
    // a boolean.
    EXPECT_EQ(*read_text_arg(json::parse(R"({"port":"sim","x":1})"), "connect", "port"), "sim");
    EXPECT_EQ(read_text_arg(json::parse(R"({})"), "connect", "port").error(),
              "invalid args `port` for command `connect`: command connect missing required key port");
    EXPECT_EQ(read_text_arg(json::parse(R"({"port":5})"), "connect", "port").error(),
              "invalid args `port` for command `connect`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(*read_bool_arg(json::parse(R"({"ask":true})"), "published", "ask"));
    EXPECT_EQ(read_bool_arg(json::parse(R"({"ask":1})"), "published", "ask").error(),
              "invalid args `ask` for command `published`: invalid type: integer `1`, expected a boolean");
}

TEST(CommandDispatch, AppVersionAnsweredInPlaceAndNamesMatchExactly) {
    // The documents path points nowhere and the other two members are null, yet app_version still
    // answers, so it needs none of them.
    Backend backend{make_service("/nonexistent", std::nullopt), nullptr, nullptr};
    std::string answer;
    bool resolved = false;
    // The callback receives the answer already serialized as JSON, hence the quoted version string
    // below.
    CommandCall call{"app_version", json::parse(R"({"any":1})"), [&](bool ok, std::string v) {
                         resolved = ok;
                         answer = v;
                     }};
    // The callback has already run by the time dispatch returns, so the flags can be checked with
    // no waiting.
    EXPECT_TRUE(command_dispatch(backend, call));
    EXPECT_TRUE(resolved);
    EXPECT_EQ(answer, "\"0.3.0\"");

    // A case change, a trailing space, an empty name and a prefix all miss, so lookup is exact.
    // Both dispatch and find_command report the miss.
    for (const char* name : {"App_version", "app_version ", "", "app"}) {
        CommandCall other{name, json::object(), [](bool, std::string) {}};
        EXPECT_FALSE(command_dispatch(backend, other)) << name;
        EXPECT_EQ(find_command(name), nullptr);
    }
    EXPECT_EQ(command_not_found_text("App_version"), "Command App_version not found");
}

TEST(ServiceState, BuiltWithLabelAndFirmwareSite) {
    auto svc = make_service("/docs", std::string("RWQkey"));
    EXPECT_EQ(svc->product_label, "Skyvane 0.3.0");
    ASSERT_TRUE(svc->firmware_site.has_value());
    EXPECT_EQ(svc->firmware_site->public_key, "RWQkey");
    EXPECT_TRUE(svc->firmware_site->list_url.starts_with("https://"));
    EXPECT_TRUE(svc->firmware_site->list_url.ends_with("/zep/firmware.json"));
    EXPECT_EQ(make_service("/docs", std::nullopt)->firmware_site->public_key, "");
}

TEST(Probe, AnswersInLineOrderWithLineNumbers) {
    test::TempDir docs;
    const auto out = test::run_probe(docs.path(), "app_version\nApp_version\n\n# note\napp_version {\"x\":[1]}\n");
    EXPECT_EQ(out, "ok 1 \"0.3.0\"\nerr 2 \"Command App_version not found\"\nok 5 \"0.3.0\"\n");
}

}  // namespace
}  // namespace skyvane
