// Fuzz target: saved log files and what is made of them. The first byte picks what the input is:
//   '{', '[' or any byte whose value is 0 modulo 3: a whole log file, read, checked and summarised;
//   1 modulo 3: a records text (the rest of the input), decoded, cut into flights and analysed;
//   2 modulo 3: raw 16-byte records (the rest), most with a correct check byte so that the
//              splitting and the analysis see many flights.
// Every flight is analysed and written as JSON, with and without a bearing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "logs/log_file.hpp"
#include "logs/log_summary.hpp"
#include "core/json_writer.hpp"

namespace {

using namespace skyvane;

void analyse_all(const std::vector<RawRecord>& records, std::optional<double> bearing) {
    const std::vector<Flight> flights = decode_flights(records);
    for (const Flight& flight : flights) {
        const FlightAnalysis a = analyse_flight(flight, bearing);
        if (a.samples != flight.samples.size() || a.series.t_s.size() != flight.samples.size() ||
            a.series.spin_rev_s.size() != flight.samples.size())
            __builtin_trap();
        JsonWriter out;
        out.begin_object().key("events").begin_array();
        for (const auto& e : a.events) write_flight_event(out, e);
        out.end_array();
        write_pad_member(out, a.pad);
        write_fire_member(out, a.fire);
        write_spin_member(out, a.spin);
        write_series_member(out, a.series);
        out.end_object();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t mode = data[0] % 3;
    // A bearing from 0 to 360 taken from the input, or none.
    std::optional<double> bearing;
    if (size > 1 && data[1] < 200) bearing = data[1] * 1.8;

    if (data[0] == '{' || data[0] == '[' || mode == 0) {
        const Result<LogFile> log = parse_log_file(input);
        if (!log) return 0;
        const LogSummary summary = summarise_log("fuzz.zeplog", *log);
        (void)serialize_log_summary(summary);
        const Result<std::vector<RawRecord>> records = decode_record_text(log->records);
        if (records) analyse_all(*records, bearing);
        return 0;
    }
    if (mode == 1) {
        const Result<std::vector<RawRecord>> records = decode_record_text(input.substr(1));
        if (records) analyse_all(*records, bearing);
        return 0;
    }
    std::vector<RawRecord> records((size - 1) / 16);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::memcpy(records[i].bytes.data(), data + 1 + 16 * i, 16);
        // Keep a wrong check byte only when the record asks for one (lowest bit of byte 15 set
        // and the next one clear), so most records are taken.
        if ((records[i].bytes[15] & 0x03) != 0x01) records[i].bytes[15] = crc8(records[i].bytes.data(), 15);
    }
    analyse_all(records, bearing);
    return 0;
}
