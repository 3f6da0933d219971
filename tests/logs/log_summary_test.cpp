/*
 * Tests summarise_log, which turns a stored LogFile into a LogSummary of record count, per-flight
 * sample counts, durations and outcomes plus any decoding problem, and the JSON that
 * serialize_log_summary and serialize_flight_summary make of it. Logs are built from the hand-made
 * records of log_records.hpp, turned into hex text by log_of.
 */
#include "logs/log_summary.hpp"

#include <gtest/gtest.h>

#include "logs/log_records.hpp"

namespace skyvane {
namespace {

using test::header_record;
using test::sample_at;

// The stored firmware is 3.1.4 while header_record writes 0.3.0, so a test can tell which one the
// summary reports.
LogFile log_of(std::vector<RawRecord> records) {
    LogFile log;
    log.format = "tarnwick.skyvane.log";
    log.version = 1;
    log.generator = "Skyvane 0.3.0";
    log.downloaded = "2024-05-01T12:30:45Z";
    log.board = Ident{Firmware{"B", Version{3, 1, 4}, 2}, "51A0B0A2D00C0FFE"};
    log.records = test::hex_text(records);
    return log;
}

TEST(SummariseLog, EmptyRecords) {
    const LogSummary s = summarise_log("a.zeplog", log_of({}));
    EXPECT_EQ(serialize_log_summary(s),
              R"({"file":"a.zeplog","downloaded":"2024-05-01T12:30:45Z","serial":"51A0B0A2D00C0FFE",)"
              R"("firmware":"3.1.4","records":0,"flights":[],"problem":null})");
}

TEST(SummariseLog, RecordsThatDoNotDecode) {
    LogFile log = log_of({});
    // 31 hex digits are one short of a 32-character record, which is reported as cut short with no
    // records counted.
    log.records = std::string(31, 'a');
    LogSummary s = summarise_log("b.zeplog", log);
    EXPECT_EQ(serialize_log_summary(s),
              R"({"file":"b.zeplog","downloaded":"2024-05-01T12:30:45Z","serial":"51A0B0A2D00C0FFE",)"
              R"("firmware":"3.1.4","records":0,"flights":[],"problem":"The log file's records are cut short."})");
    // The 32nd character is not a hex digit, so the first record is damaged; nothing is counted
    // even though a good record follows, yet the identity fields are still filled from the file.
    log.records = std::string(31, 'a') + "g" + test::hex_text(std::vector<RawRecord>{sample_at(1)});
    s = summarise_log("b.zeplog", log);
    EXPECT_EQ(s.problem, "The log file's records are damaged.");
    EXPECT_EQ(s.records, 0u);
    EXPECT_TRUE(s.flights.empty());
    EXPECT_EQ(s.serial, "51A0B0A2D00C0FFE");
}

TEST(SummariseLog, ErasedRecordsAreCountedButMakeNoFlights) {
    const LogSummary s = summarise_log("c.zeplog", log_of(std::vector<RawRecord>(5, test::erased_record())));
    EXPECT_EQ(s.records, 5u);
    EXPECT_TRUE(s.flights.empty());
    EXPECT_FALSE(s.problem);
}

TEST(SummariseLog, OutcomesOfFlights) {
    // Each header starts a new flight; the record with a bad check is counted among the 13 records
    // but adds no sample to the last flight.
    const LogSummary s = summarise_log(
        "d.zeplog",
        log_of({
            // 0: a header alone
            header_record(0),
            // 1: fired
            header_record(100), sample_at(100, 1), sample_at(600, 2), sample_at(7268, 3), sample_at(7300, 4),
            sample_at(8000, 0, false),
            // 2: ended locked out without firing
            header_record(9000), sample_at(9000, 1), sample_at(9500, 4), sample_at(9600, 0, false),
            // 3: the jumper never fitted: one sample, no state with the jumper
            sample_at(9700, 0, false),
            test::with_bad_check(sample_at(9800)),
        }));
    ASSERT_EQ(s.flights.size(), 4u);
    EXPECT_EQ(s.records, 13u);
    EXPECT_EQ(serialize_flight_summary(s.flights[0]),
              R"({"index":0,"samples":0,"duration_s":0.0,"fired":false,"outcome":"No samples"})");
    // The duration runs from the first sample to the last: (8000 - 100) ms gives 7.9 s, and flight
    // 2's (9600 - 9000) ms gives 0.6 s.
    EXPECT_EQ(serialize_flight_summary(s.flights[1]),
              R"({"index":1,"samples":5,"duration_s":7.9,"fired":true,"outcome":"Fired"})");
    EXPECT_EQ(serialize_flight_summary(s.flights[2]),
              R"j({"index":2,"samples":3,"duration_s":0.6,"fired":false,"outcome":"Did not fire (Locked out)"})j");
    EXPECT_EQ(serialize_flight_summary(s.flights[3]),
              R"({"index":3,"samples":1,"duration_s":0.0,"fired":false,"outcome":"No samples"})");
}

TEST(SummariseLog, OutcomeNamesEveryStateByItsLabel) {
    // Indexed by state number, 0 to 5.
    const char* labels[] = {"Safe", "Qualifying", "Armed", "Firing", "Locked out", "Fault"};
    for (std::uint8_t state = 0; state < 6; ++state) {
        if (state == 3) continue;  // a Firing sample means the flight fired
        // No header here; the last state seen with the jumper fitted is `state`, then the jumper
        // comes out, and the outcome names that state.
        const LogSummary s = summarise_log("e.zeplog", log_of({sample_at(0, 1), sample_at(10, state), sample_at(20, 0, false)}));
        ASSERT_EQ(s.flights.size(), 1u);
        EXPECT_EQ(s.flights[0].outcome, std::string("Did not fire (") + labels[state] + ")");
    }
    // A single Firing sample, with neither a header nor the jumper removed, is enough for "Fired".
    EXPECT_EQ(summarise_log("e.zeplog", log_of({sample_at(0, 3)})).flights[0].outcome, "Fired");
}

TEST(SummariseLog, FirmwareComesFromTheStoredIdentityNotTheHeaders) {
    const LogSummary s = summarise_log("f.zeplog", log_of({header_record(0, 0, 3, 0), sample_at(1)}));
    EXPECT_EQ(s.firmware, "3.1.4");
}

TEST(SummaryJson, FlightExampleAndEscapes) {
    // The duration is written as given (7.168), and a whole number keeps one decimal, as "0.0".
    EXPECT_EQ(serialize_flight_summary(FlightSummary{0, 513, 7.168, true, "Fired"}),
              R"({"index":0,"samples":513,"duration_s":7.168,"fired":true,"outcome":"Fired"})");
    LogSummary s;
    s.file = "a \"quoted\" name.zeplog";
    s.records = 2;
    s.flights = {FlightSummary{0, 1, 0.0, false, "No samples"}, FlightSummary{1, 2, 1.5, true, "Fired"}};
    s.problem = "x";
    // Unset text fields come out as empty strings, quotes in the file name are escaped, and a set
    // problem is written as a string where an absent one is null.
    EXPECT_EQ(serialize_log_summary(s),
              R"({"file":"a \"quoted\" name.zeplog","downloaded":"","serial":"","firmware":"","records":2,"flights":[)"
              R"({"index":0,"samples":1,"duration_s":0.0,"fired":false,"outcome":"No samples"},)"
              R"({"index":1,"samples":2,"duration_s":1.5,"fired":true,"outcome":"Fired"}],"problem":"x"})");
}

}  // namespace
}  // namespace skyvane
