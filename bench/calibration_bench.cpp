// The hand calibration fit runs on every live poll of an open run (the page polls every
// 100 ms), over up to 6000 readings. Target: under 0.5 ms per fit on a full run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "board/calibration.hpp"
#include "board/live_view.hpp"
#include "core/json_writer.hpp"

namespace {

using namespace skyvane;

constexpr double fit_target_ms = 0.5;

// A full run: the field swept over the whole sphere while turning, with a little noise.
std::vector<FieldReading> full_run() {
    std::vector<FieldReading> readings;
    readings.reserve(calibration_most_readings);
    std::uint32_t noise = 2463534242u;
    auto jitter = [&noise] {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return (static_cast<double>(noise) / 4294967295.0 - 0.5) * 1.4;
    };
    for (std::size_t i = 0; i < calibration_most_readings; ++i) {
        const double t = static_cast<double>(i) * 0.04;
        const double theta = std::numbers::pi * (1 - std::cos(2 * std::numbers::pi * t / 24)) / 2;
        const double phi = 2 * std::numbers::pi * t / 2.3;
        readings.push_back({124.2 + 510 * std::cos(theta) + jitter(),
                            605.6 + 510 * std::sin(theta) * std::cos(phi) + jitter(),
                            -7.2 + 510 * std::sin(theta) * std::sin(phi) + jitter()});
    }
    return readings;
}

void report_against_target(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    const double per_call_ms =
        std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(state.iterations());
    state.counters["target_ms"] = fit_target_ms;
    state.counters["per_call_ms"] = per_call_ms;
    if (per_call_ms > fit_target_ms) state.SkipWithError("slower than the 0.5 ms target");
}

void BM_FitCalibrationFullRun(benchmark::State& state) {
    const std::vector<FieldReading> readings = full_run();
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CalibrationProgress progress = fit_calibration(readings);
        benchmark::DoNotOptimize(progress);
    }
    report_against_target(state, std::chrono::steady_clock::now() - started);
}
BENCHMARK(BM_FitCalibrationFullRun)->Unit(benchmark::kMicrosecond);

// One whole live poll of a full run, past the board exchange: the view, the reading, the fit
// and the reply text.
void BM_LivePollWithFullRun(benchmark::State& state) {
    CalibrationRun run{full_run(), {0, 0, 0}};
    BoardStatus status;
    status.battery_mv = 7900;
    status.field = std::array<std::int32_t, 3>{2035, 9922, -118};
    status.log_capacity = 262144;
    status.calibrated = true;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        LiveView view = build_live_view(status);
        add_calibration_reading(run, status);
        view.calibrating = fit_calibration(run.readings);
        std::string reply = live_view_json(view);
        benchmark::DoNotOptimize(reply);
    }
    report_against_target(state, std::chrono::steady_clock::now() - started);
}
BENCHMARK(BM_LivePollWithFullRun)->Unit(benchmark::kMicrosecond);

}  // namespace
