/*
 * Opens one flight of a library log, analyses it and writes the FlightView reply as JSON.
 * flight_task checks the bearing, open_flight reads, decodes and picks the flight, analyse_flight
 * works it out, and flight_view_json writes the reply. Memory is let go in steps: the file's text
 * before the flights are cut, the flight once analysed, and each series column once written.
 */
#include "logs/flight_view.hpp"

#include <cmath>
#include <utility>

#include "board/protocol.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "core/big_buffers.hpp"
#include "core/json_writer.hpp"

namespace skyvane {

Result<OpenedFlight> open_flight(const std::filesystem::path& documents_dir, const std::string& file,
                                 std::uint64_t index) {
    // These live outside the block so that the decoded records die at its closing brace, leaving
    // only the flights and the log's details.
    std::vector<Flight> flights;
    LogReading reading;
    {
        if (auto opened = open_library_log(documents_dir, file, reading); !opened) return fail(std::move(opened).take_error());
        auto records = decode_record_text(reading.records);
        if (!records) return fail(std::move(records).take_error());
        // The file's bytes go before the flights are cut from the records.
        std::string().swap(reading.text);
        std::string().swap(reading.unescaped);
        flights = decode_flights(*records);
    }
    // With five flights, index 5 or more is refused.
    if (index >= flights.size()) return fail(flight_not_in_log_text);
    // Only the log's download time, the board serial and the chosen flight are kept.
    return OpenedFlight{std::move(reading.log.downloaded), std::move(reading.log.board.serial), std::move(flights[index])};
}

// NaN and infinities fail isfinite; 0 and 360 both pass.
bool bearing_in_range(double bearing) { return std::isfinite(bearing) && bearing >= 0.0 && bearing <= 360.0; }

namespace {

// The analysis object around the members its own writers produce.
void write_analysis(JsonWriter& out, FlightAnalysis& a, const SeriesJson& series) {
    out.begin_object()
        .member("analysis_version", a.analysis_version)
        .member("samples", a.samples)
        .member("damaged", a.damaged)
        .member("duration_s", a.duration_s)
        .member("firmware", a.firmware)
        .member("bias_mg", a.bias_mg);
    out.member("threshold", a.threshold).member("hold_ms", a.hold_ms).member("fired", a.fired).key("ended_in");
    if (a.ended_in)
        serialize_board_state(out, *a.ended_in);
    else
        out.null();
    out.key("events").begin_array();
    for (const FlightEvent& event : a.events) write_flight_event(out, event);
    out.end_array();
    write_pad_member(out, a.pad);
    write_fire_member(out, a.fire);
    write_spin_member(out, a.spin);
    out.member("battery_min_v", a.battery_min_v)
        .member("bank_max_v", a.bank_max_v)
        .member("bearing_deg", a.bearing_deg);
    // The series is moved in so that its columns are let go as they are written; it must be the
    // series SeriesJson measured.
    series.write(out, std::move(a.series));
    out.end_object();
}

// Room for the reply without its series, by its parts' longest escaped forms.
std::size_t head_room(const std::string& file, const std::string& downloaded, const std::string& serial,
                      const FlightAnalysis& analysis) {
    std::size_t room = 2048 + 6 * (file.size() + downloaded.size() + serial.size());
    // Each event adds 128 for its fixed part and six per text byte.
    for (const FlightEvent& event : analysis.events) room += 128 + 6 * event.text.size();
    return room;
}

}  // namespace

std::string flight_view_json(const std::string& file, std::uint64_t index, const std::string& downloaded,
                             const std::string& serial, FlightAnalysis&& analysis) {
    // The series measured first: the reply's text is then allocated once, at its final size.
    const SeriesJson series(analysis.series);
    JsonWriter out;
    // Reserving the whole reply at once means the text is never copied as it grows.
    reserve_big(out.buffer(), head_room(file, downloaded, serial, analysis) + series.size());
    out.begin_object()
        .member("file", file)
        .member("index", index)
        .member("downloaded", downloaded)
        .member("serial", serial)
        .key("analysis");
    write_analysis(out, analysis, series);
    out.end_object();
    return out.take();
}

Result<std::string> flight_task(const std::filesystem::path& documents_dir, const std::string& file,
                                std::uint64_t index, std::optional<double> bearing) {
    // An out-of-range bearing is refused before any file is read.
    if (bearing && !bearing_in_range(*bearing)) return fail(bearing_range_text);
    auto chosen = open_flight(documents_dir, file, index);
    if (!chosen) return fail(std::move(chosen).take_error());
    FlightAnalysis analysis = analyse_flight(chosen->flight, bearing);
    // The samples are let go before the reply is built, so both are not held at once.
    chosen->flight = Flight{};
    return flight_view_json(file, index, chosen->downloaded, chosen->serial, std::move(analysis));
}

}  // namespace skyvane
