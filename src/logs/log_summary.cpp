/*
 * Turns a read log into the page's summary. The header fields are copied, the records text is
 * decoded, and the decoded records are split into flights, each outlined for its sample count,
 * duration and whether it fired. The write_ functions emit summaries as JSON objects into a given
 * writer, and the serialize_ functions wrap them in a writer of their own.
 */
#include "logs/log_summary.hpp"

#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "board/protocol.hpp"

namespace skyvane {
namespace {

std::string outcome_text(bool fired, std::optional<BoardState> ended_in) {
    // Firing takes precedence; a flight with no end state had no samples.
    if (fired) return "Fired";
    if (!ended_in) return "No samples";
    return "Did not fire (" + std::string(board_state_label(*ended_in)) + ")";
}

}  // namespace

LogSummary summarise_log(std::string_view file_name, const LogFile& log) {
    std::vector<RawRecord> records;
    // The log's own records text is decoded into a vector used only once.
    return summarise_log(file_name, log, log.records, records);
}

LogSummary summarise_log(std::string_view file_name, const LogFile& log, std::string_view records_text,
                         std::vector<RawRecord>& records) {
    LogSummary summary;
    summary.file = std::string(file_name);
    // Header fields are set before decoding, so a log whose records fail still shows its time,
    // serial and firmware.
    summary.downloaded = log.downloaded;
    summary.serial = log.board.serial;
    summary.firmware = version_text(log.board.firmware.version);

    if (auto decoded = decode_record_text(records_text, records); !decoded) {
        summary.problem = std::move(decoded).take_error();
        return summary;
    }
    // On success this counts 32-digit pieces: 64 characters give 2 records.
    summary.records = records.size();
    const std::vector<Flight> flights = decode_flights(records);
    summary.flights.reserve(flights.size());
    for (std::size_t index = 0; index < flights.size(); ++index) {
        // Of a flight's analysis the list shows four values: those alone are worked out.
        const FlightOutline outline = outline_flight(flights[index]);
        // `index` is the flight's position among decode_flights' results.
        summary.flights.push_back(FlightSummary{index, outline.samples, outline.duration_s, outline.fired,
                                                outcome_text(outline.fired, outline.ended_in)});
    }
    return summary;
}

void write_flight_summary(JsonWriter& out, const FlightSummary& flight) {
    out.begin_object()
        .member("index", flight.index)
        .member("samples", flight.samples)
        .member("duration_s", flight.duration_s)
        .member("fired", flight.fired)
        .member("outcome", flight.outcome)
        .end_object();
}

void write_log_summary(JsonWriter& out, const LogSummary& summary) {
    out.begin_object()
        .member("file", summary.file)
        .member("downloaded", summary.downloaded)
        .member("serial", summary.serial)
        .member("firmware", summary.firmware)
        .member("records", summary.records)
        .key("flights")
        .begin_array();
    for (const FlightSummary& flight : summary.flights) write_flight_summary(out, flight);
    out.end_array().member("problem", summary.problem).end_object();
}

std::string serialize_flight_summary(const FlightSummary& flight) {
    JsonWriter out(128);
    write_flight_summary(out, flight);
    return out.take();
}

std::string serialize_log_summary(const LogSummary& summary) {
    // Starting room of 256 bytes plus 96 per flight.
    JsonWriter out(256 + 96 * summary.flights.size());
    write_log_summary(out, summary);
    return out.take();
}

}  // namespace skyvane
