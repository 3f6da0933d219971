/*
 * Turns one decoded flight and its analysis into CSV text, and proposes a file name for it. Each
 * row takes state, jumper and magnetometer counts from the flight's sample and every other column
 * from the analysis series at the same index. Absent values become empty fields, so every row
 * keeps the header's thirteen columns.
 */
#include "logs/csv_export.hpp"

#include <utility>

#include "core/text.hpp"
#include "board/protocol.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flight_view.hpp"
#include "logs/flights.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/number_text.hpp"

namespace skyvane {

namespace {

// An absent value writes nothing, leaving an empty field between the commas the caller adds.
void append_optional(std::string& out, const std::optional<double>& value, int decimals) {
    if (value) append_fixed_decimals(out, *value, decimals);
}

}  // namespace

std::string format_flight_csv(const Flight& flight, const FlightAnalysis& analysis) {
    const auto& samples = flight.samples;
    const auto& series = analysis.series;
    std::string out;
    // About 96 bytes per row is only an estimate; longer rows let the string grow.
    out.reserve(csv_header.size() + samples.size() * 96);
    out.append(csv_header);
    // The series are indexed by sample, so `analysis` must come from this same flight, with every
    // column at least as long as `samples`.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& sample = samples[i];
        append_fixed_decimals(out, series.t_s[i], 3);
        out.push_back(',');
        out.append(board_state_label(static_cast<BoardState>(sample.state)));
        out.append(sample.jumper ? ",1," : ",0,");
        if (sample.valid) {
            // Counts become mG before rounding, for example 100 counts times 0.244140625 gives
            // 24.41.
            append_fixed_decimals(out, sample.bx * milligauss_per_log_count, 2);
            out.push_back(',');
            append_fixed_decimals(out, sample.by * milligauss_per_log_count, 2);
            out.push_back(',');
            append_fixed_decimals(out, sample.bz * milligauss_per_log_count, 2);
            out.push_back(',');
        } else {
            // A sample whose magnetometer did not answer gets three empty fields, ending with the
            // comma the valid branch writes last.
            out.append(",,,");
        }
        append_optional(out, series.magnitude_mg[i], 2);
        out.push_back(',');
        append_optional(out, series.axial[i], 4);
        out.push_back(',');
        append_optional(out, series.angle_deg[i], 2);
        out.push_back(',');
        append_optional(out, series.spin_rev_s[i], 3);
        out.push_back(',');
        append_fixed_decimals(out, series.bank_v[i], 3);
        out.push_back(',');
        append_fixed_decimals(out, series.battery_v[i], 1);
        out.push_back(',');
        append_fixed_decimals(out, series.match_v[i], 1);
        out.append("\r\n");
    }
    return out;
}

std::string proposed_csv_name(std::string_view file, std::uint64_t index) {
    constexpr std::string_view extension = ".zeplog";
    // Strips every trailing ".zeplog", so "a.zeplog.zeplog" with index 0 proposes "a flight
    // 1.csv".
    while (file.size() >= extension.size() && file.substr(file.size() - extension.size()) == extension)
        file.remove_suffix(extension.size());
    return std::string(file) + " flight " + std::to_string(index + 1) + ".csv";
}

}  // namespace skyvane
