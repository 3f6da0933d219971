#include "logs/csv_export.hpp"

#include <utility>

#include "shell/text.hpp"
#include "board/protocol.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flight_view.hpp"
#include "logs/flights.hpp"
#include "shell/files.hpp"
#include "shell/json_writer.hpp"
#include "shell/number_text.hpp"
#include "shell/service.hpp"

namespace skyvane {

namespace {

constexpr double mg_per_log_count = 0.244140625;

void append_optional(std::string& out, const std::optional<double>& value, int decimals) {
    if (value) append_fixed_decimals(out, *value, decimals);
}

}  // namespace

std::string format_flight_csv(const Flight& flight, const FlightAnalysis& analysis) {
    const auto& samples = flight.samples;
    const auto& series = analysis.series;
    std::string out;
    out.reserve(csv_header.size() + samples.size() * 96);
    out.append(csv_header);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& sample = samples[i];
        append_fixed_decimals(out, series.t_s[i], 3);
        out.push_back(',');
        out.append(board_state_label(static_cast<BoardState>(sample.state)));
        out.append(sample.jumper ? ",1," : ",0,");
        if (sample.valid) {
            append_fixed_decimals(out, sample.bx * mg_per_log_count, 2);
            out.push_back(',');
            append_fixed_decimals(out, sample.by * mg_per_log_count, 2);
            out.push_back(',');
            append_fixed_decimals(out, sample.bz * mg_per_log_count, 2);
            out.push_back(',');
        } else {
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
    while (file.size() >= extension.size() && file.substr(file.size() - extension.size()) == extension)
        file.remove_suffix(extension.size());
    return std::string(file) + " flight " + std::to_string(index + 1) + ".csv";
}

Result<std::optional<std::string>> export_csv_task(const AppHandle& app, const Service& svc, const std::string& file,
                                                   std::uint64_t index) {
    std::string table;
    std::string proposed;
    {
        auto chosen = open_flight(svc, file, index);
        if (!chosen) return fail(std::move(chosen).take_error());
        proposed = proposed_csv_name(file, index);
        const FlightAnalysis analysis = analyse_flight(chosen->flight, std::nullopt);
        table = format_flight_csv(chosen->flight, analysis);
    }
    const FileFilter filter{"Comma-separated values", {"csv"}};
    const std::optional<std::filesystem::path> target =
        app ? app->pick_save_file("Save the flight as a table", proposed, filter) : std::nullopt;
    if (!target) return std::optional<std::string>();
    if (auto saved = save_file_atomically(*target, table); !saved) return fail(std::move(saved).take_error());
    return std::optional<std::string>(decode_utf8_lossy(target->native()));
}

Result<Body> prepare_export_csv(const nlohmann::json& args, const CommandEnv& env) {
    auto file = read_text_arg(args, "export_csv", "file");
    if (!file) return fail(std::move(file).take_error());
    auto index = read_uint_arg(args, "export_csv", "index");
    if (!index) return fail(std::move(index).take_error());
    return Body([app = env.app, svc = env.svc, file = std::move(file).value(), index = *index]() -> Reply {
        auto saved = export_csv_task(app, *svc, file, index);
        if (!saved) return fail(std::move(saved).take_error());
        if (!saved->has_value()) return std::string("null");
        std::string reply;
        append_json_string(reply, **saved);
        return reply;
    });
}

}  // namespace skyvane
