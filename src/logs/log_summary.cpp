#include "logs/log_summary.hpp"

#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "board/protocol.hpp"

namespace skyvane {
namespace {

std::string outcome_text(bool fired, std::optional<BoardState> ended_in) {
    if (fired) return "Fired";
    if (!ended_in) return "No samples";
    return "Did not fire (" + std::string(board_state_label(*ended_in)) + ")";
}

}  // namespace

LogSummary summarise_log(std::string_view file_name, const LogFile& log) {
    LogSummary summary;
    summary.file = std::string(file_name);
    summary.downloaded = log.downloaded;
    summary.serial = log.board.serial;
    summary.firmware = version_text(log.board.firmware.version);

    Result<std::vector<RawRecord>> records = decode_record_text(log.records);
    if (!records) {
        summary.problem = records.error();
        return summary;
    }
    summary.records = records->size();
    const std::vector<Flight> flights = decode_flights(records.value());
    records = std::vector<RawRecord>{};
    summary.flights.reserve(flights.size());
    for (std::size_t index = 0; index < flights.size(); ++index) {
        // One analysis alive at a time; only four of its values are kept.
        const FlightAnalysis analysis = analyse_flight(flights[index], std::nullopt);
        summary.flights.push_back(FlightSummary{index, analysis.samples, analysis.duration_s, analysis.fired,
                                                outcome_text(analysis.fired, analysis.ended_in)});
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
    JsonWriter out(256 + 96 * summary.flights.size());
    write_log_summary(out, summary);
    return out.take();
}

}  // namespace skyvane
