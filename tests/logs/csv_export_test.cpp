/*
 * Checks the CSV export of one flight. format_flight_csv turns a Flight's samples and a
 * FlightAnalysis's parallel series into a header plus one CRLF-ended row per sample.
 * proposed_csv_name gives the name offered in the save dialog, and export_csv_task and the
 * export_csv command link these to a log in the library, the host's save dialog and the disk. The
 * Table helper fills the series by hand so each cell's formatting can be pinned down. The Library
 * helper writes a real two-flight log so that a saved file can be compared with a table built
 * straight from its records.
 */
#include "logs/csv_export.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "logs/download.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_fixtures.hpp"
#include "app/log_commands.hpp"
#include "support/scripted_link.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

// Sets only state, jumper, valid and the three raw field counts; every other Sample member keeps
// its default.
Sample sample(std::uint8_t state, bool jumper, bool valid, std::int16_t bx, std::int16_t by, std::int16_t bz) {
    Sample s;
    s.state = state;
    s.jumper = jumper;
    s.valid = valid;
    s.bx = bx;
    s.by = by;
    s.bz = bz;
    return s;
}

// A flight with hand-set series, one entry per sample.
struct Table {
    Flight flight;
    FlightAnalysis analysis;

    // Pushes to flight.samples and to every series in one call, so index i of each series belongs
    // to sample i; format_flight_csv reads them in step, and skipping one push would leave a
    // series shorter than the samples.
    void add(const Sample& s, double t_s, std::optional<double> magnitude, std::optional<double> axial,
             std::optional<double> angle, std::optional<double> spin, double bank_v, double battery_v, double match_v) {
        flight.samples.push_back(s);
        auto& series = analysis.series;
        series.t_s.push_back(t_s);
        series.magnitude_mg.push_back(magnitude);
        series.axial.push_back(axial);
        series.angle_deg.push_back(angle);
        series.spin_rev_s.push_back(spin);
        series.bank_v.push_back(bank_v);
        series.battery_v.push_back(battery_v);
        series.match_v.push_back(match_v);
        series.state.push_back(s.state);
    }
};

// Thirteen column names joined by commas and closed with CRLF; 114 bytes, as
// NoSamplesGivesTheHeaderAlone checks.
constexpr const char* header =
    "t_s,state,jumper,bx_mG,by_mG,bz_mG,field_mG,axial_fraction,axis_to_field_deg,spin_rev_s,bank_V,battery_V,"
    "match_V\r\n";

// Rows keep the order they were added in (1.25 comes before 0.0) rather than being sorted by time.
// The state numbers 0 to 5 print as Safe, Qualifying, Armed, Firing, Locked out and Fault.
TEST(FlightCsv, RowsAsTheTableLaysThemOut) {
    Table t;
    // The bx, by and bz cells come from the raw counts, scaled so that 100 prints 24.41 and 400
    // prints 97.66. field_mG comes from the magnitude series instead (102.3456 prints 102.35). A
    // missing spin leaves only that cell empty.
    t.add(sample(2, true, true, 100, -50, 400), 1.25, 102.3456, 0.23856, 76.1987, std::nullopt, 12.345, 7.4, 0.0);
    // valid is false here, so every cell from bx_mG through spin_rev_s is blank, while bank,
    // battery and match still print.
    t.add(sample(0, true, false, 100, 100, 100), 0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0, 7.4,
          0.0);
    // The expected text fixes the rounding: 2.0005 gives 2.001, 15.625 gives 15.62, 12.25 gives
    // 12.2 and 0.05 gives 0.1. A tiny negative keeps its sign, as in -0.0000 and -0.000.
    t.add(sample(4, false, true, 64, -1, 0), 2.0005, 15.625, -0.00004, 90.0, -0.0004, 12.0, 12.25, 0.05);
    // Extreme counts: -32768 prints -8000.00 and 32767 prints 7999.76. field_mG is still 0.12,
    // from the magnitude series, which shows it is not recomputed from the counts.
    t.add(sample(5, true, true, -32768, 32767, 1), 1e6, 0.125, 1.0, 0.0, 2.5, 4294.967295, 25.5, 25.5);
    t.add(sample(1, true, true, 0, 0, 0), 0.0625, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    t.add(sample(3, true, true, 0, 0, 0), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(format_flight_csv(t.flight, t.analysis),
              std::string(header) +
                  "1.250,Armed,1,24.41,-12.21,97.66,102.35,0.2386,76.20,,12.345,7.4,0.0\r\n"
                  "0.000,Safe,1,,,,,,,,0.000,7.4,0.0\r\n"
                  "2.001,Locked out,0,15.62,-0.24,0.00,15.62,-0.0000,90.00,-0.000,12.000,12.2,0.1\r\n"
                  "1000000.000,Fault,1,-8000.00,7999.76,0.24,0.12,1.0000,0.00,2.500,4294.967,25.5,25.5\r\n"
                  "0.062,Qualifying,1,0.00,0.00,0.00,0.00,0.0000,0.00,0.000,0.000,0.0,0.0\r\n"
                  "0.000,Firing,1,0.00,0.00,0.00,0.00,0.0000,0.00,0.000,0.000,0.0,0.0\r\n");
}

// An empty flight with an empty analysis gives the header alone, and the exported csv_header
// constant is that same text.
TEST(FlightCsv, NoSamplesGivesTheHeaderAlone) {
    EXPECT_EQ(std::string(header).size(), 114u);
    EXPECT_EQ(csv_header, header);
    EXPECT_EQ(format_flight_csv(Flight{}, FlightAnalysis{}), header);
}

// Only kind 0 records become samples. Twelve commas per line means no cell holds a comma, and no
// bare LF appears inside a line. 201 lines means the header plus one row for each of the 200
// samples.
TEST(FlightCsv, EveryLineHasThirteenCellsAndEndsWithCrLf) {
    Flight flight;
    for (const auto& r : test::flight_records({1000, 200, 2}))
        if (r.kind() == 0) flight.samples.push_back(decode_sample(r));
    const std::string table = format_flight_csv(flight, analyse_flight(flight, std::nullopt));
    std::size_t lines = 0, start = 0;
    while (start < table.size()) {
        const auto end = table.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = table.substr(start, end - start);
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 12) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        start = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 201u);
}

// Only a lowercase ".zeplog" suffix is removed, and only once; any other case keeps the whole
// name. The zero-based index is shown plus one, so 9 becomes "flight 10", and spaces and brackets
// pass through unchanged.
TEST(FlightCsv, ProposedNames) {
    struct Case {
        const char* file;
        std::uint64_t index;
        const char* expected;
    };
    const Case cases[] = {
        {"x.zeplog", 2, "x flight 3.csv"},
        {"x.zeplog.zeplog", 0, "x flight 1.csv"},
        {"A.ZEPLOG", 0, "A.ZEPLOG flight 1.csv"},
        {"a.ZepLog", 4, "a.ZepLog flight 5.csv"},
        {"2024-05-01 123045 51A0B0A2 (2).zeplog", 9, "2024-05-01 123045 51A0B0A2 (2) flight 10.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(proposed_csv_name(c.file, c.index), c.expected) << c.file;
}

// A library with one log "x.zeplog" of two flights.
struct Library {
    test::TempDir dir;
    std::shared_ptr<Service> svc = make_service(dir.path(), std::nullopt);
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::vector<RawRecord> records;

    // Joins two fixture record runs into one record text so that decode_flights finds two flights,
    // then writes them as x.zeplog in the library's logs folder.
    Library() {
        records = test::flight_records({1000, 30, 2});
        const auto second = test::flight_records({9000, 12, 2});
        records.insert(records.end(), second.begin(), second.end());
        LogFile log{"tarnwick.skyvane.log", 1, "Skyvane 0.3.0", "2024-05-01T12:30:45Z", test::test_ident(),
                    std::string()};
        for (const auto& r : records) log.records += test::hex_record(r);
        test::write_file(logs_folder(dir.path()) / "x.zeplog", serialize_log_file(log));
    }
    // Rebuilds the expected table from the records in memory through decode_flights,
    // analyse_flight and format_flight_csv, with no calibration, which is the result the export
    // must match.
    std::string expected_table(std::size_t index) const {
        const auto flights = decode_flights(records);
        return format_flight_csv(flights[index], analyse_flight(flights[index], std::nullopt));
    }
};

// Flight index 1 is offered as "flight 2". The chosen folder does not exist yet, so the save must
// create it, and the reply carries the chosen path.
TEST(ExportCsv, AsksWhereAndSavesTheTable) {
    Library lib;
    const fs::path target = lib.dir.path() / "chosen" / "out.csv";
    lib.host->save_answer = target;
    const auto saved = export_csv_task(lib.host, *lib.svc, "x.zeplog", 1);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, std::optional<std::string>(target.string()));
    EXPECT_EQ(test::read_file(target), lib.expected_table(1));
    const auto dialogs = lib.host->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save the flight as a table");
    EXPECT_EQ(dialogs[0].proposed_name, "x flight 2.csv");
    EXPECT_EQ(dialogs[0].filter.name, "Comma-separated values");
    EXPECT_EQ(dialogs[0].filter.extensions, std::vector<std::string>{"csv"});
}

// The old file is 100000 bytes, longer than the table; an exact match shows the file is replaced,
// not overwritten in place, and the path is used as chosen with no extension added.
TEST(ExportCsv, ReplacesAnExistingFileWholeAndKeepsThePathAsChosen) {
    Library lib;
    const fs::path target = lib.dir.path() / "table";  // no extension is added
    test::write_file(target, std::string(100000, 'x'));
    lib.host->save_answer = target;
    const auto saved = export_csv_task(lib.host, *lib.svc, "x.zeplog", 0);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(**saved, target.string());
    EXPECT_EQ(test::read_file(target), lib.expected_table(0));
}

// With no save answer set, the dialog counts as cancelled. The result is still ok but holds no
// path, and the number of entries under the library folder stays the same.
TEST(ExportCsv, CancelWritesNothing) {
    Library lib;
    const auto before = std::distance(fs::recursive_directory_iterator(lib.dir.path()), {});
    const auto saved = export_csv_task(lib.host, *lib.svc, "x.zeplog", 0);
    ASSERT_TRUE(saved.ok());
    EXPECT_FALSE(saved->has_value());
    EXPECT_EQ(lib.host->dialogs().size(), 1u);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(lib.dir.path()), {}), before);
}

// Index 2 is past the two flights, and the largest u64 must fail the same way. A name with "../"
// or without the log extension is refused. Each case uses a fresh library, and none may open a
// dialog or write out.csv.
TEST(ExportCsv, FailuresBeforeTheDialogShowNone) {
    struct Case {
        const char* file;
        std::uint64_t index;
        const char* text;
    };
    const Case cases[] = {
        {"x.zeplog", 2, "That flight is not in this log."},
        {"x.zeplog", 18446744073709551615u, "That flight is not in this log."},
        {"../x.zeplog", 0, "That is not a log in the library."},
        {"x.txt", 0, "That is not a log in the library."},
    };
    for (const auto& c : cases) {
        Library lib;
        lib.host->save_answer = lib.dir.path() / "out.csv";
        const auto saved = export_csv_task(lib.host, *lib.svc, c.file, c.index);
        ASSERT_FALSE(saved.ok()) << c.file;
        EXPECT_EQ(saved.error(), c.text);
        EXPECT_TRUE(lib.host->dialogs().empty());
        EXPECT_FALSE(fs::exists(lib.dir.path() / "out.csv"));
    }
}

// The chosen folder is an existing regular file, so creating it fails. The error names that folder
// followed by the OS text.
TEST(ExportCsv, SaveFailureIsTheSaveText) {
    Library lib;
    test::write_file(lib.dir.path() / "file", "in the way");
    lib.host->save_answer = lib.dir.path() / "file" / "out.csv";
    const auto saved = export_csv_task(lib.host, *lib.svc, "x.zeplog", 0);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(),
              "Could not create " + (lib.dir.path() / "file").string() + ": Not a directory (os error 20)");
}

// prepare_export_csv checks the arguments once and returns a callable that reads the host's answer
// each time it runs. A cancel replies with the JSON text null, a save replies with the path as a
// JSON string with its quotes escaped, and a negative index is refused when the command is
// prepared.
TEST(ExportCsv, CommandRepliesWithThePathOrNull) {
    Library lib;
    const auto prepared = prepare_export_csv(nlohmann::json{{"file", "x.zeplog"}, {"index", 0}}, {lib.svc, lib.host});
    ASSERT_TRUE(prepared.ok());
    auto reply = (*prepared)();
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "null");
    lib.host->save_answer = lib.dir.path() / "a \"b\".csv";
    reply = (*prepared)();
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, "\"" + lib.dir.path().string() + "/a \\\"b\\\".csv\"");
    EXPECT_EQ(prepare_export_csv(nlohmann::json{{"file", "x.zeplog"}, {"index", -1}}, {lib.svc, lib.host}).error(),
              "invalid args `index` for command `export_csv`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace skyvane
