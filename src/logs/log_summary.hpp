#pragma once
// The page's short view of a saved log and of each flight in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/log_file.hpp"
#include "core/json_writer.hpp"

namespace skyvane {

struct FlightSummary {
    std::uint64_t index = 0;  // position in the log, from 0
    std::uint64_t samples = 0;
    double duration_s = 0.0;
    bool fired = false;
    std::string outcome;      // "Fired", "No samples", "Did not fire (Locked out)", ...
};

struct LogSummary {
    std::string file;        // the file name in the Logs folder
    std::string downloaded;
    std::string serial;
    std::string firmware;    // the board's firmware version when the log was downloaded, "0.3.0"
    std::uint64_t records = 0;
    std::vector<FlightSummary> flights;
    std::optional<std::string> problem;  // why the records could not be decoded
};

// Summarises a log that has been read. Never fails: a records text that does not decode is
// named in `problem`, with no records and no flights.
LogSummary summarise_log(std::string_view file_name, const LogFile& log);
// The same with the records text given apart from the log (whose own `records` is not used) and
// decoded into `records`, which keeps the room it had (the library's listing summarises log after
// log; see LogReading).
LogSummary summarise_log(std::string_view file_name, const LogFile& log, std::string_view records_text,
                         std::vector<RawRecord>& records);

// Compact JSON, members in declaration order.
std::string serialize_log_summary(const LogSummary& summary);
std::string serialize_flight_summary(const FlightSummary& flight);
void write_log_summary(JsonWriter& out, const LogSummary& summary);
void write_flight_summary(JsonWriter& out, const FlightSummary& flight);

}  // namespace skyvane
