// The log commands end to end: skyvane-probe with a manual clock against the simulated board.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/opener_fixture.hpp"
#include "support/probe_session.hpp"
#include "app/commands.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The table as the format describes it, written with the C library's own exact formatting.
std::string reference_csv(const Flight& flight, const FlightAnalysis& a) {
    // Indexed by the sample's state, so states are taken to lie in 0 to 5.
    static const char* labels[] = {"Safe", "Qualifying", "Armed", "Firing", "Locked out", "Fault"};
    // Formats with a precision chosen at run time, e.g. fixed(1.23456, 3) gives "1.235"; the test
    // sets the C numeric locale so the decimal point is a dot on both sides.
    auto fixed = [](double v, int decimals) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        return std::string(buf);
    };
    // An absent value leaves its field empty, so the commas still line up with the header.
    auto maybe = [&](std::optional<double> v, int decimals) { return v ? fixed(*v, decimals) : std::string(); };
    std::string out =
        "t_s,state,jumper,bx_mG,by_mG,bz_mG,field_mG,axial_fraction,axis_to_field_deg,spin_rev_s,bank_V,battery_V,"
        "match_V\r\n";
    for (std::size_t i = 0; i < flight.samples.size(); ++i) {
        const Sample& s = flight.samples[i];
        // One row per sample. The time comes from the analysis series at the same index, and the
        // jumper is written as 1 or 0.
        out += fixed(a.series.t_s[i], 3) + "," + labels[s.state] + "," + (s.jumper ? "1" : "0") + ",";
        // Invalid samples leave the three field components empty; otherwise each raw axis is
        // scaled by the same fixed factor.
        if (s.valid)
            out += fixed(s.bx * 0.244140625, 2) + "," + fixed(s.by * 0.244140625, 2) + "," +
                   fixed(s.bz * 0.244140625, 2) + ",";
        else
            out += ",,,";
        out += maybe(a.series.magnitude_mg[i], 2) + "," + maybe(a.series.axial[i], 4) + "," +
               maybe(a.series.angle_deg[i], 2) + "," + maybe(a.series.spin_rev_s[i], 3) + "," +
               fixed(a.series.bank_v[i], 3) + "," + fixed(a.series.battery_v[i], 1) + "," +
               fixed(a.series.match_v[i], 1) + "\r\n";
    }
    return out;
}

// Drops the last line, the command's reply, leaving the events that came before it.
std::vector<std::string> events_of(const std::vector<std::string>& lines) { return {lines.begin(), lines.end() - 1}; }

TEST(LogCommandsEndToEnd, DownloadListViewExportEraseAndOpenAgainstTheSimulatedBoard) {
    if (!find_command("connect")) GTEST_SKIP() << "connect is not in the command table yet";
    std::setlocale(LC_NUMERIC, "C");
    test::TempDir dir;
    test::RecordingOpener opener(dir.path() / "opener");
    const fs::path documents = dir.path() / "Documents";
    const fs::path out_csv = dir.path() / "OUT.csv";
    fs::create_directories(documents);
    // The path after --dialog is where export_csv writes, as its reply below confirms.
    test::ProbeSession probe(documents, {"--manual-clock", "--dialog", out_csv.string()});

    auto connected = probe.call(R"(connect {"port":"sim"})");
    // Replies start "ok N " with N counting calls from 1; rfind at position 0 tests just that
    // prefix.
    ASSERT_EQ(connected.back().rfind("ok 1 ", 0), 0u) << connected.back();

    // download: every progress event before the answer, 0 of N first, N of N last.
    const auto download = probe.call("download {}");
    ASSERT_EQ(download.back().rfind("ok 2 ", 0), 0u) << download.back();
    // substr(5) strips the five characters "ok 2 ". This holds only while the call number has one
    // digit, which is why the tenth reply is compared whole.
    const json summary = json::parse(download.back().substr(5));
    const std::uint64_t total = summary["records"];
    ASSERT_GT(total, 0u);
    const auto progress = events_of(download);
    // One starting event of 0 plus total/2048 rounded up: for 5000 records, 1 + 7047/2048 = 1 + 3
    // = 4 events.
    ASSERT_EQ(progress.size(), 1 + (total + 2047) / 2048);
    EXPECT_EQ(progress.front(),
              "event progress {\"step\":\"download\",\"done\":0,\"total\":" + std::to_string(total) + "}");
    EXPECT_EQ(progress.back(), "event progress {\"step\":\"download\",\"done\":" + std::to_string(total) +
                                   ",\"total\":" + std::to_string(total) + "}");
    const std::string file = summary["file"];
    // The name ends in a space and the first eight characters of the serial checked next.
    EXPECT_NE(file.find(" 51A0B0A2.zeplog"), std::string::npos) << file;
    EXPECT_EQ(summary["serial"], "51A0B0A2D00C0FFE");
    EXPECT_EQ(summary["flights"].size(), 2u);
    EXPECT_TRUE(summary["problem"].is_null());

    // logs: the new file with its flights.
    const auto logs = probe.call("logs {}");
    // No events: the listing is a single reply line.
    ASSERT_EQ(logs.size(), 1u);
    const json listed = json::parse(logs.back().substr(5));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], summary);

    // flight without and with a bearing; 400 is refused.
    const std::string file_arg = json(file).dump();
    const auto plain = probe.call("flight {\"file\":" + file_arg + ",\"index\":0}");
    ASSERT_EQ(plain.back().rfind("ok 4 ", 0), 0u) << plain.back().substr(0, 200);
    const json view = json::parse(plain.back().substr(5));
    EXPECT_EQ(view["file"], file);
    EXPECT_EQ(view["index"], 0);
    EXPECT_TRUE(view["analysis"]["bearing_deg"].is_null());
    EXPECT_TRUE(view["analysis"]["fired"].get<bool>());
    EXPECT_TRUE(view["analysis"]["fire"]["tilt_deg"].is_null());

    const auto bearing = probe.call("flight {\"file\":" + file_arg + ",\"index\":0,\"bearing\":20}");
    ASSERT_EQ(bearing.back().rfind("ok 5 ", 0), 0u) << bearing.back().substr(0, 200);
    const json with_bearing = json::parse(bearing.back().substr(5));
    EXPECT_EQ(with_bearing["analysis"]["bearing_deg"], 20.0);
    EXPECT_TRUE(with_bearing["analysis"]["fire"]["tilt_deg"].is_number());

    // A refused call still uses up its number, so the next reply is numbered 7.
    EXPECT_EQ(probe.call("flight {\"file\":" + file_arg + ",\"index\":0,\"bearing\":400}").back(),
              "err 6 \"A bearing is a number from 0 to 360 degrees.\"");

    // export_csv: the table at OUT.csv, byte for byte.
    const auto exported = probe.call("export_csv {\"file\":" + file_arg + ",\"index\":1}");
    EXPECT_EQ(exported.back(), "ok 7 " + json(out_csv.string()).dump());
    // The expected table is built independently by reading and decoding the saved file. The export
    // passed no bearing, hence nullopt.
    const auto log = read_log_file(logs_folder(documents) / file);
    ASSERT_TRUE(log.ok()) << log.error();
    const auto flights = decode_flights(*decode_record_text(log->records));
    ASSERT_EQ(flights.size(), 2u);
    const std::string table = test::read_file(out_csv);
    EXPECT_EQ(table, reference_csv(flights[1], analyse_flight(flights[1], std::nullopt)));
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");

    // erase: 64 progress reports, then null.
    const auto erased = probe.call("erase {}");
    EXPECT_EQ(erased.back(), "ok 8 null");
    const auto erase_events = events_of(erased);
    // Erase reports 1 to 64 of 64 with no starting 0 event, unlike download.
    ASSERT_EQ(erase_events.size(), 64u);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(erase_events[i],
                  "event progress {\"step\":\"erase\",\"done\":" + std::to_string(i + 1) + ",\"total\":64}");

    // download again: the board's log is empty now.
    const auto again = probe.call("download {}");
    // An empty board still gives the 0-of-0 event before the error reply.
    EXPECT_EQ(events_of(again),
              (std::vector<std::string>{"event progress {\"step\":\"download\",\"done\":0,\"total\":0}"}));
    EXPECT_EQ(again.back(),
              "err 9 \"The board's log is empty: nothing has been recorded since it was last erased. The board "
              "records while the ARM jumper is fitted.\"");

    // open_folder: the Logs folder handed to the desktop's opener.
    EXPECT_EQ(probe.call("open_folder {}").back(), "ok 10 null");
    // The opener received the folder path as its single argument line.
    EXPECT_EQ(opener.arguments(), logs_folder(documents).string() + "\n");
    EXPECT_EQ(probe.finish(), 0);

    // Only the one log (and no temporary file) in the library.
    std::vector<std::string> names;
    // Listing the raw folder rather than using list_library also catches files without the log
    // extension.
    for (const auto& entry : fs::directory_iterator(logs_folder(documents))) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{file});
}

}  // namespace
}  // namespace skyvane
