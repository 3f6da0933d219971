/*
 * Drives the flight view from saved log files to its JSON text reply. The Library fixture writes
 * ZEP log files into a temporary folder, and each test then asks flight_task for one flight by
 * file name, index and optional bearing. The tests check the reply's leading members and key
 * order, and that a very long flight's reply is built in one buffer of its final size. They also
 * check that bearing validation comes before file lookup, the error texts for bad indices and
 * files, and that prepare_flight rejects bad arguments before it returns a body.
 */
#include "logs/flight_view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "logs/download.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_fixtures.hpp"
#include "app/log_commands.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

using nlohmann::json;

// A library holding "two.zeplog" (two flights) and "none.zeplog" (erased records only).
struct Library {
    test::TempDir dir;
    // flight_task searches the service's documents_dir, and save writes under logs_folder of the
    // same temporary path, so saved files are visible to it.
    std::shared_ptr<Service> svc = make_service(dir.path(), std::nullopt);
    std::vector<RawRecord> records;

    Library() {
        // The raw records of both flights are kept so a test can decode them itself and compare
        // the result with the reply.
        records = test::flight_records({1000, 60, 2});
        const auto second = test::flight_records({9000, 25, 1});
        records.insert(records.end(), second.begin(), second.end());
        save("two.zeplog", records);
        RawRecord erased;
        // An all-0xFF record counts as erased, and erased records form no flight, so index 0 of
        // none.zeplog is already out of range.
        erased.bytes.fill(0xFF);
        save("none.zeplog", {erased, erased});
    }
    void save(const std::string& name, const std::vector<RawRecord>& content) {
        // Every saved file carries the same download time, which the reply echoes as "downloaded".
        LogFile log{"tarnwick.skyvane.log", 1, "Skyvane 0.3.0", "2024-05-01T12:30:45Z", test::test_ident(), {}};
        for (const auto& r : content) log.records += test::hex_record(r);
        test::write_file(logs_folder(dir.path()) / name, serialize_log_file(log));
    }
    Result<std::string> flight(const std::string& file, std::uint64_t index, std::optional<double> bearing) {
        return flight_task(svc->documents_dir, file, index, bearing);
    }
};

TEST(FlightView, ReplyEchoesTheArgumentsAndCarriesTheWholeAnalysis) {
    Library lib;
    const auto reply = lib.flight("two.zeplog", 1, std::nullopt);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // rfind at position 0 returning 0 is a starts-with check, so these members must open the reply
    // verbatim and in this order.
    EXPECT_EQ(reply->rfind("{\"file\":\"two.zeplog\",\"index\":1,\"downloaded\":\"2024-05-01T12:30:45Z\","
                           "\"serial\":\"51A0B0A2D00C0FFE\",\"analysis\":{\"analysis_version\":2,",
                           0),
              0u)
        << reply->substr(0, 300);

    const json view = json::parse(*reply);
    std::vector<std::string> members;
    for (const auto& [key, value] : view["analysis"].items()) members.push_back(key);
    // nlohmann's object keeps keys sorted, so the order is checked on the text itself.
    std::size_t at = 0;
    for (const char* key : {"analysis_version", "samples", "damaged", "duration_s", "firmware", "bias_mg", "threshold",
                            "hold_ms", "fired", "ended_in", "events", "pad", "fire", "spin", "battery_min_v",
                            "bank_max_v", "bearing_deg", "series"}) {
        // Each search starts where the previous key was found, so finding every key proves the
        // keys appear in this order.
        const auto found = reply->find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // With 18 names listed and 18 members present, the analysis has no extra members.
    EXPECT_EQ(members.size(), 18u);

    const auto flights = decode_flights(lib.records);
    // Index 1 is the second flight; its analysis is computed directly from the same records, with
    // no bearing, as the reference.
    const FlightAnalysis expected = analyse_flight(flights[1], std::nullopt);
    const json& analysis = view["analysis"];
    EXPECT_EQ(analysis["samples"], expected.samples);
    EXPECT_EQ(analysis["firmware"], "0.3.0");
    EXPECT_EQ(analysis["series"]["t_s"].size(), expected.series.t_s.size());
    EXPECT_TRUE(analysis["bearing_deg"].is_null());
    EXPECT_EQ(analysis["ended_in"], "lockout");
    EXPECT_EQ(analysis["events"][0]["state"], "qualify");
}

TEST(FlightView, ALongFlightsReplyIsWrittenIntoOneBufferOfItsFinalSize) {
    Library lib;
    // The flight has 100003 samples, which pushes the reply text past 8 MB.
    lib.save("long.zeplog", test::flight_records({1000, 100003, 2}));
    const auto reply = lib.flight("long.zeplog", 0, 30.0);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // Measured before it was written: the buffer was never grown (which would have left it up
    // to twice its text), and it holds the whole analysis.
    EXPECT_GT(reply->size(), 8'000'000u);
    EXPECT_LT(reply->capacity() - reply->size(), 64u * 1024) << reply->capacity() << " for " << reply->size();
    const json view = json::parse(*reply);
    EXPECT_EQ(view["analysis"]["series"]["t_s"].size(), 100003u);
    EXPECT_EQ(view["analysis"]["samples"], 100003);
}

TEST(FlightView, BearingIsCheckedFirst) {
    struct Case {
        double bearing;
        bool accepted;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Both ends of 0 to 360 are accepted, and -0.0 compares equal to 0; infinity and NaN are
    // refused, since NaN fails every comparison.
    const Case cases[] = {
        {0.0, true},    {-0.0, true},  {360.0, true},  {45.0, true}, {359.999, true},
        {360.5, false}, {-0.1, false}, {400.0, false}, {inf, false}, {std::nan(""), false},
    };
    for (const auto& c : cases) {
        // A fresh library is used for each case, so one case cannot leave files behind for the
        // next.
        Library lib;
        const auto reply = lib.flight("two.zeplog", 0, c.bearing);
        EXPECT_EQ(reply.ok(), c.accepted) << c.bearing;
        if (!c.accepted) {
            EXPECT_EQ(reply.error(), "A bearing is a number from 0 to 360 degrees.");
        }
        // A bad bearing is reported even when the file is also wrong.
        const auto both = lib.flight("not there.txt", 0, c.bearing);
        ASSERT_FALSE(both.ok());
        EXPECT_EQ(both.error(),
                  c.accepted ? "That is not a log in the library." : "A bearing is a number from 0 to 360 degrees.");
    }
}

TEST(FlightView, BearingReachesTheAnalysis) {
    Library lib;
    EXPECT_TRUE(json::parse(*lib.flight("two.zeplog", 0, std::nullopt))["analysis"]["bearing_deg"].is_null());
    const auto with = lib.flight("two.zeplog", 0, 45.0);
    ASSERT_TRUE(with.ok());
    // The value is written with a decimal point even though 45.0 is whole, and the trailing comma
    // shows a member follows it.
    EXPECT_NE(with->find("\"bearing_deg\":45.0,"), std::string::npos);
}

TEST(FlightView, FlightIndexAndLibraryFailures) {
    Library lib;
    test::write_file(logs_folder(lib.dir.path()) / "bad.zeplog", "not json");
    struct Case {
        const char* file;
        std::uint64_t index;
        const char* text;  // nullptr: answered
    };
    // two.zeplog holds flights 0 and 1, so index 2 is out of range. A name with a directory part
    // is refused with the library message. The missing and malformed files are checked below by
    // prefix only.
    const Case cases[] = {
        {"two.zeplog", 1, nullptr},
        {"two.zeplog", 2, "That flight is not in this log."},
        {"none.zeplog", 0, "That flight is not in this log."},
        {"missing.zeplog", 0, nullptr},
        {"bad.zeplog", 0, nullptr},
        {"a/b.zeplog", 0, "That is not a log in the library."},
    };
    for (const auto& c : cases) {
        const auto reply = lib.flight(c.file, c.index, std::nullopt);
        if (c.text) {
            ASSERT_FALSE(reply.ok()) << c.file;
            EXPECT_EQ(reply.error(), c.text) << c.file;
        } else if (std::string(c.file) == "missing.zeplog") {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(
                reply.error().rfind("Could not read " + (logs_folder(lib.dir.path()) / c.file).string() + ": ", 0), 0u)
                << reply.error();
        } else if (std::string(c.file) == "bad.zeplog") {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().rfind("This is not a ZEP log file: ", 0), 0u) << reply.error();
        } else {
            EXPECT_TRUE(reply.ok()) << c.file;
        }
    }
}

TEST(FlightView, CommandReadsItsArgumentsBeforeTheBodyRuns) {
    Library lib;
    const CommandEnv env{lib.svc, nullptr};
    // The integer 90 is accepted as the f64 bearing and comes back in the reply as 90.0.
    auto body = prepare_flight(json{{"file", "two.zeplog"}, {"index", 0}, {"bearing", 90}}, env);
    ASSERT_TRUE(body.ok());
    const auto reply = (*body)();
    ASSERT_TRUE(reply.ok());
    EXPECT_NE(reply->find("\"bearing_deg\":90.0,"), std::string::npos);
    // These errors come from prepare_flight itself, so no body is returned for a wrong index type,
    // a string bearing or a missing file key.
    EXPECT_EQ(prepare_flight(json{{"file", "two.zeplog"}, {"index", 1.5}}, env).error(),
              "invalid args `index` for command `flight`: invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(prepare_flight(json{{"file", "two.zeplog"}, {"index", 0}, {"bearing", "90"}}, env).error(),
              "invalid args `bearing` for command `flight`: invalid type: string \"90\", expected f64");
    EXPECT_EQ(prepare_flight(json{{"index", 0}}, env).error(),
              "invalid args `file` for command `flight`: command flight missing required key file");
}

}  // namespace
}  // namespace skyvane
